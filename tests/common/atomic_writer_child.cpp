// Rewrites one file with two alternating contents: until it is killed, or `count` times when a
// count is given (then exits 0 when every save succeeded).
#include <cstdlib>
#include <string>

#include "common/atomic_write.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const unsigned long count = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 0;
  const std::string a(300000, 'a'), b(200000, 'b');
  for (unsigned long i = 0; count == 0 || i < count; ++i)
    if (!mk::write_file_locked(argv[1], i % 2 ? b : a)) return 1;
  return 0;
}
