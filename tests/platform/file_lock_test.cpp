// The lock between programs: a holder removes its lock file as it lets go, so a waiter that
// opened that file before must not come to hold it beside whoever takes the file now at the path.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "support/temp_dir.h"

namespace mk {
namespace {

using namespace std::chrono_literals;

// Long enough for anything that must happen, on a loaded machine.
constexpr auto kPatience = 60s;

// A waiter opens the holder's file, and the holder lets go before the waiter tries its lock:
// the waiter then finds the file gone from the path and starts again on the one there. With a
// third handle holding the new file (taken the moment the holder let go), the waiter, trying
// once, is refused; alone, it holds the new file, and a third handle is refused.
TEST(FileLock, AWaiterHoldingTheRemovedFileNeverHoldsItBesideAnother) {
  for (const bool third_first : {true, false}) {
    SCOPED_TRACE(third_first ? "a third handle takes it first" : "the waiter alone");
    test::TempDir dir;
    const std::string path = (dir / "records.lock").string();
    std::optional<Result<FileLock>> holder(FileLock::take(path, 0ms));
    ASSERT_TRUE(*holder) << holder->error();

    std::mutex m;
    std::condition_variable cv;
    bool opened = false, go = false, paused = false;
    detail::set_lock_opened_for_tests([&] {
      std::unique_lock lock(m);
      if (std::exchange(paused, true)) return;  // the waiter's first open only
      opened = true;
      cv.notify_all();
      cv.wait(lock, [&] { return go; });
    });
    std::optional<Result<FileLock>> waiter;
    std::jthread waiting([&] { waiter.emplace(FileLock::take(path, third_first ? 0ms : kPatience)); });
    {
      std::unique_lock lock(m);
      ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return opened; }));
    }
    holder.reset();  // lets go: the file the waiter opened is removed
    std::optional<Result<FileLock>> third;
    if (third_first) {
      third.emplace(FileLock::take(path, 0ms));
      EXPECT_TRUE(*third) << third->error();
    }
    {
      std::lock_guard lock(m);
      go = true;
    }
    cv.notify_all();
    waiting.join();
    detail::set_lock_opened_for_tests({});

    if (third_first) {
      EXPECT_FALSE(*waiter) << "the waiter holds the lock beside the third handle";
      if (!*waiter) {
        EXPECT_EQ(waiter->error(), "another program holds it");
      }
    } else {
      ASSERT_TRUE(*waiter) << waiter->error();
      third.emplace(FileLock::take(path, 0ms));
      EXPECT_FALSE(*third) << "the third handle holds the lock beside the waiter";
      if (!*third) {
        EXPECT_EQ(third->error(), "another program holds it");
      }
    }
    waiter.reset();
    third.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(FileLock::take(path, 0ms));
  }
}

}  // namespace
}  // namespace mk
