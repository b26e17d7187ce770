// Shoot keys beyond the commands' own cases: the recovery code against coreutils' base32, many
// random keys through the store and back, and a keyring that can't be read never losing its key.
#include "crew/shoot_keys.h"

#include <gtest/gtest.h>
#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "crew_support.h"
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

}  // namespace
