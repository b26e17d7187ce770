// Rewrites one file in a loop with two alternating contents until it is killed.
#include <string>

#include "common/atomic_write.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string a(300000, 'a'), b(200000, 'b');
  for (unsigned long i = 0;; ++i)
    if (!mk::write_file_locked(argv[1], i % 2 ? b : a)) return 1;
}
