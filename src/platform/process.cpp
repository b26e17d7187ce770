#include "platform/process.h"

#include "platform/drive_look.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/sys_error.h"

extern char** environ;

namespace mk {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Output still arriving from grandchildren after the child itself ended is read this long.
constexpr milliseconds kDrainAfterExit{200};
// A child in uninterruptible sleep (a vanished USB device, a dead network share) does not
// die even on SIGKILL; we stop waiting after this and leave it to a background reaper.
constexpr milliseconds kReapAfterKill{5000};
// Poll tick when the kernel has no pidfd support.
constexpr milliseconds kTick{50};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The children this process waits on (run_process) or talks to (start_piped), so that the
// program's end ends them too: left behind, an ffmpeg reading a FIFO or a hung drive ran on
// for ever after the program that started it had gone. Each is known until it is reaped;
// its entry goes just before, while its id (and its group's) can't yet be someone else's.
struct LiveChild {
  bool own_group = false;                 // it leads a process group of its own
  std::shared_ptr<HelperGroup> group;     // the command it was started for, if any
};
struct LiveChildren {
  std::mutex m;
  std::map<pid_t, LiveChild> children;
  bool closing = false;
};

LiveChildren& live_children() {
  static auto* live = new LiveChildren;  // never destroyed: the program's last moments use it
  return *live;
}

bool closing() {
  std::lock_guard lock(live_children().m);
  return live_children().closing;
}

thread_local std::shared_ptr<HelperGroup> t_helper_group;

bool group_ended(const HelperGroup& group) {
  std::lock_guard lock(live_children().m);
  return group.ended;
}

void kill_child(pid_t pid, const LiveChild& c, int sig) {
  if (c.own_group) ::kill(-pid, sig);
  ::kill(pid, sig);
}

void note_child(pid_t pid, bool own_group, std::shared_ptr<HelperGroup> group = nullptr) {
  std::lock_guard lock(live_children().m);
  const bool ended = group && group->ended;
  const LiveChild& c = live_children().children[pid] = LiveChild{own_group, std::move(group)};
  // Started while the program's end (or its command's stop) was ending the others: it ends
  // at once, or it would be the one helper left running.
  if (live_children().closing || ended) kill_child(pid, c, SIGKILL);
}

void forget_child(pid_t pid) {
  std::lock_guard lock(live_children().m);
  live_children().children.erase(pid);
}

// SIGTERM to the children `which` picks, then SIGKILL to those still there after `grace`.
// Each is still a child of ours, unreaped (its entry goes before it is reaped), so neither its
// id nor its group's can have passed to another process.
void end_children(const std::function<bool(const LiveChild&)>& which, std::chrono::milliseconds grace) {
  auto signal_all = [&](int sig) {
    std::lock_guard lock(live_children().m);
    bool any = false;
    for (const auto& [pid, c] : live_children().children)
      if (which(c)) {
        kill_child(pid, c, sig);
        any = true;
      }
    return any;
  };
  if (!signal_all(SIGTERM)) return;
  auto any_running = [&] {
    std::lock_guard lock(live_children().m);
    for (const auto& [pid, c] : live_children().children) {
      if (!which(c)) continue;
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0)
        return true;
    }
    return false;
  };
  const auto until = Clock::now() + grace;
  while (any_running() && Clock::now() < until) std::this_thread::sleep_for(milliseconds(20));
  signal_all(SIGKILL);
}

// Waits for the child to end, forgets it, then reaps it.
void reap_known_child(pid_t pid, int* status) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  forget_child(pid);
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

// Why a thread that holds none of the program's files (a look at a drive) starts nothing.
constexpr const char* kNoFilesToStartFrom = "it was asked by a look at a drive, which may start no program";

StartFailure not_started(const std::string& name, std::string why, Kind kind = Kind::notStarted, int code = 0) {
  std::string sentence = fmt::format("Could not start {}: {}.", name, why);
  return {Failure(std::move(sentence), kind, code), std::move(why)};
}

std::unexpected<StartFailure> start_failure(const std::string& name, int code) {
  return std::unexpected(not_started(name, os_error_text(code), Kind::notStarted, code));
}

bool is_executable_file(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<std::string> lookup(const std::string& name, const char* path_var) {
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    return std::nullopt;
  }
  std::string path = path_var ? path_var : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::string key_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string key = key_of(entry);
    bool dropped = std::ranges::find(options.remove_env, key) != options.remove_env.end();
    for (const auto& [k, v] : options.extra_env)
      if (k == key) dropped = true;
    if (!dropped) env.push_back(std::move(entry));
  }
  for (const auto& [k, v] : options.extra_env) env.push_back(k + "=" + v);
  return env;
}

