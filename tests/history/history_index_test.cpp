#include "history/history_index.h"
#include "history/history_file.h"
#include "history/record_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <filesystem>
#include <random>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "app/answer_stream.h"
#include "common/atomic_write.h"
#include "common/compact_json.h"
#include "platform/folders.h"
#include "history/live_offloads.h"
#include "history/offload_id.h"
#include "platform/disk_space.h"
#include "shell/child.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace fs = std::filesystem;
using mk::HistoryFile;
using mk::HistoryRow;
using mk::HistoryStatus;
using mk::test::read_file;
using mk::test::TempDir;
using mk::test::write_file;
using nlohmann::json;

namespace {

HistoryRow make_row(const std::string& id, HistoryStatus status = HistoryStatus::done) {
  HistoryRow r;
  r.id = id;
  r.started = "2024-02-29T12:30:45Z";
  r.status = status;
  r.source = "/media/card";
  r.volumeName = "A001";
  r.fingerprint = "fp-1";
  r.rollPath = "Day1/A001";
  r.dests = {"/mnt/a/Day1/A001", "/mnt/b/Day1/A001"};
  r.files = 3;
  r.bytes = 3000;
  return r;
}

template <class Rows>
std::vector<std::string> ids_of(const Rows& rows) {
  std::vector<std::string> out;
  for (auto& r : rows) out.push_back(r.id);
  return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The smallest row the reader takes: only the required keys.
const char* kMinimalRow =
    R"({"id":"65e0-0000000a","started":"2024-02-29T12:30:45Z","status":"done","source":"/c","volumeName":"",)"
    R"("fingerprint":"","rollPath":"R","dests":[],"files":0,"bytes":0})";

std::string with_key(const std::string& key, const std::string& value) {
  std::string row = kMinimalRow;
  row.pop_back();
  return row + ",\"" + key + "\":" + value + "}";
}

}  // namespace

TEST(HistoryRow, MinimalRowTakesDefaultsAndWritesAll21Keys) {
  auto row = mk::strict::from_text<HistoryRow>(kMinimalRow);
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(row->verifiedEverywhere, 0u);
  EXPECT_FALSE(row->safe);
  EXPECT_FALSE(row->acknowledged);
  EXPECT_TRUE(row->notSafeBecause.empty() && row->reports.empty() && row->speedSummary.empty());
  EXPECT_FALSE(row->finished || row->volumeSerial || row->cardLabel || row->evidence || row->error);
  nlohmann::ordered_json j;
  to_json(j, *row);
  EXPECT_EQ(j.dump(),
            R"({"id":"65e0-0000000a","started":"2024-02-29T12:30:45Z","finished":null,"status":"done","source":"/c",)"
            R"("volumeName":"","fingerprint":"","volumeSerial":null,"rollPath":"R","dests":[],"files":0,"bytes":0,)"
            R"("verifiedEverywhere":0,"safe":false,"acknowledged":false,"cardLabel":null,"evidence":null,)"
            R"("notSafeBecause":[],"error":null,"reports":[],"speedSummary":[]})");
}

TEST(HistoryRow, EvidenceWritesOnlyItsValues) {
  HistoryRow r = make_row("1-00000001");
  r.evidence = mk::CardEvidence{};
  nlohmann::ordered_json j;
  to_json(j, r);
  EXPECT_EQ(j["evidence"].dump(), "{}");
  r.evidence->cameraSerial = "S1";
  r.evidence->person = "Ana";
  to_json(j, r);
  EXPECT_EQ(j["evidence"].dump(), R"({"cameraSerial":"S1","person":"Ana"})");
  auto back = mk::strict::from_text<HistoryRow>(j.dump());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
}

TEST(HistoryRow, ReaderRulesTable) {
  struct Case {
    std::string text;
    bool reads;
  };
  const std::vector<Case> cases = {
      {kMinimalRow, true},
      {with_key("somethingElse", R"({"deep":[1,null]})"), true},
      {with_key("finished", "null"), true},
      {with_key("evidence", "null"), true},
      {with_key("evidence", R"({"cameraMake":null,"future":1})"), true},
      {with_key("files", "1"), false},  // "files" twice
      {with_key("verifiedEverywhere", "18446744073709551615"), true},
      {with_key("verifiedEverywhere", "18446744073709551616"), false},
      {with_key("verifiedEverywhere", "-1"), false},
      {with_key("verifiedEverywhere", "2.0"), false},
      {with_key("verifiedEverywhere", "1e3"), false},
      {with_key("verifiedEverywhere", "\"4\""), false},
      {with_key("verifiedEverywhere", "null"), false},
      {with_key("safe", "null"), false},
      {with_key("safe", "1"), false},
      {with_key("reports", "null"), false},
      {with_key("reports", "[1]"), false},
      {with_key("cardLabel", "7"), false},
      {std::string(kMinimalRow).replace(std::string(kMinimalRow).find("\"done\""), 6, "\"Done\""), false},
      {std::string(kMinimalRow).replace(std::string(kMinimalRow).find("\"done\""), 6, "\"paused\""), false},
      {std::string(kMinimalRow).replace(std::string(kMinimalRow).find(",\"rollPath\":\"R\""), 15, ""), false},
      {"[]", false},
  };
  for (const Case& c : cases) {
    auto row = mk::strict::from_text<HistoryRow>(c.text);
    EXPECT_EQ(row.has_value(), c.reads) << c.text << " -> " << (row ? "" : row.error());
  }
}

TEST(HistoryRow, KeyGivenTwiceIsRefused) {
  auto row = mk::strict::from_text<HistoryRow>(with_key("files", "1"));
  ASSERT_FALSE(row);
  EXPECT_TRUE(row.error().starts_with("duplicate field `files`")) << row.error();
}

TEST(OffloadId, Grammar) {
  for (const char* good : {"65e0c3a1-0a1b2c3d", "0-00000000", "ffffffffffffffff-ffffffff"}) EXPECT_TRUE(mk::is_offload_id(good)) << good;
  for (const char* bad : {"", ".", "..", "abc", "65e0c3a1-0a1b2c3", "65e0c3a1-0a1b2c3d0", "65E0C3A1-0A1B2C3D",
                          "-00000000", "1fffffffffffffff0-00000000", "../1-00000000", "1-0000000/", "1-0000000\\",
                          "1-00000000.html", "1:00000000", "1-00000000 "})
    EXPECT_FALSE(mk::is_offload_id(bad)) << bad;
}

TEST(HistoryIndex, FirstStoreCreatesFolderAndExactPrettyFile) {
  TempDir dir;
  fs::path folder = dir / "app/offloads";
  HistoryRow r = make_row("65e0c3a1-0a1b2c3d");
  r.speedSummary = {"Card read 80.0 MB/s \"fast\" é"};
  ASSERT_TRUE(mk::update_history(folder.string(), r));
  EXPECT_EQ(read_file(folder / "index.json"),
            "[\n"
            "  {\n"
            "    \"id\": \"65e0c3a1-0a1b2c3d\",\n"
            "    \"started\": \"2024-02-29T12:30:45Z\",\n"
            "    \"finished\": null,\n"
            "    \"status\": \"done\",\n"
            "    \"source\": \"/media/card\",\n"
            "    \"volumeName\": \"A001\",\n"
            "    \"fingerprint\": \"fp-1\",\n"
            "    \"volumeSerial\": null,\n"
            "    \"rollPath\": \"Day1/A001\",\n"
            "    \"dests\": [\n"
            "      \"/mnt/a/Day1/A001\",\n"
            "      \"/mnt/b/Day1/A001\"\n"
            "    ],\n"
            "    \"files\": 3,\n"
            "    \"bytes\": 3000,\n"
            "    \"verifiedEverywhere\": 0,\n"
            "    \"safe\": false,\n"
            "    \"acknowledged\": false,\n"
            "    \"cardLabel\": null,\n"
            "    \"evidence\": null,\n"
            "    \"notSafeBecause\": [],\n"
            "    \"error\": null,\n"
            "    \"reports\": [],\n"
            "    \"speedSummary\": [\n"
            "      \"Card read 80.0 MB/s \\\"fast\\\" é\"\n"
            "    ]\n"
            "  }\n"
            "]");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"index.json"});
  auto text = mk::history_file_text({});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "[]");
}

