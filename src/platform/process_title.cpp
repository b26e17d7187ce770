#include "platform/process_title.h"

#include <algorithm>
#include <cstring>

namespace mk {

void shorten_process_title(int argc, char** argv) {
  if (argc < 1 || !argv || !argv[0]) return;
  // The kernel hands the arguments over as one block of texts, each ending in a NUL; only that
  // block can be rewritten in place.
  char* const start = argv[0];
  char* end = start;
  for (int i = 0; i < argc; ++i) {
    if (!argv[i] || argv[i] != end) return;
    end += std::strlen(argv[i]) + 1;
  }
  const std::size_t area = static_cast<std::size_t>(end - start);
  if (area <= kLongestShownCommandLine) return;
  // The title: the arguments joined by spaces, cut short, then a NUL. A last byte of the block
  // that isn't NUL tells the kernel the block holds a title of its own, which ends at its first
  // NUL.
  std::size_t shown = std::min(area - 2, kLongestShownCommandLine);
  for (std::size_t k = 0; k < shown; ++k)
    if (start[k] == '\0') start[k] = ' ';
  std::memset(start + shown, 0, area - shown - 1);
  end[-1] = ' ';
  for (int i = 1; i < argc; ++i) argv[i] = start + shown;  // the empty text: nothing points past the title
}

}  // namespace mk
