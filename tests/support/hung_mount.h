#pragma once
// A drive that hangs: a FUSE mount whose server never answers, so every look at a path inside
// it (stat, open, a listing) waits as it does on a dead network share or a dying USB drive.
// It lives in a mount namespace of a child process of its own, so nothing else on the
// computer ever meets it, and goes with that process.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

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

}  // namespace mk::test