TEST(HistoryIndex, ReplacesInPlaceAndAppendsNewIds) {
  TempDir dir;
  for (const char* id : {"1-00000001", "2-00000002", "3-00000003"}) ASSERT_TRUE(mk::update_history(dir.str(), make_row(id)));
  HistoryRow changed = make_row("2-00000002");
  changed.acknowledged = true;
  changed.files = 99;
  ASSERT_TRUE(mk::update_history(dir.str(), changed));
  ASSERT_TRUE(mk::update_history(dir.str(), make_row("0-00000000")));
  auto rows = mk::load_history(dir.str());
  EXPECT_EQ(ids_of(rows), (std::vector<std::string>{"1-00000001", "2-00000002", "3-00000003", "0-00000000"}));
  EXPECT_EQ(rows[1], changed);
  EXPECT_EQ(rows[0], make_row("1-00000001"));
}

// A change to a row that isn't there fails of kind rowGone, in the caller's words whatever they
// are (a caller decides by the kind), with or without an index file; a row that is there changes.
TEST(HistoryIndex, ChangingAMissingRowFailsOfKindRowGone) {
  TempDir dir;
  for (const char* words : {"No such offload.", "This offload isn't in the history.", ""}) {
    auto none = mk::change_history_row(dir.str(), "1-00000001", [](HistoryRow& r) { r.files = 7; }, words);
    ASSERT_FALSE(none) << words;
    EXPECT_TRUE(none.error().is(mk::Kind::rowGone)) << words;
    EXPECT_EQ(none.error().words(), words);
  }
  ASSERT_TRUE(mk::update_history(dir.str(), make_row("2-00000002")));
  auto other = mk::change_history_row(dir.str(), "1-00000001", [](HistoryRow& r) { r.files = 7; }, "gone");
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().is(mk::Kind::rowGone));
  auto there = mk::change_history_row(dir.str(), "2-00000002", [](HistoryRow& r) { r.files = 7; }, "gone");
  ASSERT_TRUE(there) << there.error();
  EXPECT_EQ(there->files, 7u);
  EXPECT_EQ(ids_of(mk::load_history(dir.str())), std::vector<std::string>{"2-00000002"});
}

TEST(HistoryIndex, RowsOfDeadRunsReadAsStoppedWithoutRewritingTheFile) {
  TempDir dir;
  HistoryRow dead = make_row("1-00000001", HistoryStatus::running);
  HistoryRow dead_with_error = make_row("2-00000002", HistoryStatus::running);
  dead_with_error.error = "The card was pulled.";
  HistoryRow live = make_row("3-00000003", HistoryStatus::running);
  HistoryRow done = make_row("4-00000004");
  for (auto* r : {&dead, &dead_with_error, &live, &done}) ASSERT_TRUE(mk::update_history(dir.str(), *r));
  const std::string before = read_file(dir / "index.json");

  mk::set_live_offload_source({[] { return std::optional<std::vector<std::string>>({"3-00000003"}); }});
  auto rows = mk::load_history(dir.str());
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].status, HistoryStatus::stopped);
  EXPECT_EQ(rows[0].error, std::optional<std::string>(mk::kResumableNote));
  EXPECT_EQ(rows[1].status, HistoryStatus::stopped);
  EXPECT_EQ(rows[1].error, std::optional<std::string>("The card was pulled."));
  EXPECT_EQ(rows[2], live);
  EXPECT_EQ(rows[3], done);
  EXPECT_EQ(read_file(dir / "index.json"), before);

  // A registry whose lock is unusable counts no offload as live.
  mk::set_live_offload_source({[] { return std::optional<std::vector<std::string>>(); }});
  EXPECT_EQ(mk::load_history(dir.str())[2].status, HistoryStatus::stopped);
  mk::set_live_offload_source({});
}

// One row that doesn't read must not empty the history, and the next store must not erase it.
TEST(HistoryIndex, DamagedIndexKeepsGoodRowsAndIsSetAsideOnStore) {
  TempDir dir;
  const std::string good1 = R"({"id":"1-00000001","started":"s","status":"done","source":"/c","volumeName":"",)"
                            R"("fingerprint":"","rollPath":"R","dests":[],"files":1,"bytes":2})";
  const std::string good2 = R"({"id":"2-00000002","started":"s","status":"done","source":"/c","volumeName":"",)"
                            R"("fingerprint":"","rollPath":"R","dests":[],"files":1,"bytes":2})";
  const std::vector<std::string> damaged_files = {
      "[" + good1 + R"(,{"id":"x","status":"paused"},)" + good2 + "]",          // a row that doesn't read
      "[" + good1 + R"(,{"id":"x","id":"y"},)" + good2 + "]",                    // a key twice in one row
      "[" + good1 + "," + good2 + "] trailing",                                  // text after the list
      "\xEF\xBB\xBF[" + good1 + "," + good2 + "]",                               // a byte-order mark
      "[" + good1 + "," + good2 + R"(,{"id":"3-0000)",                          // torn at the end
  };
  for (const std::string& text : damaged_files) {
    SCOPED_TRACE(text);
    for (auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
    write_file(dir / "index.json", text);
    HistoryFile f = mk::read_history_file((dir / "index.json").string());
    EXPECT_EQ(f.state, HistoryFile::State::damaged);
    EXPECT_EQ(ids_of(f.rows), (std::vector<std::string>{"1-00000001", "2-00000002"}));
    EXPECT_EQ(ids_of(mk::load_history(dir.str())), (std::vector<std::string>{"1-00000001", "2-00000002"}));

    ASSERT_TRUE(mk::update_history(dir.str(), make_row("5-00000005")));
    EXPECT_EQ(ids_of(mk::load_history(dir.str())), (std::vector<std::string>{"1-00000001", "2-00000002", "5-00000005"}));
    auto names = names_in(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "index.json");
    EXPECT_TRUE(names[1].starts_with("index.json.damaged-")) << names[1];
    EXPECT_EQ(read_file(dir / names[1]), text);
    EXPECT_EQ(mk::read_history_file((dir / "index.json").string()).state, HistoryFile::State::whole);
  }
}

// The store after a damaged index fails to write its new index: the good rows must still be
// there for the next store, not only in a file set aside.
TEST(HistoryIndex, AFailedWriteAfterADamagedIndexLosesNoRow) {
  TempDir dir;
  const std::string good = R"({"id":"1-00000001","started":"s","status":"done","source":"/c","volumeName":"",)"
                           R"("fingerprint":"","rollPath":"R","dests":[],"files":1,"bytes":2})";
  const std::string good2 = R"({"id":"2-00000002","started":"s","status":"done","source":"/c","volumeName":"",)"
                            R"("fingerprint":"","rollPath":"R","dests":[],"files":1,"bytes":2})";
  const std::string damaged = "[" + good + R"(,{"id":"x","status":"paused"},)" + good2 + "]";
  write_file(dir / "index.json", damaged);
  mk::detail::set_rename_for_tests([](const char* from, const char* to) {
    if (std::string_view(to).ends_with("/index.json")) return EIO;
    return ::rename(from, to) == 0 ? 0 : errno;
  });
  EXPECT_FALSE(mk::update_history(dir.str(), make_row("5-00000005")));
  mk::detail::set_rename_for_tests(nullptr);
  EXPECT_EQ(ids_of(mk::load_history(dir.str())), (std::vector<std::string>{"1-00000001", "2-00000002"}));

  ASSERT_TRUE(mk::update_history(dir.str(), make_row("6-00000006")));
  EXPECT_EQ(ids_of(mk::load_history(dir.str())), (std::vector<std::string>{"1-00000001", "2-00000002", "6-00000006"}));
  for (const std::string& name : names_in(dir.path()))
    if (name != "index.json") {
      EXPECT_EQ(read_file(dir / name), damaged) << name;
    }
}