const char* env_value(const std::vector<std::string>& env, const char* key) {
  std::string prefix = std::string(key) + "=";
  for (const auto& e : env)
    if (e.starts_with(prefix)) return e.c_str() + prefix.size();
  return nullptr;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct SpawnPlan {
  int out_fd = -1;  // -1: /dev/null
  int err_fd = -1;
  int in_fd = -1;   // -1: /dev/null
  bool own_group = true;
  // The kernel ends the child when this process ends, even by SIGKILL: a helper of ours
  // (exiftool, ffmpeg, the develop helper) waiting in a FIFO's open otherwise ran on for good
  // with no one left to ask it anything. Not for what is handed to the desktop.
  bool ends_with_us = true;
};

// A program handed to the desktop (a browser, a file manager) is the user's, not ours: it stays
// when we go.
constexpr SpawnPlan kDesktopHandOver{-1, -1, -1, true, false};

// What the child does between fork and exec, every value made before the fork: the child of a
// process with threads may only make async-signal-safe calls, so nothing here allocates.
struct ChildSteps {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  SpawnPlan plan;
  const char* working_dir = nullptr;  // none: ours
  int report_fd = -1;                 // close-on-exec; gets errno when the exec fails
  pid_t parent = -1;
  unsigned int open_files_limit = 1024;  // for closing descriptors where close_range is missing
  // The asking thread's CPU and disk classes: the child runs in them, not in the forking
  // thread's (an ffmpeg a background lane starts stays in its idle classes).
  int sched_policy = SCHED_OTHER;
  sched_param sched{};
  int io_priority = -1;  // unknown: left as forked
};

// Puts `fd` (or /dev/null opened with `flags` when fd is -1) at descriptor `target`.
bool place_descriptor(int fd, int target, int flags) {
  if (fd < 0) {
    fd = ::open("/dev/null", flags);
    if (fd < 0) return false;
    if (fd == target) return true;
    const bool placed = ::dup2(fd, target) == target;
    ::close(fd);
    return placed;
  }
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;  // dup2 onto itself keeps close-on-exec
  return ::dup2(fd, target) == target;
}

void close_from_3_except(int keep, unsigned int limit) {
  auto close_range_of = [&](unsigned int first, unsigned int last) {
    if (first > last) return;
    if (::close_range(first, last, 0) == 0) return;
    for (unsigned int fd = first; fd <= last && fd < limit; ++fd) ::close(static_cast<int>(fd));
  };
  if (keep < 3) {
    close_range_of(3, ~0u);
    return;
  }
  close_range_of(3, static_cast<unsigned int>(keep) - 1);
  close_range_of(static_cast<unsigned int>(keep) + 1, ~0u);
}

constexpr int kIoprioWhoProcess = 1;  // ioprio_get/ioprio_set of one thread; glibc has no wrapper

[[noreturn]] void child_after_fork(const ChildSteps& steps) {
  int failed = 0;
  auto check = [&](bool ok) {
    if (!ok && failed == 0) failed = errno ? errno : EINVAL;
  };
  if (steps.plan.own_group) check(::setpgid(0, 0) == 0);
  // Not fatal: the child only runs at the forking thread's priority.
  (void)::sched_setscheduler(0, steps.sched_policy, &steps.sched);
  if (steps.io_priority >= 0) (void)::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, steps.io_priority);
  if (steps.plan.ends_with_us) {
    check(::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0);
    // This process ended between the fork and the line above: no signal will come.
    if (::getppid() != steps.parent) ::_exit(127);
  }
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &deflt, nullptr);  // SIGKILL, SIGSTOP refuse: fine
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (failed == 0) check(place_descriptor(steps.plan.in_fd, 0, O_RDONLY));
  if (failed == 0) check(place_descriptor(steps.plan.out_fd, 1, O_WRONLY));
  if (failed == 0) check(place_descriptor(steps.plan.err_fd, 2, O_WRONLY));
  // Nothing else of ours (database handles, sockets, locks) leaks into the child.
  close_from_3_except(steps.report_fd, steps.open_files_limit);
  if (failed == 0 && steps.working_dir) check(::chdir(steps.working_dir) == 0);
  if (failed == 0) {
    ::execve(steps.program, steps.argv, steps.envp);
    failed = errno;
  }
  while (::write(steps.report_fd, &failed, sizeof failed) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// One thread, alive as long as the process, forks every child. The kernel's parent-death
// signal is sent when the thread that forked the child ends, not the process: a child forked
// by a command's own thread would be killed as soon as that thread was done, while the
// develop helper it started is meant to serve later questions. The thread only forks; the
// exec and its outcome are the asking thread's to wait for, so a program on a slow drive
// holds up no one else's start.
class Forker {
 public:
  // The child's id, or errno of a failed fork.
  std::expected<pid_t, int> fork_child(const ChildSteps& steps) {
    Request request{&steps};
    {
      std::lock_guard lock(m_);
      queue_.push_back(&request);
    }
    wake_.notify_all();
    std::unique_lock lock(m_);
    done_.wait(lock, [&] { return request.done; });
    if (request.pid < 0) return std::unexpected(request.error);
    return request.pid;
  }

  // Made at the program's start (ready_child_starts() in main), else at the first child start,
  // on that thread's priority: a thread can lower a child's classes, but not raise them past
  // its own. Never by a thread that holds none of the program's files.
  static Forker& instance() {
    static auto* forker = new Forker;  // never destroyed: its thread lives as long as the process
    return *forker;
  }

 private:
  struct Request {
    const ChildSteps* steps;
    pid_t pid = -1;
    int error = 0;
    bool done = false;
  };

  Forker() {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    // Signals meant for the program are taken by its other threads.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
      Request* request = nullptr;
      {
        std::unique_lock lock(m_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        request = queue_.front();
        queue_.pop_front();
      }
      const pid_t pid = ::fork();
      if (pid == 0) child_after_fork(*request->steps);
      {
        std::lock_guard lock(m_);
        request->pid = pid;
        request->error = pid < 0 ? errno : 0;
        request->done = true;
      }
      done_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable wake_, done_;
  std::deque<Request*> queue_;
};

// Starts `program` as `steps` says and waits for its exec: the child's id, or errno of what
// failed (the fork, a descriptor, the working folder, the exec itself).
std::expected<pid_t, int> start_child(ChildSteps steps) {
  if (holds_no_files()) return std::unexpected(EBADF);  // its descriptors aren't the forking thread's
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd report_r(report[0]), report_w(report[1]);
  steps.report_fd = report_w.get();
  steps.parent = ::getpid();
  if (::pthread_getschedparam(::pthread_self(), &steps.sched_policy, &steps.sched) != 0) {
    steps.sched_policy = SCHED_OTHER;
    steps.sched = sched_param{};
  }
  steps.io_priority = static_cast<int>(::syscall(SYS_ioprio_get, kIoprioWhoProcess, static_cast<int>(::gettid())));
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    steps.open_files_limit = static_cast<unsigned int>(std::min<rlim_t>(files.rlim_cur, 1u << 20));
  auto forked = Forker::instance().fork_child(steps);
  report_w.reset();
  if (!forked) return std::unexpected(forked.error());
  // The report's write end closes at a good exec; a failed one writes its errno first.
  int error = 0;
  ssize_t n;
  while ((n = ::read(report_r.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof error)) {
    int status = 0;
    while (::waitpid(*forked, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(error ? error : EINVAL);
  }
  return *forked;
}

// Starts the child with the given stdout/stderr targets, in its own process group unless the
// plan says otherwise.
std::expected<pid_t, StartFailure> spawn_child(const std::vector<std::string>& argv, const ProcessOptions& options,
                                               const SpawnPlan& plan) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(not_started("a program", "the command line is empty"));
  if (holds_no_files()) return std::unexpected(not_started(argv[0], kNoFilesToStartFrom));
  if (closing()) return std::unexpected(not_started(argv[0], "Mavikord is closing", Kind::stopped));
  if (auto group = current_helper_group(); group && group_ended(*group))
    return std::unexpected(not_started(argv[0], "the command was stopped", Kind::stopped));
  std::vector<std::string> env = child_environment(options);
  auto program = lookup(argv[0], env_value(env, "PATH"));
  if (!program) return start_failure(argv[0], ENOENT);

  std::vector<std::string> args = argv;
  auto c_args = c_strings(args);
  auto c_env = c_strings(env);
  const std::string working_dir = options.working_dir ? options.working_dir->string() : std::string();
  ChildSteps steps;
  steps.program = program->c_str();
  steps.argv = c_args.data();
  steps.envp = c_env.data();
  steps.plan = plan;
  steps.working_dir = options.working_dir ? working_dir.c_str() : nullptr;
  auto pid = start_child(steps);
  if (!pid) return start_failure(argv[0], pid.error());
  return *pid;
}

// A descriptor that polls readable when the child ends; -1 on kernels without pidfd.
// (Called through syscall: this C library's header lacks C linkage for it.)
int pidfd_of(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    reap_known_child(pid, &status);
  }).detach();
}

// Reads what is there without blocking; false once the pipe reached end of file.
bool drain(int fd, std::string& into, bool& truncated, std::size_t cap) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      std::size_t room = cap > into.size() ? cap - into.size() : 0;
      std::size_t keep = std::min<std::size_t>(room, static_cast<std::size_t>(n));
      into.append(buf, keep);
      if (keep < static_cast<std::size_t>(n)) truncated = true;
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

}  // namespace

void ready_child_starts() {
  // Made from a thread with a file table of its own, it would hand every child that table's
  // numbers for ever after.
  if (!holds_no_files()) (void)Forker::instance();
}

std::expected<ProcessResult, StartFailure> run_process(const std::vector<std::string>& argv,
                                                       const ProcessOptions& options) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return start_failure(argv.empty() ? "a program" : argv[0], errno);
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return start_failure(argv.empty() ? "a program" : argv[0], errno);
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  auto started = Clock::now();
  auto spawned = spawn_child(argv, options, {out_w.get(), err_w.get()});
  if (!spawned) return std::unexpected(std::move(spawned).error());
  const pid_t pid = *spawned;
  note_child(pid, true, current_helper_group());
  out_w.reset();
  err_w.reset();
  ::fcntl(out_r.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_r.get(), F_SETFL, O_NONBLOCK);
  Fd pidfd(pidfd_of(pid));

  ProcessResult result;
  const auto deadline = started + options.time_limit;
  std::optional<Clock::time_point> term_sent, kill_sent, exited_at;
  int status = 0;

  auto try_reap = [&] {
    if (exited_at) return;
    siginfo_t info{};
    int r;
    do {
      r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r == 0 && info.si_pid == pid) {
      reap_known_child(pid, &status);
      exited_at = Clock::now();
    } else if (r < 0 && errno == ECHILD) {
      forget_child(pid);
      exited_at = Clock::now();
    }
  };

  for (;;) {
    auto now = Clock::now();
    if (exited_at && ((!out_r.open() && !err_r.open()) || now >= *exited_at + kDrainAfterExit))
      break;
    if (!exited_at) {
      if (!term_sent && now >= deadline) {
        result.timed_out = true;
        ::kill(-pid, SIGTERM);
        ::kill(pid, SIGTERM);
        term_sent = now;
      } else if (term_sent && !kill_sent && now >= *term_sent + options.kill_grace) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        kill_sent = now;
      } else if (kill_sent && now >= *kill_sent + kReapAfterKill) {
        reap_in_background(pid);
        break;
      }
    }

    Clock::time_point wake = exited_at ? *exited_at + kDrainAfterExit
                             : kill_sent ? *kill_sent + kReapAfterKill
                             : term_sent ? *term_sent + options.kill_grace
                                         : deadline;
    auto wait = std::chrono::duration_cast<milliseconds>(wake - now) + milliseconds(1);
    if (!exited_at && !pidfd.open()) wait = std::min(wait, kTick);
    wait = std::clamp(wait, milliseconds(0), milliseconds(1000));

    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, pid_i = -1;
    if (out_r.open()) fds[out_i = n++] = {out_r.get(), POLLIN, 0};
    if (err_r.open()) fds[err_i = n++] = {err_r.get(), POLLIN, 0};
    if (!exited_at && pidfd.open()) fds[pid_i = n++] = {pidfd.get(), POLLIN, 0};
    int pr = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(wait.count()));
    if (pr < 0 && errno != EINTR) break;

    if (out_i >= 0 && fds[out_i].revents &&
        !drain(out_r.get(), result.out, result.out_truncated, options.output_cap))
      out_r.reset();
    if (err_i >= 0 && fds[err_i].revents &&
        !drain(err_r.get(), result.err, result.err_truncated, options.output_cap))
      err_r.reset();
    if (pid_i < 0 || fds[pid_i].revents) try_reap();
  }

  if (exited_at) {
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  } else {
    result.term_signal = SIGKILL;
  }
  result.elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
  return result;
}

