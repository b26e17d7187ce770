// The card log in a shared shoot folder: the exact text the crew's phones read, which
// offloads it lists and how, one variant only (sealed for a Locked shoot), and nothing written
// when the folder can't say whether the shoot is Locked.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "crew/shoot_cards.h"
#include "folder_fixture.h"
#include "history/history_index.h"
#include "history/live_offloads.h"
#include "history/outcome_store.h"
#include "platform/folders.h"

namespace fs = std::filesystem;
using mk::HistoryRow;
using mk::test::CrewHost;
using mk::test::open_shoot;
using mk::test::read_file;
using mk::test::tree;
using mk::test::write_file;
using nlohmann::json;
using Tree = std::set<std::string>;

namespace {

// Writes a history file and outcome files into the app's offloads folder, runs the
// shoot_folder_cards command and compares what appears in the shoot folder's Cards. Running
// offloads come from a live source that a test installs. Times are built back from the present
// moment, because the log takes in recent cards by age and fixed dates would drop out of it. The
// last test leaves the folders aside and checks the percentage arithmetic directly.
std::string utc_days_ago(int days, int extra_seconds = 0) {
  auto t = std::chrono::system_clock::now() - std::chrono::hours(24 * days) + std::chrono::seconds(extra_seconds);
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// A finished, safe, whole-card row that tests then alter. The number runs through its fields: 10
// gives the id 0000000a-0000000a, the volume CARD10 and the roll Day10/. Its two destinations
// matter when no outcome file is left to count copies from.
HistoryRow card_row(int n, const std::string& source, const std::string& finished) {
  HistoryRow r;
  r.id = fmt::format("{:08x}-{:08x}", n, n);
  r.started = finished;
  r.finished = finished;
  r.status = mk::HistoryStatus::done;
  r.source = source;
  r.volumeName = fmt::format("CARD{}", n);
  r.rollPath = fmt::format("Day{}/", n);
  r.dests = {"/mnt/a", "/mnt/b"};
  r.files = 3;
  r.verifiedEverywhere = 3;
  r.safe = true;
  return r;
}

// Two copies on one device and one on a network volume, all verified with hash lists.
mk::Outcome card_outcome(const HistoryRow& r, std::vector<std::string> warnings) {
  mk::Outcome o;
  o.id = r.id;
  o.source = r.source;
  o.started = r.started;
  // The row must have a finish time, so a running row can't be passed here.
  o.finished = *r.finished;
  for (int i = 0; i < 3; ++i) {
    mk::DestResult d;
    d.path = fmt::format("/mnt/{}", i);
    // The three destinations name the same device and the third is marked as network too; the log
    // is expected to show this as one copy.
    d.volume.device = "/dev/sdb";
    d.volume.network = i == 2;
    d.mhl = "ascmhl/0001_A.mhl";
    d.verifiedFiles = 1;
    o.dests.push_back(d);
  }
  const auto ok = mk::DestState::verified("00", false);
  o.files = {mk::FileResult{"A.mov", 10, "00", true, {ok, ok, ok}}};
  o.warnings = std::move(warnings);
  return o;
}

class ShootCardLog : public ::testing::Test {
 protected:
  ShootCardLog() {
    fs::create_directories(offloads);
    write_file(folder / "shoot.json", open_shoot().dump());
  }
  // The source is global and its lambdas hold a test's locals by reference, so left in place it
  // could lead a later test to variables that are gone.
  ~ShootCardLog() override { mk::set_live_offload_source({}); }
  void history(const std::vector<HistoryRow>& rows) {
    auto text = mk::history_file_text(rows);
    // A failed ASSERT leaves this helper alone; the test that called it goes on.
    ASSERT_TRUE(text) << text.error();
    write_file(offloads / mk::kHistoryFileName, *text);
  }
  mk::Result<json> cards() { return h.host.call("shoot_folder_cards", {{"folder", folder.string()}}); }

  // Must come before the two paths, whose initialisers read h.dir.
  CrewHost h;
  fs::path offloads = h.dir / "app" / "offloads";
  fs::path folder = h.dir / "Shoot";
};

TEST_F(ShootCardLog, TheLogIsTheRecentWholeCardsAndTheRunningOffloads) {
  std::vector<HistoryRow> rows;
  // With card 6 at 61 days this brackets the age limit: 59 is listed, 61 is not. Although first in
  // the history, it comes last in the log, which runs from newest to oldest.
  rows.push_back(card_row(1, "E:\\", utc_days_ago(59)));
  rows.push_back(card_row(2, "/Volumes/A002", utc_days_ago(1)));
  // With its warnings acknowledged this card reaches safeToFormat; card 3 has the same warning
  // unacknowledged and stays at verified.
  rows.back().acknowledged = true;
  // An empty label is kept as an empty label. Card 3 has none set and shows its volume name,
  // CARD3.
  rows.back().cardLabel = "";
  rows.back().volumeSerial = "1A2B";
  rows.back().evidence = mk::CardEvidence{.cameraMake = "Maker", .person = "Ann"};
  // Ten seconds older than card 2, so the order of the two in the log is settled.
  rows.push_back(card_row(3, "/Volumes/A003", utc_days_ago(1, -10)));  // warnings not acknowledged
  rows.push_back(card_row(4, "/Volumes/A004", utc_days_ago(2)));       // its outcome deleted
  rows.push_back(card_row(5, "/Volumes/A005/DCIM", utc_days_ago(1)));  // a folder, not a card
  rows.push_back(card_row(6, "/Volumes/A006", utc_days_ago(61)));
  rows.push_back(card_row(7, "/Volumes/A007", utc_days_ago(0)));
  rows.back().status = mk::HistoryStatus::running;
  rows.back().cardLabel = "Cam B";
  rows.back().finished.reset();
  rows.push_back(card_row(8, "/Volumes/A008", utc_days_ago(0)));
  rows.back().status = mk::HistoryStatus::running;
  rows.back().finished.reset();
  history(rows);
  // These are indexes from zero, so the outcomes belong to cards 2, 3 and 4.
  for (int k : {1, 2, 3}) ASSERT_TRUE(mk::save_outcome_file(offloads.string(), card_outcome(rows[k], {"slow card"})));
  // Without its outcome card 4 is still listed, from the history row alone: its two destinations
  // give 2 copies where cards 2 and 3 show 1.
  fs::remove(offloads / (rows[3].id + ".outcome.json"));
  ASSERT_FALSE(mk::read_outcome_file(offloads.string(), rows[3].id));

  mk::EngineProgress past_end;
  past_end.phase = "verifying";
  // More done than the total, 300 of 200, must show as 100 percent and not 150.
  past_end.workDone = 300;
  past_end.workTotal = 200;
  // Card 7 runs without progress yet, which the log writes as null for percent and phase; card 8
  // has numbers.
  const std::vector<std::pair<std::string, std::optional<mk::EngineProgress>>> live = {{rows[6].id, std::nullopt},
                                                                                      {rows[7].id, past_end}};
  mk::set_live_offload_source(mk::LiveOffloadSource{
      .ids = [&] { return std::optional<std::vector<std::string>>({rows[6].id, rows[7].id}); },
      .progress = [&] { return std::optional(live); },
      .cards = {}});

  auto r = cards();
  ASSERT_TRUE(r) << r.error();
  // Cards 2, 3, 4 and 1. The folder source and the 61-day-old card are left out, and the two
  // running ones are not counted.
  EXPECT_EQ(*r, 4);
  EXPECT_EQ(tree(folder / "Cards"), Tree{"offloads.json"});
  const std::string text = read_file(folder / "Cards" / "offloads.json");
  // The time of writing can't be known beforehand, so it is taken from the file, put into the
  // expected text and checked against the clock at the end.
  const std::string at = json::parse(text)["at"];
  std::string want = R"({
  "at": "@AT",
  "cards": [
    {
      "cameraMake": "Maker",
      "copies": 1,
      "files": 3,
      "label": "",
      "person": "Ann",
      "roll": "Day2/",
      "state": "safeToFormat",
      "time": "@T2",
      "volumeSerial": "1A2B"
    },
    {
      "copies": 1,
      "files": 3,
      "label": "CARD3",
      "roll": "Day3/",
      "state": "verified",
      "time": "@T3"
    },
    {
      "copies": 2,
      "files": 3,
      "label": "CARD4",
      "roll": "Day4/",
      "state": "verified",
      "time": "@T4"
    },
    {
      "copies": 2,
      "files": 3,
      "label": "CARD1",
      "roll": "Day1/",
      "state": "verified",
      "time": "@T1"
    }
  ],
  "from": "@FROM",
  "running": [
    {
      "label": "Cam B",
      "percent": null,
      "phase": null,
      "roll": "Day7/"
    },
    {
      "label": "CARD8",
      "percent": 100,
      "phase": "verifying",
      "roll": "Day8/"
    }
  ],
  "version": 1
})";
  // Replaces the first place a token stands. A token missing from the text makes replace throw, so
  // a mistyped one can't go unnoticed.
  auto put = [&](const std::string& token, const std::string& value) { want.replace(want.find(token), token.size(), value); };
  put("@AT", at);
  put("@FROM", "Mavikord on " + mk::computer_name());
  for (int k : {2, 3, 4, 1}) put(fmt::format("@T{}", k), *rows[k - 1].finished);
  EXPECT_EQ(text, want);
  // Comparing as text works because the fixed-width UTC form sorts in time order.
  EXPECT_GE(at, utc_days_ago(0, -300));
  EXPECT_LE(at, utc_days_ago(0, 5));
}