TEST(HistoryIndex, NotAListReadsEmptyAndIsKeptAside) {
  TempDir dir;
  write_file(dir / "index.json", R"({"rows":[]})");
  EXPECT_TRUE(mk::load_history(dir.str()).empty());
  ASSERT_TRUE(mk::update_history(dir.str(), make_row("5-00000005")));
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

TEST(HistoryIndex, IndexTheSystemWontReadIsLeftAloneAndTheStoreFails) {
  TempDir dir;
  fs::create_directory(dir / "index.json");
  EXPECT_TRUE(mk::load_history(dir.str()).empty());
  auto r = mk::update_history(dir.str(), make_row("5-00000005"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't read the offload history " + (dir / "index.json").string() + ": it is not a regular file");
  EXPECT_TRUE(fs::is_directory(dir / "index.json"));
}

TEST(HistoryIndex, SaveFailureLeavesOldFileAndNamesIt) {
  TempDir dir;
  write_file(dir / "blocker", "x");
  auto r = mk::update_history((dir / "blocker/offloads").string(), make_row("5-00000005"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Couldn't create " + (dir / "blocker/offloads").string() + ": ")) << r.error();
}

TEST(HistoryIndex, FailedHolderMakesHistoryBusyForGoodButReadsGoOn) {
  TempDir dir;
  ASSERT_TRUE(mk::update_history(dir.str(), make_row("1-00000001")));
  // The mark lasts for the life of the process, so it is set in a child of its own.
  EXPECT_EXIT(
      {
        try {
          auto held = mk::history_lock().lock();
          throw std::runtime_error("died while holding the lock");
        } catch (const std::runtime_error&) {
        }
        for (int i = 0; i < 2; ++i) {
          auto r = mk::update_history(dir.str(), make_row("2-00000002"));
          if (r || r.error() != "Offload history is busy") std::_Exit(1);
        }
        std::_Exit(mk::load_history(dir.str()).size() == 1 ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(ids_of(mk::load_history(dir.str())), std::vector<std::string>{"1-00000001"});
}

TEST(HistoryIndex, ConcurrentUpsertsLoseNoRow) {
  // 1,600 stores each flush to the device; on a memory file system that costs nothing, and
  // what is tested here is the locking, not the device.
  if (fs::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
  TempDir dir;
  constexpr int kThreads = 8, kPerThread = 200, kIdsPerThread = 5;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          HistoryRow r = make_row(fmt::format("{:x}-{:08x}", t + 1, i % kIdsPerThread));
          r.files = static_cast<std::uint64_t>(i);
          ASSERT_TRUE(mk::update_history(dir.str(), r));
        }
      });
  }
  auto rows = mk::load_history(dir.str());
  ASSERT_EQ(rows.size(), static_cast<size_t>(kThreads * kIdsPerThread));
  for (const HistoryRow& r : rows) {
    int k = std::stoi(r.id.substr(r.id.find('-') + 1), nullptr, 16);
    EXPECT_EQ(r.files, static_cast<std::uint64_t>(kPerThread - kIdsPerThread + k)) << r.id;  // its last store
  }
}

// Two programs storing rows into one history at once: each store reads the index, adds its
// row and writes the whole index again, so without a lock between the programs one's write
// replaced the other's and rows were lost.
TEST(HistoryIndex, TwoProgramsStoringAtOnceLoseNoRow) {
  TempDir dir;
  constexpr int kRows = 120;
  std::vector<std::unique_ptr<mk::test::Child>> children;
  for (const char* prefix : {"2", "3"})
    children.push_back(std::make_unique<mk::test::Child>(
        std::vector<std::string>{HISTORY_UPSERT_CHILD, dir.str(), prefix, std::to_string(kRows)}));
  for (auto& child : children) EXPECT_EQ(child->wait(std::chrono::seconds(120)), 0);
  HistoryFile f = mk::read_history_file((dir / "index.json").string());
  ASSERT_EQ(f.state, HistoryFile::State::whole) << f.problem;
  std::set<std::string> ids;
  for (const HistoryRow& r : f.rows) ids.insert(r.id);
  EXPECT_EQ(ids.size(), 2u * kRows) << "rows lost between the two programs";
  for (const char* prefix : {"2", "3"})
    for (int k = 0; k < kRows; ++k) EXPECT_TRUE(ids.contains(fmt::format("{}-{:08x}", prefix, k))) << prefix << " " << k;
}

// A store killed at any moment leaves the old or the new whole index.
TEST(HistoryIndex, SurvivesSigkillDuringUpserts) {
  TempDir dir;
  std::mt19937 rng(7);
  for (int round = 0; round < 12; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(HISTORY_UPSERT_CHILD, HISTORY_UPSERT_CHILD, dir.str().c_str(), nullptr);
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 60));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
    HistoryFile f = mk::read_history_file((dir / "index.json").string());
    if (f.state == HistoryFile::State::missing) continue;
    ASSERT_EQ(f.state, HistoryFile::State::whole) << f.problem;
    // The child stores ids 0..n in order, each once per pass: the file holds a prefix of them.
    for (size_t k = 0; k < f.rows.size(); ++k) EXPECT_EQ(f.rows[k].id, fmt::format("1-{:08x}", k));
  }
}

TEST(Timestamps, ParseTable) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-02T00:00:00Z", 86400},
      {"2024-02-29T12:30:45Z", 1709209845},
      {"2024-02-29T12:30:45.250Z", 1709209845},
      {"2024-02-29T12:30Z", 1709209800},
      {"2024-02-29T12:30:45ZZ", 1709209845},
      {"2024-02-29-extra T12:30:45", 1709209845},  // a fourth date piece is ignored
      {"+2024-02-29T12:30:45", 1709209845},
      {"2024-13-01T00:00:00Z", 1735689600},  // month 13 goes into the formula as it is
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2024-02-29", std::nullopt},
      {"2024-02T12:30:45Z", std::nullopt},
      {"2024-02-29T12Z", std::nullopt},
      {"2024--29T12:30:45Z", std::nullopt},
      {"2024-02-29T-:30", std::nullopt},
      {"99999999999999999999-01-01T00:00:00Z", std::nullopt},
      {"9223372036854775807-01-01T00:00:00Z", std::nullopt},
  };
  for (auto& [text, want] : cases) EXPECT_EQ(mk::parse_utc_timestamp(text), want) << text;
}

TEST(VolumeRoot, TextRule) {
  for (const char* yes : {"E:\\", "E:", "E:\\\\", "/Volumes/CARD", "/Volumes/CARD/"}) EXPECT_TRUE(mk::is_volume_root_text(yes)) << yes;
  for (const char* no : {"E:\\DCIM", "/Volumes/CARD/DCIM", "/Volumes/", "", "///", "\\\\", "E"})
    EXPECT_FALSE(mk::is_volume_root_text(no)) << no;
}

TEST(VolumeRoot, MountPointsOfThisComputer) {
  TempDir dir;
  auto mount = mk::mount_point_of(dir.str());
  ASSERT_TRUE(mount);
  if (*mount != "/") {
    EXPECT_TRUE(mk::is_whole_volume_source(*mount));
    EXPECT_TRUE(mk::is_whole_volume_source(*mount + "/"));
  }
  EXPECT_FALSE(mk::is_whole_volume_source(dir.str()));
  EXPECT_FALSE(mk::is_whole_volume_source((dir / "missing").string()));
  EXPECT_TRUE(mk::is_whole_volume_source("/proc"));
  EXPECT_FALSE(mk::is_whole_volume_source(""));
  EXPECT_FALSE(mk::is_whole_volume_source("/"));
}

TEST(HistoryCommand, AnswersRowsInFileOrderOrEmptyList) {
  mk::test::TempHome home;
  mk::test::TestHost host;
  auto empty = host.call("offload_history");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, json::array());

  const std::string folder = (home.app_data() / "offloads").string();
  ASSERT_TRUE(mk::update_history(folder, make_row("2-00000002")));
  ASSERT_TRUE(mk::update_history(folder, make_row("1-00000001", HistoryStatus::running)));
  auto rows = host.call("offload_history");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0]["id"], "2-00000002");
  EXPECT_EQ((*rows)[1]["status"], "stopped");
  EXPECT_EQ((*rows)[1]["error"], mk::kResumableNote);
  EXPECT_EQ((*rows)[1].size(), 21u);
}

