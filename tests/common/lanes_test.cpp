/*
 * Runs for_each_in_lanes with callbacks that count through atomics, since several threads call
 * them at once: one run tallies the visits to each index, the other throws from every thread but
 * the caller's.
 */
#include "common/lanes.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace mk {
namespace {

TEST(Lanes, EveryIndexOnceOnSeveralThreads) {
  std::vector<std::atomic<int>> calls(500);
  std::atomic<int> threads_seen{0};
  // Each thread has its own flag, so threads_seen rises once per thread taking part, not once per
  // index.
  thread_local bool counted = false;
  for_each_in_lanes(calls.size(), 4, [&](std::size_t i) {
    if (!counted) counted = true, ++threads_seen;
    ++calls[i];
  });
  for (const auto& c : calls) EXPECT_EQ(c.load(), 1);
  EXPECT_GE(threads_seen.load(), 1);
}

// A failure on a helper thread reaches the caller instead of ending the program, and no
// further work starts after it.
TEST(Lanes, AFailureOnAHelperLaneIsThrownToTheCaller) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: no helper lanes";
  const auto caller = std::this_thread::get_id();
  std::atomic<int> started{0};
  EXPECT_THROW(for_each_in_lanes(10'000, 4,
                                 [&](std::size_t) {
                                   ++started;
                                   if (std::this_thread::get_id() != caller) throw std::runtime_error("unreadable");
                                   // Slows the caller's own lane, which could otherwise finish the
                                   // indexes before a helper starts and throws.
                                   std::this_thread::sleep_for(std::chrono::microseconds(50));
                                 }),
               std::runtime_error);
  EXPECT_LT(started.load(), 10'000);
}

}  // namespace
}  // namespace mk
