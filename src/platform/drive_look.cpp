#include "platform/drive_look.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <functional>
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

#include "platform/folders.h"

namespace mk {

struct DriveLook::State {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::string drive;
};

namespace {

// Each drive's looks, one after the other on one thread of the drive's own while there are
// any: a drive that hangs holds that one thread, whatever asks it and however often. Shared
// with every look's thread, so a look that wakes after the program's statics are gone still
// finds it.
struct Lane {
  struct Job {
    std::function<void()> work;
    std::shared_ptr<DriveLook::State> state;
  };
  std::deque<Job> jobs;
  bool running = false;  // its thread is there
  // A caller gave up waiting on a look of this drive that hasn't ended since: the drive
  // doesn't answer, and later looks are refused at once instead of piling up behind it.
  bool stuck = false;
};

struct Lanes {
  std::mutex mutex;
  std::map<std::string, Lane> by_drive;
  std::size_t threads = 0;  // lanes with a thread now
};

std::shared_ptr<Lanes> lanes() {
  static const std::shared_ptr<Lanes> all = std::make_shared<Lanes>();
  return all;
}

// The drive's key: its mount point, without a final slash ("/" stays).
std::string lane_key(const std::string& drive) {
  std::string k = drive;
  while (k.size() > 1 && k.back() == '/') k.pop_back();
  return k;
}

// The drive whose looks this thread runs; empty on every other thread.
thread_local std::string t_lane;

// The thread of one drive: runs its looks in turn until none is left.
void run_lane(const std::shared_ptr<Lanes>& all, const std::string& key) {
  hold_no_files();
  t_lane = key;
  for (;;) {
    Lane::Job job;
    {
      std::lock_guard lock(all->mutex);
      Lane& lane = all->by_drive[key];
      if (lane.jobs.empty()) {
        --all->threads;
        all->by_drive.erase(key);
        return;
      }
      job = std::move(lane.jobs.front());
      lane.jobs.pop_front();
    }
    try {
      job.work();
    } catch (...) {
    }
    job.work = nullptr;  // what it shares goes before the caller hears it ended
    {
      // Both at once: a caller giving up now finds the look ended, not the drive stuck.
      std::lock_guard lock(all->mutex);
      all->by_drive[key].stuck = false;  // it answered
      std::lock_guard done(job.state->mutex);
      job.state->done = true;
    }
    job.state->ended.notify_all();
  }
}

}  // namespace

std::shared_ptr<DriveLook> DriveLook::start(const std::string& drive, std::function<void()> work) {
  auto all = lanes();
  const std::string key = lane_key(drive);
  auto state = std::make_shared<State>();
  state->drive = key;
  if (key == t_lane) {
    // A look of this drive asking it more: done here, where it would wait on itself.
    try {
      work();
    } catch (...) {
    }
    state->done = true;
    return std::make_shared<DriveLook>(state);
  }
  std::lock_guard lock(all->mutex);
  auto it = all->by_drive.find(key);
  if (it != all->by_drive.end() && (it->second.stuck || it->second.jobs.size() >= kMostDriveLooks)) return nullptr;
  const bool needs_thread = it == all->by_drive.end() || !it->second.running;
  if (needs_thread && all->threads >= kMostDriveLooks) return nullptr;
  Lane& lane = all->by_drive[key];
  lane.jobs.push_back({std::move(work), state});
  if (needs_thread) {
    try {
      std::thread([all, key] { run_lane(all, key); }).detach();
    } catch (const std::system_error&) {
      lane.jobs.pop_back();
      if (lane.jobs.empty()) all->by_drive.erase(key);
      return nullptr;
    }
    lane.running = true;
    ++all->threads;
  }
  return std::make_shared<DriveLook>(state);
}

bool DriveLook::wait_until(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(state_->mutex);
    if (state_->ended.wait_until(lock, deadline, [&] { return state_->done; })) return true;
  }
  auto all = lanes();
  std::lock_guard lock(all->mutex);
  std::lock_guard done(state_->mutex);
  if (state_->done) return true;
  if (auto it = all->by_drive.find(state_->drive); it != all->by_drive.end()) it->second.stuck = true;
  return false;
}

bool drive_doesnt_answer(const std::string& drive) {
  auto all = lanes();
  std::lock_guard lock(all->mutex);
  auto it = all->by_drive.find(lane_key(drive));
  return it != all->by_drive.end() && it->second.stuck;
}

