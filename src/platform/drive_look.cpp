#include "platform/drive_look.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace mk {

struct DriveLook::State {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
};

namespace {

// The drives being looked at now. Shared with every look's thread, so a look that wakes after
// the program's statics are gone still finds it.
struct Looks {
  std::mutex mutex;
  std::set<std::string> drives;
};

std::shared_ptr<Looks> looks() {
  static const std::shared_ptr<Looks> all = std::make_shared<Looks>();
  return all;
}

// The asks still waiting, by drive: their processes, reaped once they end.
struct Asks {
  std::mutex mutex;
  std::map<std::string, pid_t> waiting;
};

Asks& asks() {
  static Asks* const all = new Asks;
  return *all;
}

// The block of memory the system shows as this process's command line (fields 48 and 49 of
// /proc/self/stat); empty when it can't be told. Read before a fork: the asking process may
// only make system calls.
struct ShownBlock {
  char* start = nullptr;
  std::size_t size = 0;
};

ShownBlock shown_block() {
  static const ShownBlock block = [] {
    ShownBlock b;
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return b;
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    unsigned long long from = 0, to = 0;
    for (int n = 3; n <= 49 && rest >> field; ++n) {
      try {
        if (n == 48) from = std::stoull(field);
        if (n == 49) to = std::stoull(field);
      } catch (...) {
        return b;
      }
    }
    if (from == 0 || to <= from) return b;
    b.start = reinterpret_cast<char*>(static_cast<std::uintptr_t>(from));
    b.size = static_cast<std::size_t>(to - from);
    return b;
  }();
  return block;
}

// The asking process says what it is where a process list shows it: with the program's own
// command line it would look like a Mavikord still running, long after the program ended. Its
// own copy of the block is rewritten (it is a fork, sharing no memory), so the program's stays.
void name_the_ask(const ShownBlock& block, const char* title) {
  ::prctl(PR_SET_NAME, "drive look", 0, 0, 0);
  if (!block.start || block.size < 3) return;
  std::size_t n = 0;
  while (title[n] != '\0' && n + 2 < block.size) {
    block.start[n] = title[n];
    ++n;
  }
  for (std::size_t k = n; k < block.size; ++k) block.start[k] = '\0';
  // A last byte that isn't NUL tells the system the title ends at its first NUL.
  block.start[block.size - 1] = ' ';
}

// In the asking process, forked from a program of many threads: system calls only.
[[noreturn]] void ask_root(const char* root, int answer, const ShownBlock& block, const char* title) {
  ::close_range(0, static_cast<unsigned>(answer) - 1, 0);
  ::close_range(static_cast<unsigned>(answer) + 1, ~0U, 0);
  name_the_ask(block, title);
  struct stat st;
  struct statvfs vfs;
  char names[4096];
  bool ok = ::stat(root, &st) == 0 && ::statvfs(root, &vfs) == 0;
  if (ok) {
    const int dir = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = dir >= 0 && ::syscall(SYS_getdents64, dir, names, sizeof names) >= 0;
  }
  (void)!::write(answer, ok ? "1" : "0", 1);
  ::_exit(0);
}

}  // namespace

namespace {
thread_local bool t_holds_no_files = false;
}  // namespace

bool holds_no_files() { return t_holds_no_files; }

void hold_no_files() {
  t_holds_no_files = true;
  if (::close_range(3, ~0U, CLOSE_RANGE_UNSHARE) == 0) return;
  if (::unshare(CLONE_FILES) != 0) return;
  for (int fd = 3, top = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < top && fd < 65536; ++fd) ::close(fd);
}

bool drive_answers(const std::string& drive, std::chrono::steady_clock::time_point deadline) {
  Asks& all = asks();
  {
    std::lock_guard lock(all.mutex);
    for (auto it = all.waiting.begin(); it != all.waiting.end();)
      it = ::waitpid(it->second, nullptr, WNOHANG) == it->second ? all.waiting.erase(it) : std::next(it);
    if (all.waiting.contains(drive) || all.waiting.size() >= kMostDriveLooks) return false;
  }
  const ShownBlock block = shown_block();
  const std::string title = "mavikord drive look " + drive;
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) ask_root(drive.c_str(), pipe[1], block, title.c_str());
  ::close(pipe[1]);
  if (pid < 0) {
    ::close(pipe[0]);
    return false;
  }
  char said = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{pipe[0], POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n == 1) (void)!::read(pipe[0], &said, 1);
    break;
  }
  ::close(pipe[0]);
  if (said == 0) {
    // Still waiting on the drive (or its answer went unread): reaped by a later ask.
    if (::waitpid(pid, nullptr, WNOHANG) != pid) {
      std::lock_guard lock(asks().mutex);
      asks().waiting[drive] = pid;
    }
    return false;
  }
  ::waitpid(pid, nullptr, 0);
  return said == '1' || said == '0';
}

std::shared_ptr<DriveLook> DriveLook::start(const std::string& drive, std::function<void()> work) {
  auto all = looks();
  {
    std::lock_guard lock(all->mutex);
    if (all->drives.size() >= kMostDriveLooks || !all->drives.insert(drive).second) return nullptr;
  }
  auto state = std::make_shared<State>();
  try {
    std::thread([all, state, drive, work = std::move(work)]() mutable {
      hold_no_files();
      try {
        work();
      } catch (...) {
      }
      work = nullptr;  // what it shares goes before the caller hears it ended
      {
        std::lock_guard lock(state->mutex);
        state->done = true;
      }
      state->ended.notify_all();
      std::lock_guard lock(all->mutex);
      all->drives.erase(drive);
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(all->mutex);
    all->drives.erase(drive);
    return nullptr;
  }
  return std::make_shared<DriveLook>(state);
}

bool DriveLook::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  return state_->ended.wait_until(lock, deadline, [&] { return state_->done; });
}

}  // namespace mk
