#include "common/app_files.h"

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "support/temp_dir.h"

using mk::test::TempHome;

TEST(AppFiles, NameRule) {
  for (const char* good : {"prefs.json", "recent-jobs.json", "crew-feed-K7q2.json", "a..b"})
    EXPECT_TRUE(mk::is_app_file_name(good)) << good;
  for (const char* bad : {"", ".hidden", "my_prefs.json", "a b.json", "a/b.json", "..\\x", "é.json"}) {
    EXPECT_FALSE(mk::is_app_file_name(bad)) << bad;
    auto r = mk::app_file_path(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Bad settings file name");
  }
}

TEST(AppFiles, RoundTripExactBytes) {
  TempHome home;
  auto none = mk::load_app_file("never.json");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  const std::string text = "\xEF\xBB\xBF{\"a\": \"é\"}\r\n";
  ASSERT_TRUE(mk::save_app_file("prefs.json", text));
  auto back = mk::load_app_file("prefs.json");
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, text);
  EXPECT_TRUE(std::filesystem::exists(home.app_data() / "prefs.json"));
}

TEST(AppFiles, NotUtf8IsRefused) {
  TempHome home;
  mk::test::write_file(home.app_data() / "bad.json", "ab\xFF\xFE");
  auto r = mk::load_app_file("bad.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "stream did not contain valid UTF-8");
}

TEST(AppFiles, SupportFolder) {
  TempHome home;
  EXPECT_EQ(mk::support_dir(), home.support());
  setenv("MAVIKORD_SUPPORT_DIR", "", 1);
  EXPECT_EQ(mk::support_dir(), home.support());
  setenv("MAVIKORD_SUPPORT_DIR", "/srv/Support", 1);
  EXPECT_EQ(mk::support_dir(), std::filesystem::path("/srv/Support"));
}