TEST_F(ShootCardLog, AnEmptyHistoryAndTheLimitOfRows) {
  // No history file has been written at this point: that counts as no cards, and a log with two
  // empty lists is still written.
  auto r = cards();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 0);
  auto log = json::parse(read_file(folder / "Cards" / "offloads.json"));
  EXPECT_EQ(log["cards"], json::array());
  EXPECT_EQ(log["running"], json::array());

  std::vector<HistoryRow> rows;
  // A higher number finished later, so card 600 is the newest.
  for (int n = 1; n <= 600; ++n) rows.push_back(card_row(n, "/Volumes/CARD", utc_days_ago(3, n)));
  history(rows);
  r = cards();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 500);
  log = json::parse(read_file(folder / "Cards" / "offloads.json"));
  ASSERT_EQ(log["cards"].size(), 500u);
  EXPECT_EQ(log["cards"].front()["time"], *rows[599].finished);
  // Index 100 is card 101: the 500 newest stay and cards 1 to 100, the oldest, fall away.
  EXPECT_EQ(log["cards"].back()["time"], *rows[100].finished);
}

// Exactly one variant is current: a phone that finds both would not know which to believe, and
// a readable log beside a Locked shoot's sealed files gives its cards and crew away.
TEST_F(ShootCardLog, LockedAndOpenLeaveOneVariant) {
  history({card_row(1, "E:\\", utc_days_ago(1))});
  ASSERT_TRUE(cards());
  EXPECT_EQ(tree(folder / "Cards"), Tree{"offloads.json"});

  write_file(folder / "shoot.json", open_shoot("locked").dump());
  auto refused = cards();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This is a Locked shoot and this computer doesn't hold its key yet: make the key first.");
  // A refusal leaves the earlier log as it was; it goes once the sealed one can be written.
  EXPECT_EQ(tree(folder / "Cards"), Tree{"offloads.json"});

  const mk::ShootKey key = h.make_key();
  auto r = cards();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 1);
  EXPECT_EQ(tree(folder / "Cards"), Tree{"offloads.json.enc"});
  const std::string opened = mk::test::phone_opens(folder / "Cards" / "offloads.json.enc", key);
  ASSERT_NE(opened, "<refused>");
  EXPECT_EQ(json::parse(opened)["cards"][0]["label"], "CARD1");
  EXPECT_TRUE(opened.starts_with("{\n  \"at\": ")) << opened;

  // Needing to know is not Locked: the log is readable again and the sealed one is removed.
  write_file(folder / "shoot.json", open_shoot("needToKnow").dump());
  ASSERT_TRUE(cards());
  EXPECT_EQ(tree(folder / "Cards"), Tree{"offloads.json"});
}

