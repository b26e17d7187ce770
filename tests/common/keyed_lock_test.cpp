// Locks named by a text and the strict form of base64, both shared by every module.
#include "common/keyed_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/base64.h"

namespace {

using namespace std::chrono_literals;

TEST(KeyedLock, OneKeyAtATimeOtherKeysFreeIdleKeysDropped) {
  mk::KeyedLock locks;
  std::atomic<int> inside{0}, most{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        for (int k = 0; k < 50; ++k) {
          auto held = locks.hold("member");
          int now = ++inside;
          most = std::max(most.load(), now);
          std::this_thread::yield();
          --inside;
        }
      });
  }
  EXPECT_EQ(most.load(), 1);
  auto a = locks.hold("a");
  std::atomic<bool> other_ran{false};
  std::jthread other([&] {
    auto b = locks.hold("b");  // never waits for "a"
    other_ran = true;
  });
  other.join();
  EXPECT_TRUE(other_ran);
  EXPECT_EQ(locks.keys_in_use(), 1u);
  auto moved = std::move(a);
  EXPECT_EQ(locks.keys_in_use(), 1u);
  moved = mk::KeyedLock::Held{};
  EXPECT_EQ(locks.keys_in_use(), 0u);
}

TEST(StrictBase64, OnlyTheEncodersOwnSpellingDecodes) {
  for (const char* good : {"", "QQ==", "QUI=", "QUJD", "AAECAwQ="}) {
    auto bytes = mk::base64_decode_strict(good);
    ASSERT_TRUE(bytes) << good;
    EXPECT_EQ(mk::base64_encode(*bytes), good);
  }
  // Unused bits set, padding missing, padding in the middle, other alphabets, blanks.
  for (const char* bad : {"QR==", "QUJ=", "QUK=", "QQ", "QUI", "QQ=A", "Q===", "QQ==QQ==", "-_==", "QU JD", "QUJD\n"})
    EXPECT_FALSE(mk::base64_decode_strict(bad)) << bad;
  EXPECT_TRUE(mk::base64_decode("QR==")) << "the lenient form keeps its callers";
}

}  // namespace
