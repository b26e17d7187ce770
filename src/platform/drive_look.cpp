#include "platform/drive_look.h"

#include <sched.h>
#include <unistd.h>

#include <condition_variable>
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

// A file table of this thread's own with none of the program's files in it: a process whose
// last thread hangs in the kernel keeps every file of the table that thread holds, and the
// data folder's lock and the one-program socket with them.
void hold_no_files() {
  if (::close_range(3, ~0U, CLOSE_RANGE_UNSHARE) == 0) return;
  if (::unshare(CLONE_FILES) != 0) return;
  for (int fd = 3, top = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < top && fd < 65536; ++fd) ::close(fd);
}

}  // namespace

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
