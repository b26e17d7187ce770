// Shoot keys beyond the commands' own cases: the recovery code against coreutils' base32, many
// random keys through the store and back, a keyring that can't be read never losing its key,
// one that dies during a save never leaving a key without its code, and keys made at once.
#include "crew/shoot_keys.h"

#include <gtest/gtest.h>
#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "crew_support.h"
#include "support/keyring_faults.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

using nlohmann::json;

mk::ShootKey random_key(std::uint8_t version) {
  mk::ShootKey k;
  k.version = version;
  EXPECT_EQ(getrandom(k.bytes.data(), 32, 0), 32);
  return k;
}

TEST(ShootKeys, TheRecoveryCodeIsCoreutilsBase32Grouped) {
  mk::test::TempDir dir;
  for (int i = 0; i < 8; ++i) {
    auto key = random_key(1);
    mk::test::write_file(dir / "k", std::string(reinterpret_cast<const char*>(key.bytes.data()), 32));
    auto out = mk::test::shell("base32 -w0 " + (dir / "k").string());
    ASSERT_EQ(out.first, 0);
    std::string plain = out.second;
    plain.erase(std::remove(plain.begin(), plain.end(), '='), plain.end());
    std::string grouped;
    for (std::size_t at = 0; at < plain.size(); at += 4) grouped += (at ? " " : "") + plain.substr(at, 4);
    EXPECT_EQ(mk::recovery_code(key.bytes), grouped);
  }
}

TEST(ShootKeys, AThousandRandomKeysComeBackFromTheStoreAndFromTheirCodes) {
  mk::MemoryCredentialStore store;
  mk::ShootSecretPlaces places{store, std::nullopt};
  for (int i = 0; i < 1000; ++i) {
    auto key = random_key(static_cast<std::uint8_t>(i % 256));
    ASSERT_TRUE(mk::store_shoot_key(places, "s", key));
    auto back = mk::load_shoot_key(places, "s");
    ASSERT_TRUE(back) << i;
    EXPECT_EQ(back->version, key.version);
    EXPECT_EQ(back->bytes, key.bytes);
    auto from_code = mk::read_recovery_code(mk::recovery_code(key.bytes));
    ASSERT_TRUE(from_code);
    EXPECT_EQ(*from_code, key.bytes);
  }
  // Version 0 is read as 0, never as "no key".
  const std::string b64 = mk::store_shoot_key(places, "z", random_key(1)) ? store.read("Mavikord", "shoot-key-z")->value().substr(2) : "";
  ASSERT_TRUE(store.write("Mavikord", "shoot-key-z", "0:" + b64));
  EXPECT_EQ(mk::load_shoot_key(places, "z")->version, 0);
  // Stray bits in the last base64 character are no key.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string stray = "0:" + b64;
  stray[stray.size() - 2] = alphabet[alphabet.find(stray[stray.size() - 2]) ^ 1];
  ASSERT_TRUE(store.write("Mavikord", "shoot-key-z", stray));
  EXPECT_FALSE(mk::load_shoot_key(places, "z"));
  EXPECT_EQ(*mk::read_shoot_key(places, "z"), std::nullopt);
}

// A keyring whose lookups fail while writes go through (locked item, a lookup past its
// deadline): a new key would have been written over the held one as version 1.
TEST(ShootKeys, ANewKeyNeverReplacesAHeldKeyThatCantBeRead) {
  mk::test::TestHost host;
  auto store = std::make_shared<mk::MemoryCredentialStore>();
  host.services().credentials = store;
  auto first = host.call("shoot_key_new", {{"shootId", "s1"}});
  ASSERT_TRUE(first);
  const auto held = store->read("Mavikord", "shoot-key-s1")->value();

  const std::string sentence = "Couldn't access platform secure storage: the Secret Service didn't answer within 60 seconds";
  store->fail_on(mk::MemoryCredentialStore::Op::read, sentence);
  auto refused = host.call("shoot_key_new", {{"shootId", "s1"}});
  ASSERT_FALSE(refused) << "a new key was made over the held one: " << *refused;
  EXPECT_EQ(refused.error(), sentence);
  EXPECT_EQ(*host.call("shoot_key_status", {{"shootId", "s1"}}), json(nullptr));
  EXPECT_EQ(mk::read_shoot_key({*store, std::nullopt}, "s1").error(), sentence);
  store->fail_on(mk::MemoryCredentialStore::Op::read, std::nullopt);
  EXPECT_EQ(store->read("Mavikord", "shoot-key-s1")->value(), held);
  EXPECT_EQ((*host.call("shoot_key_new", {{"shootId", "s1"}}))["keyVersion"], 2);
  // Nothing stored and a value that is no key still start at 1.
  ASSERT_TRUE(store->write("Mavikord", "shoot-key-s1", "garbage"));
  EXPECT_EQ((*host.call("shoot_key_new", {{"shootId", "s1"}}))["keyVersion"], 1);
  EXPECT_EQ((*host.call("shoot_key_new", {{"shootId", "s2"}}))["keyVersion"], 1);
  EXPECT_EQ(host.call("shoot_key_new", {{"shootId", "s/1"}}).error(), "Bad shoot id.");
}

