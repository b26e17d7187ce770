/*
 * Checks which history rows count as recently offloaded cards, and what is said of each. The tests
 * write an index into a temporary folder, with card records or stored outcomes beside it where a
 * case needs them, and compare what recent_history_rows returns. Rows are told apart by their
 * finish times, which also set the order, newest first. The last test calls count_verified_copies
 * on an outcome directly, then follows one row's state as its flags change.
 */
#include "history/card_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "history/history_index.h"
#include "history/outcome_store.h"
#include "report_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using mk::HistoryRow;

// A larger extra_seconds gives a later time, so rows of the same day can be ordered: (3, 501) is
// 500 seconds after (3, 1).
std::string utc_days_ago(int days, int extra_seconds = 0) {
  auto t = std::chrono::system_clock::now() - std::chrono::hours(24 * days) + std::chrono::seconds(extra_seconds);
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// A row that passes every filter, for a test to spoil in one respect. The number gives a valid id,
// 10 becoming "10-0000000a".
HistoryRow card_row(int n, const std::string& finished) {
  HistoryRow r = mk::test::report_row("/Volumes/CARD");
  r.id = fmt::format("{}-{:08x}", n, n);
  r.finished = finished;
  r.files = 3;
  r.verifiedEverywhere = 3;
  r.dests = {"/mnt/a", "/mnt/b"};
  return r;
}

// Replaces the whole index. It returns nothing because ASSERT_TRUE needs a void function; a
// failure there ends this helper, not the test that called it.
void write_history(const std::string& folder, const std::vector<HistoryRow>& rows) {
  auto text = mk::history_file_text(rows);
  ASSERT_TRUE(text);
  mk::test::write_file(fs::path(folder) / mk::kHistoryFileName, *text);
}

TEST(CardLog, OnlyRecentFullyVerifiedWholeCardsNewestFirst) {
  mk::test::TempDir dir;
  std::vector<HistoryRow> rows;
  rows.push_back(card_row(1, utc_days_ago(2)));
  rows.push_back(card_row(2, utc_days_ago(1)));
  // Each row starts out listable and has one thing wrong, so a row that slips through points to
  // its rule. The count of two below covers them all.
  auto excluded = [&](int n, auto change) {
    HistoryRow r = card_row(n, utc_days_ago(1));
    change(r);
    rows.push_back(r);
  };
  excluded(3, [](HistoryRow& r) { r.files = 0; r.verifiedEverywhere = 0; });
  excluded(4, [](HistoryRow& r) { r.verifiedEverywhere = 2; });
  excluded(5, [](HistoryRow& r) { r.source = "/Volumes/CARD/DCIM"; });
  excluded(6, [](HistoryRow& r) { r.status = mk::HistoryStatus::failed; });
  // One day past the 60 asked for below.
  excluded(7, [](HistoryRow& r) { r.finished = utc_days_ago(61); });
  excluded(8, [](HistoryRow& r) { r.finished = "yesterday"; });
  excluded(9, [](HistoryRow& r) { r.finished.reset(); });
  write_history(dir.str(), rows);
  auto entries = mk::recent_history_rows(dir.str(), 60, 500);
  ASSERT_EQ(entries.size(), 2u);
  // The file holds the older card first, so this order comes from the finish times and not from
  // the file.
  EXPECT_EQ(entries[0].time, *rows[1].finished);
  EXPECT_EQ(entries[1].time, *rows[0].finished);
  // Without stored outcomes: the row's destinations count, and safety rests on `safe`.
  EXPECT_EQ(entries[0].copies, 2u);
  EXPECT_EQ(entries[0].state, "verified");
  EXPECT_EQ(entries[0].label, rows[1].volumeName);
  EXPECT_EQ(entries[0].volumeSerial, rows[1].volumeSerial);
  EXPECT_EQ(entries[0].roll, rows[1].rollPath);
  EXPECT_TRUE(mk::recent_history_rows((dir / "none").string(), 60, 500).empty());
}

// A card ejected since (its folder no longer a mount) is still a card: the offload's card
// file says what the source was when it started; without that record the path decides.
TEST(CardLog, WholeVolumeAsTheOffloadRecordedIt) {
  mk::test::TempDir dir;
  // Never created, so it can't be a mount point when the test runs.
  const std::string unmounted = (dir / "media" / "CARD").string();
  struct Case {
    std::string source;
    std::optional<bool> recorded;
    bool listed;
  };
  // A recorded answer wins over the path both ways: the unmounted folder is listed when recorded
  // as a whole volume, and /Volumes/CARD is left out when recorded as not one.
  const std::vector<Case> cases = {
      {unmounted, true, true}, {unmounted, std::nullopt, false}, {"/Volumes/CARD", false, false},
      {"/Volumes/CARD", std::nullopt, true}, {unmounted, false, false},
  };
  std::vector<HistoryRow> rows;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    // One second more for each case keeps the finish times distinct, and they serve as the rows'
    // names in the comparison.
    HistoryRow r = card_row(static_cast<int>(k + 1), utc_days_ago(1, static_cast<int>(k)));
    r.source = cases[k].source;
    if (cases[k].recorded)
      mk::test::write_file(dir / (r.id + ".card.json"),
                           fmt::format(R"({{"wholeVolume": {}, "identity": {{}}, "listing": []}})", *cases[k].recorded));
    rows.push_back(r);
  }
  write_history(dir.str(), rows);
  const auto entries = mk::recent_history_rows(dir.str(), 60, 500);
  std::vector<std::string> listed, want;
  for (const auto& e : entries) listed.push_back(e.time);
  // Later cases finished later, so going backwards gives the newest first: case 3, then case 0.
  for (std::size_t k = cases.size(); k-- > 0;)
    if (cases[k].listed) want.push_back(*rows[k].finished);
  EXPECT_EQ(listed, want);
}

