#include "app/background_work.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace mk {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds left_until(Clock::time_point until) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()), std::chrono::milliseconds(0));
}

}  // namespace

bool wait_for_background_work(const std::vector<BackgroundWork>& work, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  bool none_left = true;
  for (const auto& w : work)
    if (w.wait) none_left = w.wait(left_until(until)) && none_left;
  return none_left;
}

bool stop_background_work(const std::vector<BackgroundWork>& work, std::chrono::milliseconds limit) {
  // Every entry is asked at once, each on a thread of its own: asked in turn, one whose work
  // hangs (a drive that doesn't answer) used the whole limit, and the copies behind it were
  // never told to stop and were cut off mid-file when the program ended.
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::size_t pending = 0;
    bool none_left = true;
  };
  auto shared = std::make_shared<Shared>();
  const auto until = Clock::now() + limit;
  for (const auto& w : work) {
    if (!w.stop) continue;
    {
      std::lock_guard lock(shared->m);
      ++shared->pending;
    }
    auto stop = w.stop;
    auto ended = [shared](bool none) {
      std::lock_guard lock(shared->m);
      shared->none_left = shared->none_left && none;
      --shared->pending;
      shared->cv.notify_all();
    };
    try {
      // Detached: an entry that overruns its limit is left to the process's end, which the
      // caller then brings about; `stop` and `shared` are the thread's own copies.
      std::thread([stop = std::move(stop), ended, until] { ended(stop(left_until(until))); }).detach();
    } catch (const std::system_error&) {
      ended(stop(left_until(until)));
    }
  }
  std::unique_lock lock(shared->m);
  // An entry's own wait ends at `until`; the small margin lets it say so before we give up.
  shared->cv.wait_until(lock, until + std::chrono::milliseconds(100), [&] { return shared->pending == 0; });
  return shared->pending == 0 && shared->none_left;
}

}  // namespace mk