// A keyring that dies during the save, having kept the new key or not: the key it holds
// afterwards is always one whose code the user was shown. Crew keys the same way.
TEST(ShootKeys, AKeyringDyingDuringTheSaveNeverLeavesAKeyWithoutItsCode) {
  using mk::test::SaveAnswerLost;
  auto crew_key = [](char relay) {
    return R"({"v":1,"relayId":")" + std::string(22, relay) + R"(","K":")" + std::string(43, 'K') + R"("})";
  };
  for (bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept the key, then died" : "died before keeping it");
    mk::test::TestHost host;
    auto keyring = std::make_shared<mk::MemoryCredentialStore>();
    host.services().credentials = keyring;
    auto first = host.call("shoot_key_new", {{"shootId", "s1"}});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(host.call("crew_relay_save", {{"shootId", "s1"}, {"secret", crew_key('A')}}));

    host.services().credentials = std::make_shared<SaveAnswerLost>(*keyring, kept);
    auto made = host.call("shoot_key_new", {{"shootId", "s1"}});
    auto held = mk::load_shoot_key({*keyring, std::nullopt}, "s1");
    ASSERT_TRUE(held);
    if (kept) {
      ASSERT_TRUE(made) << made.error();
      EXPECT_EQ((*made)["keyVersion"], 2);
      EXPECT_EQ(held->version, 2);
      EXPECT_EQ(mk::read_recovery_code((*made)["recoveryCode"]), held->bytes);
    } else {
      ASSERT_FALSE(made) << *made;
      EXPECT_EQ(made.error(), std::string("Couldn't keep the shoot key in the keychain: ") + SaveAnswerLost::kSentence);
      EXPECT_EQ(held->version, 1);
      EXPECT_EQ(mk::read_recovery_code((*first)["recoveryCode"]), held->bytes);
    }

    auto saved = host.call("crew_relay_save", {{"shootId", "s1"}, {"secret", crew_key('B')}});
    if (kept) EXPECT_TRUE(saved) << saved.error();
    else EXPECT_EQ(saved.error(), std::string("Couldn't keep the crew key in the keychain: ") + SaveAnswerLost::kSentence);
    EXPECT_EQ(keyring->read("Mavikord", "crew-relay-s1").value(), crew_key(kept ? 'B' : 'A'));
  }
}

// A keyring that takes a while to answer a lookup, as a real one does: long enough for two
// calls at once to both read the key before either stores its own.
class SlowLookups final : public mk::CredentialStore {
 public:
  mk::Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
    auto found = inner.read(service, account);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    return found;
  }
  mk::Status write(std::string_view service, std::string_view account, std::string_view value) override {
    return inner.write(service, account, value);
  }
  mk::Status remove(std::string_view service, std::string_view account) override { return inner.remove(service, account); }
  mk::Result<std::vector<std::string>> accounts(std::string_view service, std::string_view prefix) override {
    return inner.accounts(service, prefix);
  }
  mk::MemoryCredentialStore inner;
};

