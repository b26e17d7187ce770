#include "support/hung_mount.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace mk::test {

namespace {

constexpr int kCantMount = 77;

// In the child: a private mount namespace with the hanging FUSE mount on `dir`; false with
// `why` set when it can't be had.
bool mount_hung(const char* dir, std::string& why) {
  auto refuse = [&](const char* text) {
    why = text;
    return false;
  };
  if (::geteuid() != 0) return refuse("the hanging drive needs root (a FUSE mount)");
  if (::unshare(CLONE_NEWNS) != 0) return refuse("no mount namespace of its own");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return refuse("mounts can't be made private");
  // Opened and never read: the file system's first request is never answered, so everything
  // that looks inside it waits.
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return refuse("no /dev/fuse");
  const std::string options = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=0,group_id=0";
  if (::mount("mavikord-hung", dir, "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return refuse("the FUSE mount was refused");
  // It must hang, or the test proves nothing: a look at it still waiting a moment later.
  auto looked = std::make_shared<std::atomic<bool>>(false);
  std::thread([looked, inside = std::string(dir) + "/x"] {
    struct stat st{};
    (void)::stat(inside.c_str(), &st);
    *looked = true;
  }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (*looked) return refuse("the FUSE mount answered instead of hanging");
  return true;
}

}  // namespace

HungMountRun run_beside_hung_mount(
    const std::function<int(const std::filesystem::path& hung, const std::function<void(int)>& step)>& body,
    std::chrono::milliseconds limit) {
  HungMountRun run;
  int steps[2];
  int why_pipe[2];
  char dir[] = "/tmp/mavikord-hung-XXXXXX";
  if (!::mkdtemp(dir) || ::pipe2(steps, O_CLOEXEC) != 0 || ::pipe2(why_pipe, O_CLOEXEC) != 0) {
    run.skip_reason = "no folder or pipe for the hanging drive";
    return run;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(steps[0]);
    ::close(why_pipe[0]);
    std::string why;
    if (!mount_hung(dir, why)) {
      (void)!::write(why_pipe[1], why.data(), why.size());
      ::_exit(kCantMount);
    }
    const int code = body(dir, [&](int n) {
      const unsigned char b = static_cast<unsigned char>(n);
      (void)!::write(steps[1], &b, 1);
    });
    std::fflush(stderr);
    ::_exit(code == kCantMount ? 1 : code);
  }
  ::close(steps[1]);
  ::close(why_pipe[1]);
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) {
      run.ended = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  unsigned char b;
  ::fcntl(steps[0], F_SETFL, O_NONBLOCK);
  while (::read(steps[0], &b, 1) == 1) run.last_step = b;
  ::close(steps[0]);
  if (run.ended && WIFEXITED(status)) {
    run.code = WEXITSTATUS(status);
    if (run.code == kCantMount) {
      char text[256];
      const ssize_t n = ::read(why_pipe[0], text, sizeof text);
      run.skip_reason = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : "the hanging drive can't be had";
    }
  }
  ::close(why_pipe[0]);
  ::rmdir(dir);  // the mount went with the child's namespace
  return run;
}

}  // namespace mk::test