// Whether a shoot is Locked is only known from its shoot.json: one that can't be read must not
// lead to a readable card log in what may be a Locked shoot's folder.
TEST_F(ShootCardLog, WritesNothingWhenTheShootCantBeKnown) {
  history({card_row(1, "E:\\", utc_days_ago(1))});
  // JSON cut short, valid JSON that isn't an object, no file, and a directory in the file's place,
  // which counts as no file.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"v\":", "That folder's shoot.json can't be read, so the card log wasn't written."},
      {"[]", "That folder's shoot.json can't be read, so the card log wasn't written."},
      {"", "That folder has no shoot.json: is it the shoot folder?"},
      {"dir", "That folder has no shoot.json: is it the shoot folder?"},
  };
  for (const auto& [shoot, want] : cases) {
    // Starting from nothing in each round shows that a Cards folder, if found, was made by that
    // call.
    fs::remove_all(folder);
    if (shoot == "dir") fs::create_directories(folder / "shoot.json");
    else if (!shoot.empty()) write_file(folder / "shoot.json", shoot);
    else fs::create_directories(folder);
    auto r = cards();
    ASSERT_FALSE(r) << shoot;
    EXPECT_EQ(r.error(), want) << shoot;
    EXPECT_FALSE(fs::exists(folder / "Cards")) << shoot;
  }
  auto r = h.host.call("shoot_folder_cards", {{"folder", "Shoot"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a full file path: Shoot");
}

TEST(RunningEntry, PercentInWholeNumbersCappedAt100) {
  HistoryRow row = card_row(1, "E:\\", utc_days_ago(0));
  // Near the top of 64 bits, multiplying the work done by 100 would overflow, so these cases catch
  // a plain done * 100 / total.
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> cases = {
      {0, 0, 0}, {5, 0, 0}, {1, 3, 33}, {2, 3, 66}, {199, 200, 99}, {200, 200, 100}, {201, 200, 100},
      {big / 2, big, 49}, {big, big, 100}, {big / 50, big, 1}};
  for (auto [done, total, want] : cases) {
    mk::EngineProgress p;
    p.phase = "copying";
    p.workDone = done;
    p.workTotal = total;
    EXPECT_EQ(mk::running_card(row, p).percent, want) << done << "/" << total;
  }
}

}  // namespace