Result<pid_t> spawn_detached(const std::vector<std::string>& argv,
                             const ProcessOptions& options) {
  MK_ASSIGN(pid, spawn_child(argv, options, kDesktopHandOver));
  reap_in_background(pid);
  return pid;
}

Result<WatchedStart> start_watched(const std::vector<std::string>& argv,
                                   std::chrono::milliseconds watch,
                                   const ProcessOptions& options) {
  MK_ASSIGN(pid, spawn_child(argv, options, kDesktopHandOver));
  WatchedStart started{pid, std::nullopt, 0};
  Fd pidfd(pidfd_of(pid));
  const auto until = Clock::now() + watch;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) started.exit_code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) {
        started.exit_code = -1;
        started.term_signal = WTERMSIG(status);
      }
      return started;
    }
    if (r < 0 && errno != EINTR) return started;  // reaped elsewhere; nothing to report
    auto now = Clock::now();
    if (now >= until) break;
    auto left = std::chrono::duration_cast<milliseconds>(until - now) + milliseconds(1);
    if (pidfd.open()) {
      pollfd p{pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min(left, milliseconds(1000)).count()));
    } else {
      std::this_thread::sleep_for(std::min(left, kTick));
    }
  }
  reap_in_background(pid);
  return started;
}

PipeLineReader::~PipeLineReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> PipeLineReader::read_line() {
  for (;;) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl + 1);
      buffer_.erase(0, nl + 1);
      return line;
    }
    if (ended_) return std::exchange(buffer_, {});
    char chunk[kBufferSize];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) ended_ = true;
    else buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::size_t PipeLineReader::discard_pending() {
  std::size_t dropped = std::exchange(buffer_, {}).size();
  while (!ended_) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) break;
    char chunk[kBufferSize];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) ended_ = true;
    dropped += static_cast<std::size_t>(n);
  }
  return dropped;
}