// The store writes rows without building a JSON tree; its text must be what the JSON
// library writes for the same rows, escapes and all.
TEST(HistoryIndex, FileTextMatchesTheJsonLibrary) {
  HistoryRow plain = make_row("1-00000001");
  HistoryRow odd = make_row("2-00000002", HistoryStatus::failed);
  odd.source = std::string("/media/\"quoted\"\\back\x01\x1f\b\f\n\r\t\x7f/é/日本/🎬", 43);
  odd.finished = "2024-03-01T00:00:00Z";
  odd.volumeSerial = "vol:abc";
  odd.files = UINT64_MAX;
  odd.safe = odd.acknowledged = true;
  odd.cardLabel = "";
  odd.evidence = mk::CardEvidence{.cameraModel = "A\"B", .lastClip = "2024-02-29T10:00:00Z"};
  odd.notSafeBecause = {"one", ""};
  odd.error = "It <broke> & stopped.";
  odd.dests.clear();
  HistoryRow empty_evidence = make_row("3-00000003");
  empty_evidence.evidence = mk::CardEvidence{};
  const std::vector<HistoryRow> rows = {plain, odd, empty_evidence};

  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (auto& r : rows) {
    nlohmann::ordered_json j;
    to_json(j, r);
    list.push_back(j);
  }
  auto text = mk::history_file_text(rows);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, list.dump(2));
  // The history answer is the same rows in the page's compact form, also written directly.
  EXPECT_EQ(mk::history_answer_text(mk::HistoryRows(rows)), list.dump());
  EXPECT_EQ(mk::history_answer_text(mk::HistoryRows()), "[]");

  HistoryRow bad = plain;
  bad.source = "/media/\xff\xfe";
  auto refused = mk::history_file_text({bad});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(mk::history_answer_text(mk::HistoryRows({bad})), std::nullopt);
}

TEST(HistoryIndex, ListSyntaxFaultsAreDamageNotLoss) {
  const std::string row = R"({"id":"1-00000001","started":"s","status":"done","source":"/c","volumeName":"",)"
                          R"("fingerprint":"","rollPath":"R]\"[,","dests":["a,b"],"files":1,"bytes":2})";
  struct Case {
    std::string text;
    size_t rows;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"[]", 0, true},
      {" \n[ ]\r\n\t", 0, true},
      {"[" + row + "]", 1, true},
      {"[\n" + row + " ,\n " + row + "\n]\n", 2, true},
      {"[" + row + ",]", 1, false},
      {"[," + row + "]", 1, false},
      {"[" + row + ",," + row + "]", 2, false},
      {"[" + row + " " + row + "]", 2, false},
      {"[" + row + "] x", 1, false},
      {"[" + row + "][]", 1, false},
      {"[" + row, 1, false},
      {"[" + row + ",", 1, false},
      {"[" + row.substr(0, 30), 0, false},
      {"", 0, false},
      {"null", 0, false},
      {"[1, \"x\", null]", 0, false},
      // A stray closing brace where a row should start once made the reader loop for ever.
      {"[" + row + ", } ," + row + "]", 2, false},
      {"[}]", 0, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "index.json", c.text);
    HistoryFile f = mk::read_history_file((dir / "index.json").string());
    EXPECT_EQ(f.rows.size(), c.rows) << c.text;
    EXPECT_EQ(f.state == HistoryFile::State::whole, c.whole) << c.text << " : " << f.problem;
  }
}

TEST(HistoryIndex, RowsForTheCardLogPairLiveOffloadsWithTheirProgress) {
  TempDir dir;
  for (const char* id : {"1-00000001", "2-00000002", "3-00000003"})
    ASSERT_TRUE(mk::update_history(dir.str(), make_row(id, HistoryStatus::running)));
  mk::EngineProgress copying;
  copying.phase = "copying";
  copying.doneFiles = 2;
  mk::LiveOffloadSource source;
  source.ids = [] { return std::optional<std::vector<std::string>>({"3-00000003", "9-00000009", "1-00000001"}); };
  source.progress = [copying] {
    using List = std::vector<std::pair<std::string, std::optional<mk::EngineProgress>>>;
    return std::optional<List>(List{{"3-00000003", copying}, {"9-00000009", std::nullopt}, {"1-00000001", std::nullopt}});
  };
  mk::set_live_offload_source(source);
  auto pairs = mk::history_rows_for_cards(dir.str());
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first.id, "3-00000003");
  EXPECT_EQ(pairs[0].first.status, HistoryStatus::running);
  EXPECT_EQ(pairs[0].second, std::optional<mk::EngineProgress>(copying));
  EXPECT_EQ(pairs[1].first.id, "1-00000001");
  EXPECT_FALSE(pairs[1].second);
  mk::set_live_offload_source({});
  EXPECT_TRUE(mk::history_rows_for_cards(dir.str()).empty());
}

// Rows are remembered between reads by their exact text: a row changed on disk by anyone
// must read as changed, however little changed.
TEST(HistoryIndex, RememberedRowsNeverHideAChangeOnDisk) {
  TempDir dir;
  ASSERT_TRUE(mk::update_history(dir.str(), make_row("1-00000001")));
  ASSERT_TRUE(mk::update_history(dir.str(), make_row("2-00000002")));
  EXPECT_EQ(mk::load_history(dir.str())[1].files, 3u);
  std::string text = read_file(dir / "index.json");
  size_t second = text.find("\"files\": 3", text.find("2-00000002"));
  text.replace(second, 10, "\"files\": 4");
  write_file(dir / "index.json", text);
  auto rows = mk::load_history(dir.str());
  EXPECT_EQ(rows[0].files, 3u);
  EXPECT_EQ(rows[1].files, 4u);
  // A row written in another layout reads the same and is stored back in the usual one.
  write_file(dir / "index.json", "[" + std::string(kMinimalRow) + "]");
  ASSERT_EQ(mk::load_history(dir.str()).size(), 1u);
  ASSERT_TRUE(mk::update_history(dir.str(), make_row("2-00000002")));
  auto again = mk::history_file_text(mk::load_history(dir.str()).copies());
  ASSERT_TRUE(again);
  EXPECT_EQ(read_file(dir / "index.json"), *again);
}

