// mavikord-rawclip: answers one question about one RED or Nikon raw clip per run, in one
// JSON line on standard output.
#include <string>
#include <vector>

#include "rawclip/commands.h"

#ifdef _WIN32
#include "rawclip/platform.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(rawclip::utf8_from_wide(argv[i]));
  return rawclip::dispatch_command(args);
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return rawclip::dispatch_command(args);
}
#endif
