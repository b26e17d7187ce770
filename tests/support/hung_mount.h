#pragma once
// A drive that hangs: a FUSE mount whose server never answers, so every look at a path inside
// it (stat, open, a listing) waits as it does on a dead network share or a dying USB drive.
// It lives in a mount namespace of a child process of its own, so nothing else on the
// computer ever meets it, and goes with that process.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace mk::test {

struct HungMountRun {
  std::string skip_reason;  // set when the mount can't be had here (no root, no /dev/fuse)
  bool ended = false;       // the body returned within the limit
  int code = -1;            // what it returned
  int last_step = 0;        // the last step it had begun (see the body's `step`)
};

// Forks; the child mounts the hanging drive on a folder of its own and runs `body` with that
// folder and a function announcing each step it begins, then ends with the body's answer.
// Waits at most `limit` for the child, then kills it. Call from a test's own thread.
HungMountRun run_beside_hung_mount(
    const std::function<int(const std::filesystem::path& hung, const std::function<void(int)>& step)>& body,
    std::chrono::milliseconds limit);

struct HungDriveOptions {
  // The drive answers the kernel's first request (INIT) and then reads every request without
  // answering, as a FUSE program stuck on its dying device does: a look that has reached it
  // can't be ended, not even by SIGKILL, until the drive goes. Otherwise it never reads the
  // first request, and a look at it waits for the drive to start.
  bool answers_first = false;
  // The mount's type in the mount table: "fuse.exfat" is listed among the drives.
  std::string type = "fuse";
  std::filesystem::path in = "/tmp";  // where its mount folder is made
  std::string source = "mavikord-hung";  // the mount's source in the mount table
  // With answers_first: the command line the drive's process shows, the mount folder added at
  // its end ("fusefat fat.img" as fusefat shows it, which names itself as the
  // source), written over the test program's own (so no longer than it). Empty: the test's own.
  std::vector<std::string> command_line;
  std::filesystem::path working_folder;  // of the drive's process, when not empty
};

// What the body of run_beside_hung_drive gets.
struct HungDrive {
  std::filesystem::path folder;  // where it is mounted
  std::function<void(int)> step;  // announces the step the body begins
  // Ends the drive: every look waiting on it fails at once, so the programs the body started
  // can end. Call before waiting for them at the end.
  std::function<void()> go;
};

// run_beside_hung_mount with the drive made as `options` say; the programs the body starts
// share its mount namespace and see the drive, nothing else on the computer does.
HungMountRun run_beside_hung_drive(const std::function<int(const HungDrive& drive)>& body,
                                   std::chrono::milliseconds limit, const HungDriveOptions& options);

}  // namespace mk::test
