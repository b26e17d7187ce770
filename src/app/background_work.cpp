#include "app/background_work.h"

#include <algorithm>

namespace mk {

namespace {

using Clock = std::chrono::steady_clock;

bool each_within(const std::vector<BackgroundWork>& work, std::chrono::milliseconds limit,
                 std::function<bool(std::chrono::milliseconds)> BackgroundWork::*step) {
  const auto until = Clock::now() + limit;
  bool none_left = true;
  for (const auto& w : work) {
    if (!(w.*step)) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    none_left = (w.*step)(std::max(left, std::chrono::milliseconds(0))) && none_left;
  }
  return none_left;
}

}  // namespace

bool wait_for_background_work(const std::vector<BackgroundWork>& work, std::chrono::milliseconds limit) {
  return each_within(work, limit, &BackgroundWork::wait);
}

bool stop_background_work(const std::vector<BackgroundWork>& work, std::chrono::milliseconds limit) {
  return each_within(work, limit, &BackgroundWork::stop);
}

}  // namespace mk
