/*
 * Checks what ticking an offload's warnings as read does to its stored row and its reports. The
 * tests store a row, and where needed its outcome, in a temporary history folder, acknowledge it
 * through the offload_ack command or acknowledge_offload, then read the index and the HTML reports
 * back from disk. They cover reports at a drive that is present and one that isn't, a missing
 * outcome, a run that died, and a run that finishes while the box is being ticked.
 */
#include "history/acknowledge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "history/history_index.h"
#include "history/live_offloads.h"
#include "history/outcome_store.h"
#include "report_fixture.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;
using mk::HistoryRow;
using mk::HistoryStatus;
using mk::test::read_file;

const std::string kNotSafe = "<b>Not safe to format.</b>";
const std::string kSafe = "<b>Safe to format.</b>";

// Reads the row from the index file, so the tests see what was saved and not what the call
// returned. A missing row fails the test and gives a blank row, which lets the caller go on.
HistoryRow stored_row(const std::string& folder, const std::string& id) {
  for (const HistoryRow& r : mk::read_history_file((fs::path(folder) / mk::kHistoryFileName).string()).rows)
    if (r.id == id) return r;
  ADD_FAILURE() << "no row " << id;
  return {};
}

TEST(Acknowledge, TheVerdictOfEveryReachableReportFollowsTheFlag) {
  mk::test::TempHome home;
  mk::test::TestHost host;
  // The command takes no folder, so the row has to be stored where the host looks: under the
  // temporary home's app data.
  const std::string folder = (home.app_data() / "offloads").string();
  const std::string a = (home.path() / "driveA/Day1/A001").string();
  // Only the first destination gets a report folder. The second path is never created, so no
  // report of it may appear in the answer.
  fs::create_directories(fs::path(a) / "Mavikord Offload");
  HistoryRow row = mk::test::report_row();
  mk::Outcome outcome = mk::test::report_outcome({a, (home.path() / "unplugged/Day1/A001").string()});
  // The warning is what the verdict hangs on: the reports say safe once it is marked read and not
  // safe when the mark is taken back.
  outcome.warnings = {"The card's clock was a year off."};
  ASSERT_TRUE(mk::update_history(folder, row));
  ASSERT_TRUE(mk::save_outcome_file(folder, outcome));
  const std::string on_drive = a + "/Mavikord Offload/offload-" + row.id + ".html";
  const std::string at_home = folder + "/offload-" + row.id + ".html";

  auto acked = host.call("offload_ack", {{"id", row.id}, {"read", true}});
  ASSERT_TRUE(acked) << acked.error();
  EXPECT_EQ((*acked)["acknowledged"], true);
  // Two reachable places with two files each: the drive's page and table first, then the copies in
  // the history folder.
  EXPECT_EQ((*acked)["reports"], nlohmann::json({on_drive, a + "/Mavikord Offload/offload-" + row.id + ".csv", at_home,
                                                 folder + "/offload-" + row.id + ".csv"}));
  for (const std::string& p : {on_drive, at_home}) EXPECT_NE(read_file(p).find(kSafe), std::string::npos) << p;
  EXPECT_TRUE(stored_row(folder, row.id).acknowledged);
  EXPECT_EQ(stored_row(folder, row.id).reports.size(), 4u);

  ASSERT_TRUE(host.call("offload_ack", {{"id", row.id}, {"read", false}}));
  for (const std::string& p : {on_drive, at_home}) EXPECT_NE(read_file(p).find(kNotSafe), std::string::npos) << p;
  EXPECT_FALSE(stored_row(folder, row.id).acknowledged);

  for (std::string other : {std::string("65E0C3A1-0A1B2C3D"), std::string("")})
    EXPECT_EQ(mk::acknowledge_offload(folder, other, true).error(), "No such offload.") << other;

  // Without its outcome the flag is still stored; nothing is rewritten.
  fs::remove(fs::path(folder) / mk::outcome_file_name(row.id));
  // With the page deleted too, any rewriting would show as the file coming back.
  fs::remove(at_home);
  auto bare = mk::acknowledge_offload(folder, row.id, true);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_TRUE(bare->acknowledged);
  EXPECT_FALSE(fs::exists(at_home));
}

TEST(Acknowledge, ARowOfARunThatIsNoLongerLiveIsSavedStopped) {
  mk::test::TempDir dir;
  const std::string folder = dir.str();
  HistoryRow row = mk::test::report_row();
  row.status = HistoryStatus::running;
  // A running row without a finish time, and no live offload to match it, is what a crashed
  // program leaves behind.
  row.finished.reset();
  ASSERT_TRUE(mk::update_history(folder, row));
  auto acked = mk::acknowledge_offload(folder, row.id, true);
  ASSERT_TRUE(acked) << acked.error();
  // Acknowledging writes the stopped status and the note into the file, where load_history would
  // only show them.
  EXPECT_EQ(stored_row(folder, row.id).status, HistoryStatus::stopped);
  EXPECT_EQ(stored_row(folder, row.id).error, mk::kResumableNote);
}

// The finishing run stores "done" while the user ticks the box: whatever the order, the
// stored row ends "done" and keeps what the finish wrote.
TEST(Acknowledge, NeverRevertsARunThatFinishesMeanwhile) {
  mk::test::TempDir dir;
  const std::string folder = dir.str();
  // Atomic because the acknowledging thread reads it through the live source while the finishing
  // thread clears it.
  std::atomic<bool> live{true};
  const std::string id = mk::test::report_row().id;
  mk::set_live_offload_source({[&]() -> std::optional<std::vector<std::string>> {
                                 if (live) return std::vector<std::string>{id};
                                 return std::vector<std::string>{};
                               },
                               {}, {}});
  for (int round = 0; round < 40; ++round) {
    // Each round puts the row back to running under the same id, replacing the done row of the
    // round before.
    HistoryRow running = mk::test::report_row();
    running.status = HistoryStatus::running;
    running.finished.reset();
    live = true;
    ASSERT_TRUE(mk::update_history(folder, running));
    HistoryRow done = mk::test::report_row();
    // Marks the finisher's row, so that a stale copy written over it shows in the count as well as
    // in the status.
    done.files = 7;
    std::atomic<bool> go{false};
    // Both threads spin on one flag so that they start together and their writes overlap as often
    // as possible.
    std::jthread acker([&] {
      while (!go) std::this_thread::yield();
      for (int k = 0; k < 5; ++k) ASSERT_TRUE(mk::acknowledge_offload(folder, id, k % 2 == 0));
    });
    std::jthread finisher([&] {
      while (!go) std::this_thread::yield();
      // The danger is a tick that read the running row before this store and writes it back after.
      // The row is stored before the offload stops being live, so a finished run is never on disk
      // as running with no live offload to match.
      ASSERT_TRUE(mk::update_history(folder, done));
      live = false;
    });
    go = true;
    acker.join();
    finisher.join();
    const HistoryRow after = stored_row(folder, id);
    ASSERT_EQ(after.status, HistoryStatus::done) << "round " << round;
    ASSERT_EQ(after.files, 7u) << "round " << round;
  }
  // The source refers to this test's local variables, so it is cleared before they go.
  mk::set_live_offload_source({});
}

}  // namespace