namespace {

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

// In the asking process, forked from a program of many threads: system calls only. It keeps
// its answer's pipe and the drive's marker (held for as long as it waits), nothing else.
[[noreturn]] void ask_root(const char* root, int answer, int marker, const ShownBlock& block, const char* title) {
  const unsigned lo = static_cast<unsigned>(marker < 0 ? answer : std::min(answer, marker));
  const unsigned hi = static_cast<unsigned>(std::max(answer, marker));
  if (lo > 0) ::close_range(0, lo - 1, 0);
  if (hi > lo + 1) ::close_range(lo + 1, hi - 1, 0);
  ::close_range(hi + 1, ~0U, 0);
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

// Where a look process holds its drive's marker: a folder only this user may enter, beside the
// one-program socket's. Empty when there is none to be had; each program then counts only its
// own looks.
std::string markers_folder() {
  std::string base;
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/') base = std::string(rt) + "/" + kAppIdentifier;
  else if (auto local = local_data_dir()) base = (*local / "instance").string();
  else return {};
  auto private_dir = [](const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
  };
  const std::string parent = base.substr(0, base.rfind('/'));
  if (!parent.empty()) (void)::mkdir(parent.c_str(), 0700);  // the cache folder, at a first start
  if (!private_dir(base)) return {};
  const std::string dir = base + "/drive-looks";
  return private_dir(dir) ? dir : std::string();
}

// The marker of the drive at `drive`: a file named by the mount point's FNV-1a hash (a mount
// point may be longer than a file name). Two drives sharing a hash share the marker, so a look
// at one may be told to wait on the other's: never a look at a drive that answers, for long.
std::string marker_of(const std::string& drive) {
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : drive) h = (h ^ c) * 1099511628211ULL;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
  return name;
}

std::int64_t boot_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A look held past this waits on its drive: one that answers ends in a few milliseconds.
constexpr std::int64_t kMarkerHeldLong = 1'000'000'000;

enum class Marker { kTaken, kHeld, kNone };

// Takes the drive's marker in `fd` for a look about to start, by `deadline`: held by a look of
// another program (or of this one) that waits on the drive, it is told at once once that look
// has been held long, else by the deadline when it doesn't let go. kNone when there is no
// marker to be had: the look goes on uncounted.
Marker take_marker(const std::string& drive, int& fd, std::chrono::steady_clock::time_point deadline) {
  fd = -1;
  const std::string dir = markers_folder();
  if (dir.empty()) return Marker::kNone;
  const int f = ::open((dir + "/" + marker_of(drive)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (f < 0) return Marker::kNone;
  for (;;) {
    if (::flock(f, LOCK_EX | LOCK_NB) == 0) {
      const std::int64_t now = boot_ns();
      (void)!::pwrite(f, &now, sizeof now, 0);
      fd = f;
      return Marker::kTaken;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ::close(f);
      return Marker::kNone;
    }
    std::int64_t since = 0;
    const bool stamped = ::pread(f, &since, sizeof since, 0) == static_cast<ssize_t>(sizeof since);
    if ((stamped && boot_ns() - since >= kMarkerHeldLong) || std::chrono::steady_clock::now() >= deadline) {
      ::close(f);
      return Marker::kHeld;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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

void hold_no_files_but(int kept) {
  t_holds_no_files = true;
  if (::unshare(CLONE_FILES) != 0) return;
  const unsigned keep = static_cast<unsigned>(kept);
  if (keep > 3 && ::close_range(3, keep - 1, 0) != 0)
    for (int fd = 3; fd < kept; ++fd) ::close(fd);
  if (::close_range(keep < 3 ? 3 : keep + 1, ~0U, 0) == 0) return;
  for (int fd = std::max(3, kept + 1), top = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < top && fd < 65536; ++fd)
    ::close(fd);
}

bool drive_answers(const std::string& drive, std::chrono::steady_clock::time_point deadline) {
  Asks& all = asks();
  {
    std::lock_guard lock(all.mutex);
    for (auto it = all.waiting.begin(); it != all.waiting.end();)
      it = ::waitpid(it->second, nullptr, WNOHANG) == it->second ? all.waiting.erase(it) : std::next(it);
    if (all.waiting.contains(drive) || all.waiting.size() >= kMostDriveLooks) return false;
  }
  // A look of an earlier program still waiting on the drive holds its marker: this one would
  // only wait beside it, and each program that asks would leave one more behind.
  int marker = -1;
  if (take_marker(drive, marker, deadline) == Marker::kHeld) return false;
  const ShownBlock block = shown_block();
  const std::string title = "mavikord drive look " + drive;
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    if (marker >= 0) ::close(marker);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid == 0) ask_root(drive.c_str(), pipe[1], marker, block, title.c_str());
  ::close(pipe[1]);
  // The look holds the marker now (the lock is its open file's, which it shares), for as long
  // as it lives: the program lets go of its own end.
  if (marker >= 0) ::close(marker);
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

}  // namespace mk
