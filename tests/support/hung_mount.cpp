#include "support/hung_mount.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mk::test {

namespace {

constexpr int kCantMount = 77;

// The drive's own process: answers INIT, then takes every request and answers none. It goes
// with the thread that made it, and the connection with it.
void serve_first_request_only(int fd, const std::string& shown) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (!shown.empty()) {
    // What a process list and /proc/<pid>/cmdline show of it: the block the test program's
    // own command line lies in (fields 48 and 49 of its stat), rewritten in this copy of it.
    char stat[4096] = {};
    const int sf = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    const ssize_t got = sf < 0 ? -1 : ::read(sf, stat, sizeof stat - 1);
    if (sf >= 0) ::close(sf);
    const char* rest = got > 0 ? std::strrchr(stat, ')') : nullptr;
    unsigned long from = 0, to = 0;
    for (int n = 2; rest && *rest && n <= 49; ++n) {
      rest = std::strchr(rest + 1, ' ');
      if (!rest) break;
      if (n + 1 == 48) from = std::strtoul(rest + 1, nullptr, 10);
      if (n + 1 == 49) to = std::strtoul(rest + 1, nullptr, 10);
    }
    if (from == 0 || to < from + shown.size()) ::_exit(3);
    char* block = reinterpret_cast<char*>(from);
    std::memset(block, 0, to - from);
    std::memcpy(block, shown.data(), shown.size());
  }
  std::vector<char> buf(1 << 21);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && (errno == EINTR || errno == ENOENT)) continue;
    if (n <= 0) ::_exit(0);
    if (static_cast<std::size_t>(n) < sizeof(fuse_in_header)) continue;
    fuse_in_header in{};
    std::memcpy(&in, buf.data(), sizeof in);
    if (in.opcode != FUSE_INIT) continue;  // taken, never answered
    fuse_init_in init{};
    std::memcpy(&init, buf.data() + sizeof in, std::min(sizeof init, static_cast<std::size_t>(n) - sizeof in));
    struct {
      fuse_out_header head;
      fuse_init_out body;
    } reply{};
    reply.head.len = sizeof reply;
    reply.head.unique = in.unique;
    reply.body.major = FUSE_KERNEL_VERSION;
    reply.body.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
    reply.body.max_readahead = init.max_readahead;
    reply.body.max_background = 16;
    reply.body.congestion_threshold = 12;
    reply.body.max_write = 128 * 1024;
    reply.body.time_gran = 1;
    (void)!::write(fd, &reply, sizeof reply);
  }
}

