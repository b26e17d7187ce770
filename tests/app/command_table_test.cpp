/*
 * Pins the command table as plain data, without running a command: the row count, name lengths,
 * which rows run synchronously, which the page never calls, and the order of argument keys. The
 * tests reach rows in two ways, by walking command_rows and by name through find_command_row, and
 * check that both agree.
 */
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <set>

TEST(CommandTable, HoldsExactly146UniqueNames) {
  auto rows = mk::command_rows();
  EXPECT_EQ(rows.size(), 146u);
  std::set<std::string_view> names;
  for (const auto& r : rows) {
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    EXPECT_GE(r.name.size(), 6u) << r.name;
    EXPECT_LE(r.name.size(), 21u) << r.name;
    EXPECT_NE(r.name.size(), 7u) << r.name;
    // Compares addresses, so the lookup has to return the table's own row and not a copy.
    EXPECT_EQ(mk::find_command_row(r.name), &r);
  }
}

TEST(CommandTable, SixRunSynchronously) {
  std::set<std::string_view> sync;
  for (const auto& r : mk::command_rows())
    if (r.runs == mk::Runs::sync) sync.insert(r.name);
  EXPECT_EQ(sync, (std::set<std::string_view>{"take_opened_files", "offshoot_script", "offload_seen", "offload_cancel", "sense_cancel", "still_pairs"}));
}

TEST(CommandTable, PageNeverCalls) {
  int not_called = 0;
  for (const auto& r : mk::command_rows()) not_called += !r.page_calls;
  EXPECT_EQ(not_called, 19);  // 4 in the client but unused, 15 without a screen
  EXPECT_FALSE(mk::find_command_row("offload_start")->page_calls);
}

TEST(CommandTable, KeysInPageOrder) {
  auto keys = [](std::string_view n) { return mk::find_command_row(n)->keys; };
  EXPECT_EQ(keys("geotag"), (std::vector<std::string_view>{"files", "gpx", "offsetSeconds", "maxGapSeconds"}));
  EXPECT_EQ(keys("tag_image").size(), 11u);
  EXPECT_TRUE(keys("offload_volumes").empty());
}

TEST(CommandTable, NamesMatchExactly) {
  // Some misses also have lengths the first test rules out: abcdefg has 7 letters,
  // offload_check_card_xyz has 22.
  for (const char* miss : {"Geotag", "geotag ", "geotagX", "abcdefg", "x", "", "offload_check_card_xyz", "GEOTAG"})
    EXPECT_EQ(mk::find_command_row(miss), nullptr) << miss;
  EXPECT_NE(mk::find_command_row("geotag"), nullptr);
}
