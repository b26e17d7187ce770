// Shoot keys and crew relay secrets: the credential store in the program, private files only
// when a test asks for them.
#include "crew/shoot_secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using mk::ShootSecret;

namespace {

TEST(ShootSecrets, LiveInTheStoreUnderTheirAccountsEvenWithASupportFolderSet) {
  mk::test::TempHome home;  // restores MAVIKORD_SUPPORT_DIR afterwards
  // A moved support folder must not move secrets into files.
  setenv("MAVIKORD_SUPPORT_DIR", home.support().c_str(), 1);
  mk::MemoryCredentialStore store;
  // The second place is a folder for key files. With none given, secrets go to the credential
  // store, whatever the environment variable says.
  mk::ShootSecretPlaces places{store, std::nullopt};
  ASSERT_TRUE(mk::save_shoot_secret(places, ShootSecret::shoot_key, "s-1", "1:AAAA"));
  ASSERT_TRUE(mk::save_shoot_secret(places, ShootSecret::crew_relay, "s-1", R"({"v":1})"));
  // The account is the kind's prefix followed by the shoot's id, so both secrets of one shoot live
  // side by side. Changing a prefix would leave secrets already kept out of reach.
  EXPECT_EQ(*store.read("Mavikord", "shoot-key-s-1"), "1:AAAA");
  EXPECT_EQ(*store.read("Mavikord", "crew-relay-s-1"), R"({"v":1})");
  EXPECT_EQ(*mk::load_shoot_secret(places, ShootSecret::shoot_key, "s-1"), "1:AAAA");
  EXPECT_FALSE(fs::exists(home.support() / "keys"));

  ASSERT_TRUE(mk::forget_shoot_secret(places, ShootSecret::shoot_key, "s-1"));
  // A secret that isn't there is a successful load holding no value, which callers must tell apart
  // from an error.
  EXPECT_EQ(*mk::load_shoot_secret(places, ShootSecret::shoot_key, "s-1"), std::nullopt);
  // Forgetting what was never kept succeeds, so it can be repeated.
  EXPECT_TRUE(mk::forget_shoot_secret(places, ShootSecret::shoot_key, "never-kept"));
  // The id rule holds for all three operations and both kinds; in a key folder the id becomes part
  // of a file name.
  for (auto kind : {ShootSecret::shoot_key, ShootSecret::crew_relay}) {
    EXPECT_EQ(mk::load_shoot_secret(places, kind, "a.b").error(), "Bad shoot id.");
    EXPECT_EQ(mk::save_shoot_secret(places, kind, "", "x").error(), "Bad shoot id.");
    EXPECT_EQ(mk::forget_shoot_secret(places, kind, "../x").error(), "Bad shoot id.");
  }
}

TEST(ShootSecrets, AFailedStoreWriteSaysWhichSecretAndKeepsTheOldOne) {
  mk::MemoryCredentialStore store;
  mk::ShootSecretPlaces places{store, std::nullopt};
  ASSERT_TRUE(mk::save_shoot_secret(places, ShootSecret::shoot_key, "s1", "old"));
  // From here the store refuses its operations, until the failure is cleared further down.
  store.fail_with("Platform secure storage failure: locked");
  // Saving puts a sentence naming the kind of secret before the store's message, while loading and
  // forgetting pass that message on unchanged.
  EXPECT_EQ(mk::save_shoot_secret(places, ShootSecret::shoot_key, "s1", "new").error(),
            "Couldn't keep the shoot key in the keychain: Platform secure storage failure: locked");
  EXPECT_EQ(mk::save_shoot_secret(places, ShootSecret::crew_relay, "s1", "new").error(),
            "Couldn't keep the crew key in the keychain: Platform secure storage failure: locked");
  EXPECT_EQ(mk::load_shoot_secret(places, ShootSecret::shoot_key, "s1").error(), "Platform secure storage failure: locked");
  // A key that couldn't be removed is never reported as forgotten.
  EXPECT_EQ(mk::forget_shoot_secret(places, ShootSecret::shoot_key, "s1").error(), "Platform secure storage failure: locked");
  store.fail_with(std::nullopt);
  // The old value is still there after both the failed save and the failed removal.
  EXPECT_EQ(*mk::load_shoot_secret(places, ShootSecret::shoot_key, "s1"), "old");
}

TEST(ShootSecrets, TestKeyFilesArePrivateToTheUser) {
  mk::test::TempDir dir;
  mk::MemoryCredentialStore store;
  const fs::path keys = dir / "keys";
  mk::ShootSecretPlaces places{store, keys};
  // The folder doesn't exist yet, which reads as no secret and not as an error.
  EXPECT_EQ(*mk::load_shoot_secret(places, ShootSecret::shoot_key, "s1"), std::nullopt);
  ASSERT_TRUE(mk::save_shoot_secret(places, ShootSecret::shoot_key, "s1", "1:KEY"));
  ASSERT_TRUE(mk::save_shoot_secret(places, ShootSecret::crew_relay, "s1", "relay"));
  // In files the shoot key is named by the bare id, whereas the relay secret keeps its prefix.
  EXPECT_EQ(mk::test::read_file(keys / "s1"), "1:KEY");
  EXPECT_EQ(mk::test::read_file(keys / "crew-relay-s1"), "relay");
  struct stat st {};
  ASSERT_EQ(stat(keys.c_str(), &st), 0);
  // The mask leaves the permission bits: 0700 lets just the owner into the folder, and 0600 below
  // lets just the owner read and write the file.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((keys / "s1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // With a folder given, nothing goes to the credential store.
  EXPECT_EQ(store.size(), 0u);
  ASSERT_TRUE(mk::forget_shoot_secret(places, ShootSecret::crew_relay, "s1"));
  EXPECT_FALSE(fs::exists(keys / "crew-relay-s1"));
  EXPECT_TRUE(mk::forget_shoot_secret(places, ShootSecret::crew_relay, "s1"));
}

}  // namespace