// In the child: a private mount namespace with the hanging FUSE mount on `dir`; false with
// `why` set when it can't be had. `server` is the drive's own process, when it has one.
bool mount_hung(const char* dir, const HungDriveOptions& options, pid_t& server, std::string& why) {
  auto refuse = [&](const char* text) {
    why = text;
    return false;
  };
  if (::geteuid() != 0) return refuse("the hanging drive needs root (a FUSE mount)");
  if (::unshare(CLONE_NEWNS) != 0) return refuse("no mount namespace of its own");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return refuse("mounts can't be made private");
  // Without an answer to its first request, everything that looks inside the drive waits.
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return refuse("no /dev/fuse");
  const std::string mount_options = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=0,group_id=0";
  if (::mount(options.source.c_str(), dir, options.type.c_str(), MS_NOSUID | MS_NODEV, mount_options.c_str()) != 0)
    return refuse("the FUSE mount was refused");
  if (options.answers_first) {
    std::string shown;  // the command line, each argument ending in a NUL
    if (!options.command_line.empty()) {
      for (const std::string& a : options.command_line) shown += a + '\0';
      shown += std::string(dir) + '\0';
    }
    server = ::fork();
    if (server == 0) {
      // Named as the drive's program names them: relative to its working folder.
      if (!options.working_folder.empty() && ::chdir(options.working_folder.c_str()) != 0) ::_exit(3);
      serve_first_request_only(fd, shown);
    }
    ::close(fd);  // the drive's process holds the connection alone: it ends with that process
    if (server < 0) return refuse("no process for the drive");
  }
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

HungMountRun run_beside_hung_drive(const std::function<int(const HungDrive& drive)>& body,
                                   std::chrono::milliseconds limit, const HungDriveOptions& options) {
  HungMountRun run;
  int steps[2];
  int why_pipe[2];
  int code_pipe[2];
  std::string dir = (options.in / "mavikord-hung-XXXXXX").string();
  if (!::mkdtemp(dir.data()) || ::pipe2(steps, O_CLOEXEC) != 0 || ::pipe2(why_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(code_pipe, O_CLOEXEC) != 0) {
    run.skip_reason = "no folder or pipe for the hanging drive";
    return run;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // A group of its own with the drive's process and the programs the body starts: killed
    // together past the limit, the drive goes with them, and so does every wait on it.
    ::setpgid(0, 0);
    ::close(steps[0]);
    ::close(why_pipe[0]);
    ::close(code_pipe[0]);
    std::string why;
    pid_t server = -1;
    if (!mount_hung(dir.c_str(), options, server, why)) {
      (void)!::write(why_pipe[1], why.data(), why.size());
      ::_exit(kCantMount);
    }
    HungDrive drive;
    drive.folder = dir;
    drive.step = [&](int n) {
      const unsigned char b = static_cast<unsigned char>(n);
      (void)!::write(steps[1], &b, 1);
    };
    drive.go = [&server, dir] {
      if (server > 0) {
        ::kill(server, SIGKILL);
        ::waitpid(server, nullptr, 0);
        server = -1;
      }
      ::umount2(dir.c_str(), MNT_DETACH);
    };
    const int code = body(drive);
    drive.go();
    std::fflush(stderr);
    // Said before the end: a look the body made at some other drive of this computer that
    // hangs keeps this process from ending until that drive answers.
    const unsigned char said = static_cast<unsigned char>(code == kCantMount ? 1 : code);
    (void)!::write(code_pipe[1], &said, 1);
    ::_exit(said);
  }
  ::close(steps[1]);
  ::close(why_pipe[1]);
  ::close(code_pipe[1]);
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool reaped = false;
  std::optional<int> said;
  for (;;) {
    pollfd p{code_pipe[0], POLLIN, 0};
    unsigned char c;
    if (!said && ::poll(&p, 1, 0) == 1 && ::read(code_pipe[0], &c, 1) == 1) said = c;
    if (::waitpid(child, &status, WNOHANG) == child) {
      reaped = true;
      break;
    }
    if (said || std::chrono::steady_clock::now() >= until) {
      ::kill(-child, SIGKILL);
      ::kill(child, SIGKILL);
      // Left to the kernel if a thread of it still waits on a drive of this computer.
      for (int k = 0; k < 250 && !reaped; ++k) {
        reaped = ::waitpid(child, &status, WNOHANG) == child;
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (unsigned char c; !said && ::fcntl(code_pipe[0], F_SETFL, O_NONBLOCK) == 0 && ::read(code_pipe[0], &c, 1) == 1)
    said = c;
  ::close(code_pipe[0]);
  if (said) {
    run.ended = true;
    run.code = *said;
  } else if (reaped && WIFEXITED(status) && WEXITSTATUS(status) == kCantMount) {
    run.ended = true;
    run.code = kCantMount;
  }
  unsigned char b;
  ::fcntl(steps[0], F_SETFL, O_NONBLOCK);
  while (::read(steps[0], &b, 1) == 1) run.last_step = b;
  ::close(steps[0]);
  if (run.ended) {
    if (run.code == kCantMount) {
      char text[256];
      const ssize_t n = ::read(why_pipe[0], text, sizeof text);
      run.skip_reason = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : "the hanging drive can't be had";
    }
  }
  ::close(why_pipe[0]);
  ::rmdir(dir.c_str());  // the mount went with the child's namespace
  return run;
}

HungMountRun run_beside_hung_mount(
    const std::function<int(const std::filesystem::path& hung, const std::function<void(int)>& step)>& body,
    std::chrono::milliseconds limit) {
  return run_beside_hung_drive([&](const HungDrive& drive) { return body(drive.folder, drive.step); }, limit, {});
}

}  // namespace mk::test
