// A stand-in for the program in the restart test: it installs a signed update over its own
// file, as "Download and install" does, then restarts as "Restart now" does. Started again
// unchanged (the fault the test catches), it says so in the marker file instead.
//   restart_child <public key, base64> <package file> <signature file>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell/restart.h"
#include "shell/updater.h"

namespace {

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  const auto& installed = mk::installed_program_path();
  const char* marker = std::getenv("MK_RESTART_MARKER");
  if (!marker) return 2;
  if (std::getenv("MK_RESTARTED")) {
    std::ofstream(marker) << "the old program started again\n";
    return 0;
  }
  if (argc != 4) return 2;
  mk::UpdaterOptions options;
  options.pubkey = argv[1];
  options.current_version = "0.9.1";
  options.install_path = installed;
  mk::UpdateOffer offer{"9.9.9", "0.9.1", "", "", "", read_all(argv[3])};
  if (auto done = mk::Updater(options).install(offer, read_all(argv[2])); !done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 3;
  }
  ::setenv("MK_RESTARTED", "1", 1);
  mk::restart_program(installed, {argv[0]});
  return 4;
}