namespace {

// A row that uses every kind of value the history holds.
HistoryRow full_row(const std::string& id) {
  HistoryRow r = make_row(id, HistoryStatus::failed);
  r.finished = "2024-03-01T00:00:00Z";
  r.volumeSerial = "vol:abc";
  r.files = UINT64_MAX;
  r.verifiedEverywhere = 0;
  r.safe = true;
  r.cardLabel = "A";
  r.evidence = mk::CardEvidence{.cameraModel = "A\"B", .person = "Zoë"};
  r.notSafeBecause = {"one", ""};
  r.error = "It <broke> & stopped.";
  r.reports = {"/r/x.html"};
  return r;
}

std::string text_of(const std::vector<HistoryRow>& rows) {
  auto text = mk::history_file_text(rows);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

}  // namespace

// Rows written by the store read back as they were, whatever their strings hold, and a
// later store writes them back byte for byte.
TEST(HistoryIndex, WrittenRowsReadBackExactly) {
  HistoryRow controls = make_row("2-00000002");
  for (int c = 0; c < 0x20; ++c) controls.source += static_cast<char>(c);
  controls.source += "\x7f\"\\/é日本🎬";
  HistoryRow empty_evidence = make_row("3-00000003");
  empty_evidence.evidence = mk::CardEvidence{};
  HistoryRow last_only = make_row("4-00000004");
  last_only.evidence = mk::CardEvidence{.person = "p"};
  const std::vector<HistoryRow> rows = {full_row("1-00000001"), controls, empty_evidence, last_only, make_row("5-00000005")};
  TempDir dir;
  write_file(dir / "index.json", text_of(rows));
  HistoryFile f = mk::read_history_file((dir / "index.json").string());
  EXPECT_EQ(f.state, HistoryFile::State::whole) << f.problem;
  EXPECT_EQ(f.rows, rows);
  HistoryRow added = make_row("6-00000006");
  ASSERT_TRUE(mk::update_history(dir.str(), added));
  std::vector<HistoryRow> all = rows;
  all.push_back(added);
  EXPECT_EQ(read_file(dir / "index.json"), text_of(all));
}

// A row in any other layout (written by hand, by another program or by an older writer)
// reads as the strict reader reads it, and the next store writes it in the usual layout.
TEST(HistoryIndex, OtherLayoutsReadAsTheStrictReaderReads) {
  HistoryRow base = full_row("1-00000001");
  base.source = std::string("/media/A\x01é", 11);
  nlohmann::ordered_json j;
  to_json(j, base);
  // The row as the store writes it inside the list; changed a little, it is another layout.
  const std::string usual = text_of({base});
  const std::string pretty = usual.substr(4, usual.size() - 6);
  auto replaced = [](std::string s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  nlohmann::ordered_json reversed = nlohmann::ordered_json::object();
  for (auto it = j.rbegin(); it != j.rend(); ++it) reversed[it.key()] = it.value();
  std::string crlf;
  for (char c : j.dump(2)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::vector<std::string> layouts = {
      j.dump(),
      j.dump(2),
      j.dump(4),
      reversed.dump(2),
      crlf,
      replaced(pretty, "\"/media/A", "\"\\/medi\\u0061/A"),
      replaced(pretty, "\\u0001", "\\u0001\\u001F"),
      replaced(pretty, "é", "\\u00e9"),
      replaced(pretty, "Zoë", "Zo\\u00EB\\ud83c\\udfac"),
      replaced(pretty, "\"files\": 18446744073709551615", "\"files\" :18446744073709551615"),
      replaced(pretty, "\n    \"bytes\"", "\n     \"bytes\""),
      replaced(pretty, "\"evidence\": {", "\"evidence\":{"),
      replaced(pretty, "\"safe\": true", "\"safe\": true, \"later\": {\"k\": [1, 2.5]}"),
      replaced(pretty, "\"cameraModel\": \"A\\\"B\",\n      \"person\": \"Zoë\"",
               "\"person\": \"Zoë\", \"cameraModel\": \"A\\\"B\""),
      kMinimalRow,
  };
  for (const std::string& text : layouts) {
    auto strict = mk::strict::from_text<HistoryRow>(text);
    ASSERT_TRUE(strict) << strict.error() << "\n" << text;
    TempDir dir;
    write_file(dir / "index.json", "[" + text + "]");
    HistoryFile f = mk::read_history_file((dir / "index.json").string());
    EXPECT_EQ(f.state, HistoryFile::State::whole) << f.problem;
    ASSERT_EQ(f.rows.size(), 1u) << text;
    EXPECT_EQ(f.rows[0], *strict) << text;
    ASSERT_TRUE(mk::update_history(dir.str(), make_row("2-00000002")));
    EXPECT_EQ(read_file(dir / "index.json"), text_of({*strict, make_row("2-00000002")})) << text;
  }
  // In the usual layout but not JSON: refused like any damaged row.
  for (const std::string& bad : {replaced(pretty, "\"files\": 18446744073709551615", "\"files\": 018446744073709551615"),
                                 replaced(pretty, "\\u0001", "\x01"), replaced(pretty, "\"files\": 18446744073709551615",
                                                                                  "\"files\": 18446744073709551616")}) {
    TempDir dir;
    write_file(dir / "index.json", "[\n  " + bad + ",\n" + text_of({make_row("2-00000002")}).substr(2));
    HistoryFile f = mk::read_history_file((dir / "index.json").string());
    EXPECT_EQ(f.state, HistoryFile::State::damaged) << bad;
    EXPECT_EQ(ids_of(f.rows), std::vector<std::string>{"2-00000002"}) << bad;
  }
}

// A store changes one row and keeps every other one as it stood, wherever the changed row
// lies and whatever the layout of the list around the rows.
TEST(HistoryIndex, StoresRewriteTheListInTheUsualLayout) {
  const std::vector<HistoryRow> rows = {make_row("1-00000001"), full_row("2-00000002"), make_row("3-00000003")};
  std::string compact = "[";
  for (size_t k = 0; k < rows.size(); ++k) {
    nlohmann::ordered_json j;
    to_json(j, rows[k]);
    compact += (k ? "," : "") + j.dump();
  }
  compact += "]";
  std::string usual = text_of(rows);
  const std::vector<std::string> lists = {usual, compact, " \n" + usual + "\n\n", "[ " + usual.substr(1),
                                          "[\n" + usual.substr(1)};
  for (const std::string& list : lists) {
    for (size_t target = 0; target <= rows.size(); ++target) {
      TempDir dir;
      write_file(dir / "index.json", list);
      std::vector<HistoryRow> expected = rows;
      HistoryRow changed = make_row(target < rows.size() ? rows[target].id : "4-00000004");
      changed.files = 77;
      if (target < rows.size()) expected[target] = changed;
      else expected.push_back(changed);
      ASSERT_TRUE(mk::update_history(dir.str(), changed));
      EXPECT_EQ(read_file(dir / "index.json"), text_of(expected)) << list << "\nrow " << target;
    }
  }
}

// Rows handed out stay good after later reads have replaced everything the reader
// remembered (rows of a large read share one block of memory).
TEST(HistoryIndex, RowsHandedOutOutliveLaterReads) {
  TempDir dir;
  std::vector<HistoryRow> first, second;
  for (int k = 0; k < 600; ++k) {
    first.push_back(full_row(fmt::format("{:x}-{:08x}", 100 + k, k)));
    second.push_back(make_row(fmt::format("{:x}-{:08x}", 5000 + k, k)));
  }
  write_file(dir / "index.json", text_of(first));
  mk::HistoryRows kept = mk::load_history(dir.str());
  const HistoryRow& one = kept[599];
  write_file(dir / "index.json", text_of(second));
  EXPECT_EQ(mk::load_history(dir.str()).copies(), second);
  write_file(dir / "index.json", "[]");
  EXPECT_TRUE(mk::load_history(dir.str()).empty());
  EXPECT_EQ(kept.copies(), first);
  EXPECT_EQ(one, first[599]);
  std::vector<HistoryRow> backwards(kept.rbegin(), kept.rend());
  EXPECT_EQ(backwards.front(), first.back());
}

// What the index reader must refuse in one row, each beside a good row: the bad row costs
// that row only, and the rows the reader takes are exactly the strict reader's. (Text after
// a row is a fault of the list: ListSyntaxFaultsAreDamageNotLoss.)
TEST(HistoryIndex, RowRefusalsCostThatRowOnly) {
  const std::string good = text_of({make_row("2-00000002")});
  const std::string good_row = good.substr(4, good.size() - 6);  // "{" … "}" without the list
  auto replaced = [](std::string s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  struct Case {
    const char* what;
    std::string row;
  };
  const std::vector<Case> cases = {
      {"a key twice", with_key("files", "1")},
      {"a key twice, the later one null", with_key("finished", "\"x\",\"finished\":null")},
      {"an evidence key twice", with_key("evidence", R"({"person":"a","person":"b"})")},
      {"a fraction", replaced(kMinimalRow, "\"files\":0", "\"files\":1.0")},
      {"an exponent", replaced(kMinimalRow, "\"files\":0", "\"files\":1e3")},
      {"2^64", replaced(kMinimalRow, "\"bytes\":0", "\"bytes\":18446744073709551616")},
      {"a negative count", replaced(kMinimalRow, "\"bytes\":0", "\"bytes\":-1")},
      {"a leading zero", replaced(kMinimalRow, "\"bytes\":0", "\"bytes\":00")},
      {"invalid UTF-8 in a string", replaced(kMinimalRow, "\"/c\"", "\"/c\xff\"")},
      {"an overlong form in a string", replaced(kMinimalRow, "\"/c\"", "\"/c\xc0\xaf\"")},
      {"a lone surrogate escape", replaced(kMinimalRow, "\"/c\"", "\"/c\\ud800\"")},
      {"a bare control character", replaced(kMinimalRow, "\"/c\"", "\"/c\x01\"")},
      {"a row that is a string", "\"row\""},
      {"a row that is a number", "7"},
      {"a row that is null", "null"},
      {"a row that is a list of too few values", R"(["65e0-0000000a","s"])"},
      {"an unknown status", replaced(kMinimalRow, "\"done\"", "\"paused\"")},
      {"a required key missing", replaced(kMinimalRow, ",\"rollPath\":\"R\"", "")},
      {"null for a required key", replaced(kMinimalRow, "\"source\":\"/c\"", "\"source\":null")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(mk::strict::from_text<HistoryRow>(c.row)) << c.row;
    for (bool bad_first : {true, false}) {
      TempDir dir;
      write_file(dir / "index.json",
                 bad_first ? "[\n  " + c.row + ",\n  " + good_row + "\n]" : "[\n  " + good_row + ",\n  " + c.row + "\n]");
      HistoryFile f = mk::read_history_file((dir / "index.json").string());
      EXPECT_EQ(f.state, HistoryFile::State::damaged) << c.row;
      EXPECT_EQ(f.rows, std::vector<HistoryRow>{make_row("2-00000002")}) << c.row;
    }
  }
  // Forms the strict reader takes that are no plain row object read as it reads them.
  const std::vector<std::string> taken = {
      replaced(kMinimalRow, "\"done\"", R"({"done":null})"),
      replaced(kMinimalRow, "\"id\"", R"("i\u0064")"),
      with_key("later", R"({"deep":[1,null,{"x":"\u00e9"}]})"),
      with_key("evidence", R"({"person":null,"cameraMake":"A"})"),
  };
  for (const std::string& text : taken) {
    auto strict = mk::strict::from_text<HistoryRow>(text);
    ASSERT_TRUE(strict) << strict.error() << "\n" << text;
    TempDir dir;
    write_file(dir / "index.json", "[" + text + "," + good_row + "]");
    HistoryFile f = mk::read_history_file((dir / "index.json").string());
    EXPECT_EQ(f.state, HistoryFile::State::whole) << f.problem << "\n" << text;
    EXPECT_EQ(f.rows, (std::vector<HistoryRow>{*strict, make_row("2-00000002")})) << text;
  }
}

// Rows are read one after another into the same memory: a row must keep nothing of the row
// before it, whichever of its keys it leaves out or holds fewer values in.
TEST(HistoryIndex, EachRowReadsAsIfAlone) {
  HistoryRow many = full_row("1-00000001");
  many.dests = {"/a", "/b", "/c"};
  many.evidence = mk::CardEvidence{.cameraMake = "M", .cameraModel = "N", .cameraSerial = "S", .person = "P"};
  many.speedSummary = {"x", "y"};
  many.verifiedEverywhere = 5;
  many.acknowledged = true;
  nlohmann::ordered_json j;
  to_json(j, many);
  HistoryRow fewer = many;
  fewer.id = "3-00000003";
  fewer.dests = {"/z"};
  fewer.evidence = mk::CardEvidence{.cameraSerial = "T"};
  fewer.notSafeBecause.clear();
  const std::vector<std::string> texts = {
      j.dump(), with_key("id", "1") /* refused */, kMinimalRow, j.dump(), text_of({fewer}).substr(4, text_of({fewer}).size() - 6),
      j.dump(), with_key("evidence", R"({"person":"Q"})"),
  };
  std::string list = "[";
  std::vector<HistoryRow> expected;
  for (const std::string& t : texts) {
    list += (list.size() > 1 ? "," : "") + t;
    if (auto row = mk::strict::from_text<HistoryRow>(t)) expected.push_back(*row);
  }
  ASSERT_EQ(expected.size(), texts.size() - 1);
  TempDir dir;
  write_file(dir / "index.json", list + "]");
  HistoryFile f = mk::read_history_file((dir / "index.json").string());
  EXPECT_EQ(f.bad_rows, 1u);
  EXPECT_EQ(f.rows, expected);
  // A store reads and writes the same rows one at a time.
  ASSERT_TRUE(mk::update_history(dir.str(), make_row("9-00000009")));
  expected.push_back(make_row("9-00000009"));
  EXPECT_EQ(read_file(dir / "index.json"), text_of(expected));
}

namespace {

// The clock the kept answer tells a file's age by, as a test sets it: a file is kept once it is
// two seconds old by that clock, so a test moves the clock on instead of sleeping.
class HistoryClock {
 public:
  HistoryClock() = default;
  HistoryClock(const HistoryClock&) = delete;
  HistoryClock& operator=(const HistoryClock&) = delete;
  ~HistoryClock() { mk::detail::set_history_clock_for_tests({}); }
  // The wall clock as it will read `by` from now.
  void ahead(std::chrono::nanoseconds by) {
    mk::detail::set_history_clock_for_tests([by] {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
             by.count();
    });
  }
  // Standing still at `ns` since 1970.
  void at(std::int64_t ns) {
    mk::detail::set_history_clock_for_tests([ns] { return ns; });
  }
};
// Past the two seconds a file takes to settle.
constexpr std::chrono::seconds kSettled{3};

std::int64_t ns_of(const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// Waits, a tick of the system's clock at most, until the coarse clock that stamps files has
// passed the times of `path`: a write made then carries other times, as one made seconds later
// would, where the test's clock alone moved on.
void past_the_times_of(const fs::path& path) {
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
  const std::int64_t last = std::max(ns_of(st.st_mtim), ns_of(st.st_ctim));
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (ns_of(now) > last) return;
    std::this_thread::yield();
  }
}

// The page's answer as the rows' JSON tree gives it, the plain way.
std::string tree_answer(const mk::HistoryRows& rows) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const HistoryRow& r : rows) {
    nlohmann::ordered_json j;
    to_json(j, r);
    list.push_back(std::move(j));
  }
  return "{\"ok\":" + list.dump() + "}";
}

void live_ids(std::vector<std::string> ids) {
  mk::set_live_offload_source({[ids] { return std::optional<std::vector<std::string>>(ids); }});
}

}  // namespace

// The answer one read made is sent again while the index is the same settled version (one
// version number), and never once it changed, however little, nor while it is fresh enough
// that a rewrite could carry the same times; a row still running whose offload stopped being
// live is answered stopped all the same, and the page's answer is the plain one byte for byte
// throughout.
TEST(HistoryIndex, KeptAnswerNeverOutlivesItsFileOrItsLiveOffloads) {
  mk::test::TempHome home;
  mk::test::TestHost host;
  HistoryClock clock;
  const std::string folder = (home.app_data() / "offloads").string();
  const fs::path index = fs::path(folder) / "index.json";
  auto version = [&] { return mk::load_history_answer(folder).version; };
  auto answered = [&] { return host.call_text("offload_history"); };
  live_ids({"2-00000002"});
  ASSERT_TRUE(mk::update_history(folder, make_row("1-00000001")));
  ASSERT_TRUE(mk::update_history(folder, make_row("2-00000002", HistoryStatus::running)));

  // Fresh from the store: read again at every call, nothing kept.
  EXPECT_EQ(version(), 0u);
  EXPECT_EQ(answered(), tree_answer(mk::load_history(folder)));

  clock.ahead(kSettled);
  const std::uint64_t first = version();
  EXPECT_NE(first, 0u);
  EXPECT_EQ(version(), first);
  const mk::HistoryRows running = mk::load_history(folder);
  EXPECT_EQ(running[1].status, HistoryStatus::running);
  EXPECT_EQ(answered(), tree_answer(running));
  EXPECT_EQ(answered(), tree_answer(running));
  EXPECT_EQ(version(), first);
  // The run ends without its row being stored: the same file now reads as stopped.
  live_ids({});
  const mk::HistoryRows stopped = mk::load_history(folder);
  EXPECT_EQ(stopped[1].status, HistoryStatus::stopped);
  EXPECT_EQ(stopped[1].error, std::optional<std::string>(mk::kResumableNote));
  EXPECT_EQ(answered(), tree_answer(stopped));
  EXPECT_NE(answered(), tree_answer(running));
  const std::uint64_t second = version();
  EXPECT_NE(second, first);
  live_ids({"2-00000002"});
  EXPECT_EQ(mk::load_history(folder)[1].status, HistoryStatus::running);
  EXPECT_EQ(answered(), tree_answer(running));
  EXPECT_NE(version(), second);

  // Rewritten in place, the same size: read anew.
  past_the_times_of(index);
  std::string text = read_file(index);
  const size_t at = text.find("\"files\": 3");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 10, "\"files\": 4");
  {
    std::ofstream out(index, std::ios::in | std::ios::out | std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  ASSERT_EQ(fs::file_size(index), text.size());
  EXPECT_EQ(mk::load_history(folder)[0].files, 4u);
  EXPECT_EQ(answered(), tree_answer(mk::load_history(folder)));
  // Replaced by another file, and gone.
  ASSERT_TRUE(mk::update_history(folder, make_row("3-00000003")));
  EXPECT_EQ(ids_of(mk::load_history(folder)), (std::vector<std::string>{"1-00000001", "2-00000002", "3-00000003"}));
  EXPECT_EQ(answered(), tree_answer(mk::load_history(folder)));
  fs::remove(index);
  EXPECT_TRUE(mk::load_history(folder).empty());
  EXPECT_EQ(answered(), "{\"ok\":[]}");
  mk::set_live_offload_source({});
}

// A rewrite in place that keeps the file's size and puts its modification time back (as a copy
// tool or a restore from a backup does) leaves only the change time to tell it apart: the kept
// answer must not outlive it, and the new version, changed just now, is not kept until it has
// settled, since a second such rewrite within one tick of the clock would carry the same times.
TEST(HistoryIndex, TheChangeTimeAloneTellsARewriteApart) {
  TempDir dir;
  HistoryClock clock;
  const fs::path index = dir / "index.json";
  ASSERT_TRUE(mk::update_history(dir.str(), make_row("1-00000001")));
  // Its modification time a minute back, as a restore leaves it: old by any clock.
  struct stat written{};
  ASSERT_EQ(::stat(index.c_str(), &written), 0);
  timespec old_times[2] = {written.st_atim, written.st_mtim};
  old_times[1].tv_sec -= 60;
  ASSERT_EQ(::utimensat(AT_FDCWD, index.c_str(), old_times, 0), 0);
  struct stat before{};
  ASSERT_EQ(::stat(index.c_str(), &before), 0);
  clock.ahead(kSettled);
  const mk::HistoryAnswer kept = mk::load_history_answer(dir.str());
  ASSERT_NE(kept.version, 0u);
  ASSERT_TRUE(kept.text);
  EXPECT_EQ(mk::load_history_answer(dir.str()).version, kept.version);

  past_the_times_of(index);
  std::string text = read_file(index);
  const size_t at = text.find("\"files\": 3");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 10, "\"files\": 7");
  {
    std::ofstream out(index, std::ios::in | std::ios::out | std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  ASSERT_EQ(::utimensat(AT_FDCWD, index.c_str(), old_times, 0), 0);
  struct stat after{};
  ASSERT_EQ(::stat(index.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  ASSERT_NE(ns_of(after.st_ctim), ns_of(before.st_ctim));
  // A second after the rewrite: its modification time long settled, its change time not.
  clock.at(ns_of(after.st_ctim) + 1'000'000'000);

  const mk::HistoryAnswer rewritten = mk::load_history_answer(dir.str());
  ASSERT_TRUE(rewritten.text);
  const std::string answer(rewritten.text->begin(), rewritten.text->end());
  EXPECT_NE(answer.find("\"files\":7"), std::string::npos) << "the kept answer outlived a rewrite";
  EXPECT_EQ(rewritten.version, 0u) << "a version changed just now was kept";
}

// The answer's strings are scanned eight bytes at a time for what needs an escape: a quote, a
// backslash or a control character at any place of a word, and bytes beside them that need none,
// come out as the JSON library writes them.
TEST(HistoryIndex, AnswerEscapesMatchTheLibraryAtEveryPlace) {
  const std::vector<std::string> marks = {"\"", "\\", std::string(1, '\x01'), "\x1f", "\n", "\x7f", " ", "!", "#", "[", "]", "é", "🎬"};
  std::vector<HistoryRow> rows;
  for (std::size_t length = 0; length <= 20; ++length)
    for (std::size_t at = 0; at <= length; ++at)
      for (const std::string& mark : marks) {
        HistoryRow r = make_row("1-00000001");
        r.source = std::string(at, 'a') + mark + std::string(length - at, '~');
        rows.push_back(std::move(r));
      }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const HistoryRow& r : rows) {
    nlohmann::ordered_json j;
    to_json(j, r);
    list.push_back(std::move(j));
  }
  EXPECT_EQ(mk::history_answer_text(mk::HistoryRows(rows)), list.dump());
  // A byte that isn't UTF-8 anywhere in any string still refuses the whole text.
  rows[rows.size() / 2].rollPath += "\xc3";
  EXPECT_EQ(mk::history_answer_text(mk::HistoryRows(rows)), std::nullopt);
}

// Calls that find nothing kept while one read of the history is under way wait for it and are
// answered from it: the program reads its history at start, and the page's first call must not
// read the same fifteen megabytes beside that read. The first read is held until every other
// call has been made (however long a loaded machine takes to start their threads) and then
// has had time to start a read of its own; only the first reads. A call that only began once
// the first read was done finds its answer kept and reads nothing either way, so none may.
TEST(HistoryIndex, CallsMeetingOneReadShareIt) {
  TempDir dir;
  std::vector<HistoryRow> rows;
  for (int k = 0; k < 300; ++k) rows.push_back(make_row(fmt::format("{:x}-{:08x}", 1700000000 + k, k)));
  write_file(dir / "index.json", text_of(rows));
  HistoryClock clock;
  clock.ahead(kSettled);  // settled, so a read is kept
  constexpr int kCalls = 6;
  std::vector<mk::HistoryAnswer> answers(kCalls);
  std::atomic<int> made = 0, reads = 0;
  std::mutex m;
  std::condition_variable cv;
  auto each_read = [&](const HistoryRow& row) {
    if (row.id != rows.front().id) return;
    std::unique_lock lock(m);
    ++reads;
    cv.notify_all();
    // The first read waits: the others are made meanwhile, and without the wait they read too.
    cv.wait_for(lock, std::chrono::seconds(120), [&] { return made == kCalls; });
    cv.wait_for(lock, std::chrono::seconds(2), [&] { return reads > 1; });
  };
  {
    std::vector<std::jthread> calls;
    for (int k = 0; k < kCalls; ++k)
      calls.emplace_back([&, k] {
        {
          std::lock_guard lock(m);
          ++made;
        }
        cv.notify_all();
        answers[k] = mk::load_history_answer(dir.str(), each_read);
      });
  }
  EXPECT_EQ(made, kCalls);
  EXPECT_EQ(reads, 1) << "calls meeting a read read the file again";
  ASSERT_TRUE(answers[0].text);
  EXPECT_NE(answers[0].version, 0u);
  EXPECT_EQ(answers[0].text->size(), tree_answer(mk::load_history(dir.str())).size() - 7);
  for (int k = 1; k < kCalls; ++k) {
    EXPECT_EQ(answers[k].version, answers[0].version) << "call " << k;
    EXPECT_EQ(answers[k].text, answers[0].text) << "call " << k;
  }
}

// An exit at any moment of the history's first read ends it: once asked to stop, no further row
// is read, nothing half read is kept, and a later call reads the whole history.
TEST(HistoryIndex, AReadAskedToStopEndsBetweenTwoRows) {
  TempDir dir;
  std::vector<HistoryRow> rows;
  for (int k = 0; k < 2000; ++k) rows.push_back(make_row(fmt::format("{:x}-{:08x}", 1700000000 + k, k)));
  write_file(dir / "index.json", text_of(rows));
  HistoryClock clock;
  clock.ahead(kSettled);
  for (std::size_t stop_at : {std::size_t(1), std::size_t(1000), rows.size()}) {
    std::stop_source stop;
    std::size_t seen = 0;
    const mk::HistoryAnswer stopped = mk::load_history_answer(
        dir.str(), [&](const HistoryRow&) { if (++seen == stop_at) stop.request_stop(); }, stop.get_token());
    EXPECT_EQ(seen, stop_at);
    EXPECT_TRUE(stopped.stopped || stop_at == rows.size()) << stop_at;
    EXPECT_EQ(stopped.text.has_value(), !stopped.stopped) << stop_at;
    if (!stopped.stopped) continue;
    std::size_t read_again = 0;
    const mk::HistoryAnswer whole = mk::load_history_answer(dir.str(), [&](const HistoryRow&) { ++read_again; });
    EXPECT_EQ(read_again, rows.size()) << "a stopped read was kept";
    ASSERT_TRUE(whole.text);
    EXPECT_EQ(whole.text->size(), tree_answer(mk::load_history(dir.str())).size() - 7);
    // Made anew at the next version: kept versions are per read.
    past_the_times_of(dir / "index.json");
    write_file(dir / "index.json", text_of(rows));
  }
  // Asked before it begins, it reads none of the file: the file is read a few megabytes at a
  // time, each piece after a look at the request, and split into rows the same way.
  {
    std::stop_source stop;
    stop.request_stop();
    mk::FileBytes bytes;
    std::size_t seen = 0;
    const mk::HistoryFile f = mk::read_history_rows(
        (dir / "index.json").string(), bytes, [&](HistoryRow&) { ++seen; }, {}, stop.get_token());
    EXPECT_TRUE(f.stopped);
    EXPECT_EQ(seen, 0u);
    EXPECT_TRUE(bytes.view().empty());
    EXPECT_FALSE(mk::read_file_bytes((dir / "index.json").string(), 0, stop.get_token()))
        << "the file was read after the stop";
  }
  // A call waiting for another's read gives up when asked to stop, and reads nothing.
  past_the_times_of(dir / "index.json");
  write_file(dir / "index.json", text_of(rows));
  std::mutex m;
  std::condition_variable cv;
  bool in_read = false, release = false;
  std::jthread holder([&] {
    (void)mk::load_history_answer(dir.str(), [&](const HistoryRow&) {
      std::unique_lock lock(m);
      in_read = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return in_read; });
  }
  std::stop_source stop;
  stop.request_stop();
  std::size_t waiter_rows = 0;
  const mk::HistoryAnswer gave_up = mk::load_history_answer(dir.str(), [&](const HistoryRow&) { ++waiter_rows; }, stop.get_token());
  EXPECT_TRUE(gave_up.stopped);
  EXPECT_EQ(waiter_rows, 0u);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
}

// The program's start-up read keeps the answer for the page's first call without reading the
// text back (no one is waiting for it); that call is answered from it, reading no row.
TEST(HistoryIndex, TheStartUpReadKeepsTheAnswerForTheFirstCall) {
  TempDir dir;
  std::vector<HistoryRow> rows;
  for (int k = 0; k < 50; ++k) rows.push_back(make_row(fmt::format("{:x}-{:08x}", 1700000000 + k, k)));
  write_file(dir / "index.json", text_of(rows));
  HistoryClock clock;
  clock.ahead(kSettled);
  std::size_t read = 0;
  const mk::HistoryAnswer kept = mk::keep_history_answer(dir.str(), [&](const HistoryRow&) { ++read; });
  EXPECT_EQ(read, rows.size());
  EXPECT_NE(kept.version, 0u);
  EXPECT_FALSE(kept.text);
  const mk::HistoryAnswer first = mk::load_history_answer(dir.str(), [&](const HistoryRow&) { ++read; });
  EXPECT_EQ(read, rows.size()) << "the first call read the history again";
  EXPECT_EQ(first.version, kept.version);
  ASSERT_TRUE(first.text);
  EXPECT_EQ(std::string(first.text->begin(), first.text->end()), mk::history_answer_text(mk::HistoryRows(rows)));
}

// Where the shell takes an answer in pieces, the history's answer goes out from its kept file a
// megabyte at a time, byte for byte the text answered whole, and nothing is answered beside it;
// a history with nothing kept to send (a text that isn't UTF-8) writes nothing and is answered
// as a tree, as it is without the stream.
TEST(HistoryCommand, TheAnswerGoesOutInPiecesFromItsKeptFile) {
  mk::test::TempHome home;
  mk::test::TestHost host;
  const std::string folder = (home.app_data() / "offloads").string();
  std::vector<HistoryRow> rows;
  for (int k = 0; k < 4000; ++k) {
    rows.push_back(make_row(fmt::format("{:x}-{:08x}", 1700000000 + k, k)));
    rows.back().source = fmt::format("/media/crew/A{:03}_C{:03} \"take\" {}", k % 1000, k % 7, std::string(200, 'x'));
  }
  fs::create_directories(folder);
  write_file(fs::path(folder) / "index.json", text_of(rows));
  HistoryClock clock;
  clock.ahead(kSettled);
  struct Pieces : mk::AnswerStream {
    std::vector<std::string> got;
    bool write(std::string_view piece) override {
      got.emplace_back(piece);
      return true;
    }
  };
  auto streamed = [&](Pieces& pieces) {
    mk::NullEventSink events;
    mk::CallContext ctx{events, "main", &pieces};
    return (*host.table().body("offload_history"))(mk::Args("offload_history", nlohmann::json::object()), ctx);
  };
  const std::string whole = *mk::history_answer_text(mk::HistoryRows(rows));
  ASSERT_GT(whole.size(), std::size_t(2) << 20);
  for (int call = 0; call < 2; ++call) {  // made by the first, sent from the kept file by both
    Pieces pieces;
    const auto answer = streamed(pieces);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    EXPECT_GT(pieces.got.size(), 2u);
    std::string joined;
    for (const std::string& p : pieces.got) {
      EXPECT_LE(p.size(), std::size_t(1) << 20);
      joined += p;
    }
    EXPECT_EQ(joined, whole) << "call " << call;
  }
  EXPECT_EQ("{\"ok\":" + whole + "}", host.call_text("offload_history"));

  // No cache folder to keep it in: a file stands in its place.
  const std::optional<fs::path> cache = mk::local_data_dir();
  ASSERT_TRUE(cache);
  fs::remove_all(*cache);
  write_file(*cache, "not a folder");
  rows.pop_back();
  write_file(fs::path(folder) / "index.json", text_of(rows));
  Pieces none;
  const auto tree = streamed(none);
  fs::remove(*cache);
  ASSERT_TRUE(tree);
  EXPECT_TRUE(none.got.empty());
  EXPECT_EQ(tree->size(), rows.size());
  EXPECT_EQ(mk::compact_json(*tree), whole.substr(0, whole.rfind(",{")) + "]");
}

// The earlier offloads' drives are offered to the page with each new version of the history,
// from the read that made it, without a look at the disk: a drive that isn't there is offered
// as well as one that is, and a call answered from the kept version offers nothing again.
TEST(HistoryCommand, EarlierDrivesAreOfferedWithEachVersion) {
  mk::test::TempHome home;
  mk::test::TestHost host;
  const std::string folder = (home.app_data() / "offloads").string();
  TempDir drives;
  const std::string a = (drives / "A").string(), b = (drives / "B").string(), c = (drives / "C").string();
  fs::create_directories(a);
  fs::create_directories(c);
  std::set<std::string> offered;
  host.services().chosen_folders.connect([&](const fs::path& p, const fs::path&) { offered.insert(p.string()); });
  HistoryRow first = make_row("1-00000001");
  first.dests = {a, b, a};
  ASSERT_TRUE(mk::update_history(folder, first));
  HistoryClock clock;
  clock.ahead(kSettled);
  ASSERT_TRUE(host.call("offload_history"));
  EXPECT_EQ(offered, (std::set<std::string>{a, b}));
  offered.clear();
  ASSERT_TRUE(host.call("offload_history"));
  EXPECT_TRUE(offered.empty());
  HistoryRow second = make_row("2-00000002");
  second.dests = {c};
  ASSERT_TRUE(mk::update_history(folder, second));
  ASSERT_TRUE(host.call("offload_history"));
  EXPECT_EQ(offered, (std::set<std::string>{a, b, c}));
  host.services().chosen_folders.connect({});
}
