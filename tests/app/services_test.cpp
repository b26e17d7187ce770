// Commands reach their shell, opened files and folders through the services they were
// registered with, so two programs' worth of commands can run side by side in one process.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "support/test_host.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Both hosts run the same commands in turn and each answer is checked against its own host's data,
// so a shell, file list or folder kept in a global would show up as a wrong count or a foreign
// path.
TEST(Services, TwoShellsInOneProcessEachServeTheirOwnCommands) {
  mk::test::TempHome home;
  mk::test::TempDir dir;
  mk::test::write_file(dir / "first.html", "<p>first</p>");
  mk::test::write_file(dir / "second.html", "<p>second</p>");
  mk::test::TestHost a, b;
  a.opened_files().with([](auto& l) { l = {"/tracks/a.gpx"}; });
  // The lists differ in length and content, so an answer taken from the wrong host can't pass by
  // chance.
  b.opened_files().with([](auto& l) { l = {"/tracks/b1.gpx", "/tracks/b2.gpx"}; });
  // Each host's data folder is its own; the offloads folder follows it.
  a.services().folders.app_data = dir / "a-data";
  b.services().folders.app_data = dir / "b-data";

  ASSERT_TRUE(a.call("print_report", {{"path", (dir / "first.html").string()}}));
  ASSERT_TRUE(b.call("print_report", {{"path", (dir / "second.html").string()}}));
  // The second print on b makes the counts differ: 1 report for a and 2 for b, where one shared
  // shell would hold 3.
  ASSERT_TRUE(b.call("print_report", {{"path", (dir / "second.html").string()}}));
  ASSERT_EQ(a.shell().reports().size(), 1u);
  EXPECT_TRUE(a.shell().reports()[0].url.ends_with("first.html"));
  EXPECT_TRUE(a.shell().closed().empty());
  ASSERT_EQ(b.shell().reports().size(), 2u);
  EXPECT_TRUE(b.shell().reports()[1].url.ends_with("second.html"));

  EXPECT_EQ(*b.call("take_opened_files"), json({"/tracks/b1.gpx", "/tracks/b2.gpx"}));
  EXPECT_EQ(*a.call("take_opened_files"), json({"/tracks/a.gpx"}));
  // Taking the list empties it, so a's second call answers an empty array. The first still had a's
  // file although b's list had been taken just before.
  EXPECT_EQ(*a.call("take_opened_files"), json::array());

  EXPECT_EQ(*a.call("offload_history"), json::array());
  fs::create_directories(dir / "b-data" / "offloads");
  // Only b's folder gets the file, and only after both hosts were built, so b must look on disk
  // when called while a still answers an empty object.
  mk::test::write_file(dir / "b-data" / "offloads" / "speeds.json",
                       R"({"SanDisk reader": {"name": "SanDisk reader", "readMbS": 90.5, "at": "2024-03-01T10:00:00Z"}})");
  auto speeds_b = b.call("offload_speeds");
  ASSERT_TRUE(speeds_b) << speeds_b.error();
  EXPECT_TRUE(speeds_b->contains("SanDisk reader")) << speeds_b->dump();
  EXPECT_EQ(*a.call("offload_speeds"), json::object());
}

TEST(Services, WithoutAShellPrintingSaysSo) {
  mk::test::TempDir dir;
  // The report does exist, so the error below can only be about the shell.
  mk::test::write_file(dir / "r.html", "<p>r</p>");
  mk::test::TestHost host{mk::test::TestHost::NoCommands{}};
  // The shell is cleared before the commands are registered, so they never see one, whether they
  // keep the pointer or look it up on each call.
  host.services().shell = nullptr;
  mk::register_all_commands(host.table(), host.services());
  EXPECT_EQ(host.call("print_report", {{"path", (dir / "r.html").string()}}).error(),
            "Couldn't open the report for printing: there is no window to print from.");
}

}  // namespace
