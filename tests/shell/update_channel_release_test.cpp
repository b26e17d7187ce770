// The update channel of a release build: this file is compiled with the update channel's
// source and the override switched off, as the release preset builds it.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/update_channel.h"

namespace mk {
namespace {

TEST(ReleaseUpdateChannel, TheEnvironmentChangesNeitherKeyNorAddress) {
  ASSERT_FALSE(update_overrides_allowed());
  const std::string key = update_public_key(), url = update_manifest_url();
  ::setenv("MAVIKORD_UPDATE_PUBKEY", "dW50cnVzdGVkIGNvbW1lbnQ6IGFub3RoZXIga2V5Cg==", 1);
  ::setenv("MAVIKORD_URL_UPDATE", "http://127.0.0.1:9/latest.json", 1);
  EXPECT_EQ(update_public_key(), key);
  EXPECT_EQ(update_manifest_url(), url);
  EXPECT_EQ(key.size(), 152u);
  EXPECT_TRUE(url.starts_with("https://"));
  ::unsetenv("MAVIKORD_UPDATE_PUBKEY");
  ::unsetenv("MAVIKORD_URL_UPDATE");
}

TEST(ReleaseUpdateChannel, OverridesOnlyWhenAllowedAndSet) {
  ::setenv("MK_TEST_SETTING", "from the environment", 1);
  EXPECT_EQ(update_setting("MK_TEST_SETTING", "built in", true), "from the environment");
  EXPECT_EQ(update_setting("MK_TEST_SETTING", "built in", false), "built in");
  ::setenv("MK_TEST_SETTING", "", 1);
  EXPECT_EQ(update_setting("MK_TEST_SETTING", "built in", true), "built in");
  ::unsetenv("MK_TEST_SETTING");
  EXPECT_EQ(update_setting("MK_TEST_SETTING", "built in", true), "built in");
}

// Only the debug and sanitizer builds, which run the tests against their own update
// server, switch the override on; the release build and any build without a preset don't.
TEST(ReleaseUpdateChannel, OnlyTestPresetsAllowTheOverride) {
  std::ifstream in(MAVIKORD_SOURCE_DIR "/CMakePresets.json");
  auto presets = nlohmann::json::parse(in, nullptr, false);
  ASSERT_FALSE(presets.is_discarded());
  int seen = 0;
  for (const auto& p : presets["configurePresets"]) {
    const std::string name = p.value("name", "");
    std::string value = p.contains("cacheVariables") ? p["cacheVariables"].value("MAVIKORD_TEST_UPDATER", "") : "";
    if (name == "release") {
      EXPECT_EQ(value, "OFF");
      ++seen;
    }
    if (name == "debug" || name == "asan") {
      EXPECT_EQ(value, "ON") << name;
      ++seen;
    }
  }
  EXPECT_EQ(seen, 3);
  std::ifstream top(MAVIKORD_SOURCE_DIR "/CMakeLists.txt");
  std::string text((std::istreambuf_iterator<char>(top)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("option(MAVIKORD_TEST_UPDATER \""), std::string::npos);
  EXPECT_NE(text.find("(test builds only)\" OFF)"), std::string::npos);
}

}  // namespace
}  // namespace mk
