/*
 * Starts a detached helper program and waits for its state file, so a test knows at once whether
 * to skip, fail or go on. The destructor ends the process through the pid stored here.
 */
#include "support/file_manager.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace mk::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

StandInFileManager::StandInFileManager(const std::string& program, const fs::path& dir) : calls(dir / "calls.log") {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) {
    skip = "no D-Bus session (run under dbus-run-session)";
    return;
  }
  if (!find_program("gdbus")) {
    skip = "gdbus (libglib2.0-bin) is not installed";
    return;
  }
  const fs::path state = dir / "state";
  auto fm = spawn_detached({program, calls.string(), state.string()});
  if (!fm) {
    failure = fm.error();
    return;
  }
  pid_ = *fm;
  // Waits at most 250 x 20 ms, about 5 seconds, leaving as soon as the file exists.
  for (int i = 0; i < 250 && !fs::exists(state); ++i) std::this_thread::sleep_for(20ms);
  if (!fs::exists(state)) failure = "the stand-in file manager did not start";
  else if (read_file(state) != "ready") skip = "another file manager owns the bus name";
}

StandInFileManager::~StandInFileManager() {
  // pid_ is still -1 after an early return, and kill(-1) would signal every process it may.
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

}  // namespace mk::test
