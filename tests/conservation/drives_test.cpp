// Exports and verified copies on real drives: a drive that fills up in the middle of a write,
// and the proof that a copy's read-back comes from the drive rather than from memory. Then the
// file manager asked to show a file on a private session bus.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "conservation/export_file.h"
#include "conservation/verified_copy.h"
#include "platform/opening.h"
#include "platform/process.h"
#include "support/loop_drive.h"
#include "support/file_manager.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LoopDrive;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// What this thread has had read from storage so far, by the kernel's count.
std::uint64_t thread_read_bytes() {
  std::ifstream in("/proc/thread-self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == "read_bytes:") return value;
  return 0;
}

TEST(ConservationDrives, AnExportThatRunsOutOfSpaceLeavesTheEarlierFileAsItWas) {
  LoopDrive drive("ext4", "EXPORTS", 16, false, {"gis"});
  NEED_DRIVE(drive);
  const auto target = drive.at("gis/Sightings.geojson");
  ASSERT_TRUE(write_export_file(target, "{\"type\":\"FeatureCollection\"}"));
  auto r = write_export_file(target, std::string(32u << 20, 'x'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No space left on device (os error 28)");
  EXPECT_EQ(test::read_file(target), "{\"type\":\"FeatureCollection\"}");
  EXPECT_EQ(names_in(drive.at("gis")), std::set<std::string>{"Sightings.geojson"});
}

TEST(ConservationDrives, ACopyThatRunsOutOfSpaceLeavesNothingAndSucceedsOnceThereIsRoom) {
  LoopDrive drive("ext4", "COPIES", 16, false, {"export"});
  NEED_DRIVE(drive);
  test::TempDir dir;
  const auto from = (dir / "A003.MOV").string();
  test::write_file(from, std::string(9u << 20, 'm'));
  test::write_file(drive.at("filler"), std::string(7u << 20, 'f'));
  const CopyItem item{from, drive.at("export/A003.MOV")};
  auto row = verified_copy(item);
  ASSERT_FALSE(row.ok);
  EXPECT_TRUE(row.error == "copy failed: No space left on device (os error 28)" ||
              row.error == "couldn't flush the copy: No space left on device (os error 28)")
      << row.error;
  EXPECT_TRUE(names_in(drive.at("export")).empty());
  fs::remove(drive.at("filler"));
  row = verified_copy(item);
  EXPECT_TRUE(row.ok) << row.error;
  EXPECT_EQ(row.bytes, 9u << 20);
}

TEST(ConservationDrives, TheReadBackComesFromTheDriveNotFromMemory) {
  LoopDrive drive("ext4", "READBACK", 64, false, {"card", "export"});
  NEED_DRIVE(drive);
  const std::uint64_t size = 8u << 20;
  // Written just now, so the original and everything copied from it sit in memory: only a
  // read that goes past the cache reaches the drive.
  test::write_file(drive.at("card/A004.MOV"), std::string(size, 'r'));
  const std::uint64_t before = thread_read_bytes();
  auto row = verified_copy({drive.at("card/A004.MOV"), drive.at("export/A004.MOV")});
  const std::uint64_t after = thread_read_bytes();
  ASSERT_TRUE(row.ok) << row.error;
  EXPECT_GE(after - before, size) << "the copy was read back from the cache";
}

TEST(ConservationDrives, RevealHandsTheFileManagerAFileUri) {
  test::TempDir dir;
  test::StandInFileManager fm(FAKE_FILE_MANAGER, dir.path());
  ASSERT_TRUE(fm.failure.empty()) << fm.failure;
  if (!fm.skip.empty()) GTEST_SKIP() << fm.skip;
  const fs::path calls = fm.calls;

  // Were the folder opened instead, this opener would fail the call.
  ::setenv("MAVIKORD_OPENER", (dir / "no-opener").c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("MAVIKORD_OPENER"); }
  } unset;
  test::TestHost host;
  const std::string shown = (dir / "Sightings 2026-12-17.csv").string();
  test::write_file(shown, "x");
  auto r = host.call("cons_reveal", {{"path", shown}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, nullptr);
  EXPECT_EQ(host.call("cons_reveal", {{"path", (dir / "a\"b.csv").string()}}).error(), "Bad file name");
  EXPECT_EQ(host.call("cons_reveal", {{"path", "exports/a.csv"}}).error(), "Not a full file path: exports/a.csv");
  for (int i = 0; i < 100 && !fs::exists(calls); ++i) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(200ms);  // anything the refused calls might have started
  EXPECT_EQ(test::read_file(calls), "ShowItems " + file_uri(shown) + "\n");
}

}  // namespace
}  // namespace mk