TEST(ShootKeys, KeysMadeAtOnceForOneShootEachGetTheirOwnVersion) {
  mk::test::TestHost host;
  auto store = std::make_shared<SlowLookups>();
  host.services().credentials = store;
  ASSERT_TRUE(host.call("shoot_key_new", {{"shootId", "s1"}}));  // version 1

  constexpr int kAtOnce = 4;
  std::vector<mk::Result<json>> answers(kAtOnce);
  {
    std::vector<std::jthread> calls;
    for (int i = 0; i < kAtOnce; ++i)
      calls.emplace_back([&, i] { answers[static_cast<std::size_t>(i)] = host.call("shoot_key_new", {{"shootId", "s1"}}); });
    // Another shoot meanwhile doesn't wait for these.
    calls.emplace_back([&] { EXPECT_EQ((*host.call("shoot_key_new", {{"shootId", "s2"}}))["keyVersion"], 1); });
  }
  std::map<int, std::string> codes;  // version -> recovery code
  for (const auto& a : answers) {
    ASSERT_TRUE(a) << a.error();
    codes[(*a)["keyVersion"].get<int>()] = (*a)["recoveryCode"];
  }
  ASSERT_EQ(codes.size(), static_cast<std::size_t>(kAtOnce)) << "two calls answered the same version";
  EXPECT_EQ(codes.begin()->first, 2);
  EXPECT_EQ(codes.rbegin()->first, 1 + kAtOnce);
  // The code shown with the last version opens the key that is kept.
  auto kept = mk::load_shoot_key({store->inner, std::nullopt}, "s1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->version, 1 + kAtOnce);
  EXPECT_EQ(mk::read_recovery_code(codes.rbegin()->second), kept->bytes);
}

// The lock itself, without timing: while one new key is between its lookup and its store, a
// second call for the shoot waits at the lock rather than reading the key the first is about
// to replace (both would then answer the same version, and one code would open nothing).
class ParkedLookup final : public mk::CredentialStoreWrapper {
 public:
  using CredentialStoreWrapper::CredentialStoreWrapper;
  // The first lookup waits for release(); a second one while it waits is an overlap.
  mk::Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
    std::unique_lock lock(mutex_);
    if (++reads_ == 1) {
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    } else if (!released_) {
      overlapped_ = true;
      released_ = true;  // the first goes on, so the test ends either way
      changed_.notify_all();
    }
    lock.unlock();
    return base_.read(service, account);
  }
  // Waits until `seen` holds (checked under the lock, on each change or poke), within a limit
  // no loaded machine reaches.
  bool wait_for(const std::function<bool(const ParkedLookup&)>& seen) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return seen(*this); });
  }
  bool now(const std::function<bool(const ParkedLookup&)>& seen) {
    std::lock_guard lock(mutex_);
    return seen(*this);
  }
  void poke() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int reads_ = 0;  // guarded by mutex_, as are the two below
  bool overlapped_ = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

TEST(ShootKeys, ASecondNewKeyForTheShootWaitsAtTheLockWhileTheFirstIsBeingMade) {
  mk::test::TestHost host;
  auto keyring = std::make_shared<mk::MemoryCredentialStore>();
  host.services().credentials = keyring;
  ASSERT_TRUE(host.call("shoot_key_new", {{"shootId", "s1"}}));  // version 1
  auto parked = std::make_shared<ParkedLookup>(*keyring);
  host.services().credentials = parked;

  mk::Result<json> first, second;
  bool first_parked = false, second_seen = false, overlapped = true;
  {
    std::jthread a([&] { first = host.call("shoot_key_new", {{"shootId", "s1"}}); });
    first_parked = parked->wait_for([](const ParkedLookup& p) { return p.reads_ >= 1; });
    std::jthread b([&] { second = host.call("shoot_key_new", {{"shootId", "s1"}}); });
    // The second either queues at the lock or looks up beside the first; both show at once.
    std::jthread watch([&](std::stop_token stop) {
      while (!stop.stop_requested() && mk::shoot_key_lock_users("s1") < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      parked->poke();
    });
    second_seen = parked->wait_for([](const ParkedLookup& p) { return p.overlapped_ || mk::shoot_key_lock_users("s1") >= 2; });
    overlapped = parked->now([](const ParkedLookup& p) { return p.overlapped_; });
    parked->release();
  }
  EXPECT_TRUE(first_parked);
  EXPECT_TRUE(second_seen);
  EXPECT_FALSE(overlapped) << "the second call looked up the key while the first was making its own";
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*first)["keyVersion"], 2);
  EXPECT_EQ((*second)["keyVersion"], 3);
  auto kept = mk::load_shoot_key({*keyring, std::nullopt}, "s1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->version, 3);
  EXPECT_EQ(mk::read_recovery_code((*second)["recoveryCode"]), kept->bytes);
}

}  // namespace