Status write_all(int fd, std::string_view bytes) {
  static const bool ignoring = [] {
    ::signal(SIGPIPE, SIG_IGN);  // a dead reader must fail the write, not end the program
    return true;
  }();
  (void)ignoring;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<PipedChild> start_piped(const std::filesystem::path& program, const std::vector<std::string>& args) {
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return fail(last_os_error());
  Fd in_r(in_pipe[0]), in_w(in_pipe[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(last_os_error());
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);

  // Not through spawn_child: the program is taken as given (no PATH search), and a missing
  // one must fail with the system's own text.
  if (closing()) return fail("Mavikord is closing");
  if (holds_no_files()) return fail(kNoFilesToStartFrom);
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto c_args = c_strings(argv);
  const std::string program_text = program.string();
  ChildSteps steps;
  steps.program = program_text.c_str();
  steps.argv = c_args.data();
  steps.envp = environ;
  steps.plan = SpawnPlan{out_w.get(), -1, in_r.get(), false, true};
  auto started = start_child(steps);
  if (!started) return fail(os_error_text(started.error()));
  const pid_t pid = *started;
  note_child(pid, false);
  PipedChild child;
  child.pid = pid;
  child.to_child = in_w.release();
  child.from_child = out_r.release();
  return child;
}

void end_piped_child(PipedChild& child) {
  if (child.pid > 0) {
    ::kill(child.pid, SIGKILL);
    reap_known_child(child.pid, nullptr);
  }
  if (child.to_child >= 0) ::close(child.to_child);
  if (child.from_child >= 0) ::close(child.from_child);
  child = PipedChild{};
}

void end_started_children(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(live_children().m);
    live_children().closing = true;
  }
  end_children([](const LiveChild&) { return true; }, grace);
}

std::shared_ptr<HelperGroup> make_helper_group() { return std::make_shared<HelperGroup>(); }

std::shared_ptr<HelperGroup> current_helper_group() { return t_helper_group; }

HelperGroupScope::HelperGroupScope(std::shared_ptr<HelperGroup> group) : before_(std::move(t_helper_group)) {
  t_helper_group = std::move(group);
}

HelperGroupScope::~HelperGroupScope() { t_helper_group = std::move(before_); }

void end_helpers_of(const std::shared_ptr<HelperGroup>& group, std::chrono::milliseconds grace) {
  if (!group) return;
  {
    std::lock_guard lock(live_children().m);
    group->ended = true;
  }
  end_children([&](const LiveChild& c) { return c.group == group; }, grace);
}

std::optional<std::filesystem::path> program_of_process(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

std::optional<std::filesystem::path> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  auto found = lookup(name, ::getenv("PATH"));
  if (!found) return std::nullopt;
  return std::filesystem::path(*found);
}

}  // namespace mk
