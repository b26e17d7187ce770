// The program's exits stop the work commands left running: every entry is told at once and
// all share one limit, so work that hangs never keeps the others from stopping between blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/background_work.h"

namespace mk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Work that ends `takes` after it was asked to stop, or never when `takes` is empty. Shared
// with its entry, whose thread may outlive the call that gave up on it.
struct FakeWork {
  std::optional<std::chrono::milliseconds> takes;
  std::mutex m;
  std::optional<Clock::time_point> asked;

  static BackgroundWork entry(const std::shared_ptr<FakeWork>& self) {
    auto stop = [self](std::chrono::milliseconds limit) {
      const auto now = Clock::now();
      {
        std::lock_guard lock(self->m);
        self->asked = now;
      }
      if (!self->takes || *self->takes > limit) {
        std::this_thread::sleep_for(limit);
        return false;
      }
      std::this_thread::sleep_for(*self->takes);
      return true;
    };
    return {[](std::chrono::milliseconds) { return false; }, stop};
  }
  std::optional<Clock::time_point> asked_at() {
    std::lock_guard lock(m);
    return asked;
  }
};

TEST(BackgroundWork, EveryEntryIsAskedAtOnceAndAllShareOneLimit) {
  struct Case {
    const char* what;
    std::optional<std::chrono::milliseconds> first, second;
    bool none_left;
  };
  const Case cases[] = {
      {"a hung entry before one that stops", std::nullopt, 50ms, false},
      {"two that stop", 300ms, 50ms, true},
      {"two that hang", std::nullopt, std::nullopt, false},
  };
  constexpr auto kLimit = 800ms;
  for (const auto& c : cases) {
    auto first = std::make_shared<FakeWork>(), second = std::make_shared<FakeWork>();
    first->takes = c.first;
    second->takes = c.second;
    const std::vector<BackgroundWork> work{FakeWork::entry(first), FakeWork::entry(second)};
    const auto began = Clock::now();
    EXPECT_EQ(stop_background_work(work, kLimit), c.none_left) << c.what;
    const auto took = Clock::now() - began;
    ASSERT_TRUE(first->asked_at() && second->asked_at()) << c.what;
    // Both asked long before the first could have used the limit up.
    EXPECT_LT(*second->asked_at() - began, kLimit / 2) << c.what;
    // One limit for all, not one each.
    EXPECT_LT(took, kLimit + 400ms) << c.what;
    if (c.none_left) {
      EXPECT_LT(took, kLimit) << c.what;
    }
  }
}

}  // namespace
}  // namespace mk