TEST(CardLog, TheLimitKeepsTheLatest) {
  mk::test::TempDir dir;
  std::vector<HistoryRow> rows;
  // Row n finishes n seconds later than the common start, so of 501 rows only the first, the
  // oldest, has to drop out.
  for (int n = 1; n <= 501; ++n) rows.push_back(card_row(n, utc_days_ago(3, n)));
  write_history(dir.str(), rows);
  auto entries = mk::recent_history_rows(dir.str(), 60, 500);
  ASSERT_EQ(entries.size(), 500u);
  EXPECT_EQ(entries.front().time, *rows[500].finished);
  EXPECT_EQ(entries.back().time, *rows[1].finished);
}

TEST(CardLog, CopiesCountSeparateDevicesAndStateFollowsWarnings) {
  mk::Outcome o = mk::test::report_outcome({"/mnt/a", "/mnt/b", "/mnt/c", "/net/d"});
  // Every file is verified at all four places, so what differs below is only the device, the
  // network flag and the hash list.
  for (auto& f : o.files)
    for (auto& s : f.dests) s = mk::DestState::verified("ab", false);
  for (auto& d : o.dests) d.mhl = "ascmhl/0001.mhl";
  o.dests[0].volume.device = "/dev/sdb";
  o.dests[1].volume.device = "/dev/sdb";  // same device: one copy
  o.dests[2].volume.device = "/dev/sdc";
  o.dests[3].volume.device = "server:/share";
  o.dests[3].volume.network = true;
  // The two folders on sdb make one copy and sdc another; the network share adds none.
  EXPECT_EQ(mk::count_verified_copies(o), 2u);
  o.dests[2].mhl.reset();
  // A destination without its hash list doesn't count, even with every file verified, which leaves
  // sdb alone.
  EXPECT_EQ(mk::count_verified_copies(o), 1u);
  // One file that failed or is still pending rules out its whole destination. Both folders on sdb
  // have to lose it, since either one alone would still make the copy.
  o.files[0].dests[0] = mk::DestState::failed("gone");
  o.files[0].dests[1] = mk::DestState::pending();
  EXPECT_EQ(mk::count_verified_copies(o), 0u);

  mk::test::TempDir dir;
  HistoryRow r = card_row(1, utc_days_ago(1));
  r.safe = true;
  mk::Outcome stored = mk::test::report_outcome();
  // The outcome is looked up by id, so it has to carry the row's.
  stored.id = r.id;
  stored.warnings = {"A clock was off."};
  ASSERT_TRUE(mk::save_outcome_file(dir.str(), stored));
  write_history(dir.str(), {r});
  // The row is safe, but its stored outcome has a warning nobody has marked as read, so it isn't
  // offered for formatting yet.
  EXPECT_EQ(mk::recent_history_rows(dir.str(), 60, 500).at(0).state, "verified");
  // With an outcome stored, the copies come from it and no longer from the row's two destinations.
  EXPECT_EQ(mk::recent_history_rows(dir.str(), 60, 500).at(0).copies, 0u);
  r.acknowledged = true;
  write_history(dir.str(), {r});
  EXPECT_EQ(mk::recent_history_rows(dir.str(), 60, 500).at(0).state, "safeToFormat");
  // The mark alone is not enough: an acknowledged row that isn't safe is merely offloaded.
  r.safe = false;
  write_history(dir.str(), {r});
  EXPECT_EQ(mk::recent_history_rows(dir.str(), 60, 500).at(0).state, "offloaded");
}

}  // namespace
