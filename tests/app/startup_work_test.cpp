// The work the modules start with the program ends when the exit asks, all of it at once and
// within one limit, and an entry that doesn't listen is told apart instead of waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/startup_work.h"

namespace {

using namespace std::chrono_literals;

TEST(StartupWork, EveryEntryIsAskedAtOnceAndWaitedForWithinOneLimit) {
  struct Case {
    int listening;  // entries that end when asked
    bool one_deaf;  // and one that goes on for a while all the same
    bool ended;     // what stop answers within the limit
  } cases[] = {{0, false, true}, {1, false, true}, {4, false, true}, {3, true, false}};
  for (const Case& c : cases) {
    std::atomic<bool> release_deaf = false;
    std::atomic<int> started = 0;
    std::vector<mk::StartupWork> work;
    for (int k = 0; k < c.listening; ++k)
      work.push_back({[&](std::stop_token stop) {
        ++started;
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      }});
    if (c.one_deaf)
      work.push_back({[&](std::stop_token) {
        ++started;
        while (!release_deaf) std::this_thread::sleep_for(1ms);
      }});
    work.push_back({});  // an entry without work is skipped
    mk::RunningStartupWork running(work);
    const int entries = c.listening + (c.one_deaf ? 1 : 0);
    while (started < entries) std::this_thread::sleep_for(1ms);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(running.stop(c.ended ? 60s : 300ms), c.ended) << c.listening;
    if (!c.ended) {
      EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
    }
    release_deaf = true;
  }
}

}  // namespace
