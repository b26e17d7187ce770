#pragma once
// A list of independent pieces of work done on a few threads at once.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace mk {

// Calls `work(i)` once for every i below `count`, on at most `lanes` threads (this one among
// them) and never more than the machine has cores; each thread takes the next index as it
// finishes one. Returns when every call has returned. A thread that can't be had leaves its
// share to the others. `work` must be safe to call from several threads at once. A call that
// throws ends the work (no further index is started) and its exception is rethrown here, on
// the caller's thread, once every lane has stopped: on a helper thread it would end the program.
template <class Work>
void for_each_in_lanes(std::size_t count, std::size_t lanes, Work&& work) {
  lanes = std::min({count, lanes, static_cast<std::size_t>(std::max(1u, std::thread::hardware_concurrency()))});
  std::atomic<std::size_t> next{0};
  std::mutex failed_lock;
  std::exception_ptr failed;
  auto work_through = [&] {
    try {
      for (std::size_t i = next++; i < count; i = next++) work(i);
    } catch (...) {
      next = count;
      std::lock_guard hold(failed_lock);
      if (!failed) failed = std::current_exception();
    }
  };
  std::vector<std::jthread> helpers;
  for (std::size_t k = 1; k < lanes; ++k) {
    try {
      helpers.emplace_back(work_through);
    } catch (const std::system_error&) {
      break;
    }
  }
  work_through();
  helpers.clear();  // joins them
  if (failed) std::rethrow_exception(failed);
}

}  // namespace mk
