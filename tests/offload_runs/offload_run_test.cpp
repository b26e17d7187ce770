// Offloads started, watched, cancelled and resumed through the commands, on real folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "common/strict_json.h"
#include "history/acknowledge.h"
#include "history/history_index.h"
#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "offload_runs/live_registry.h"
#include "offload_runs/offload_finish.h"
#include "offload_runs/offload_start.h"
#include "offload_runs/run_threads.h"
#include "platform/real_place.h"
#include "platform/volumes.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A card folder of `files` files of `size` bytes each in two clip folders.
void make_card(const fs::path& root, int files, std::size_t size) {
  for (int k = 0; k < files; ++k) {
    std::string bytes(size, static_cast<char>('a' + k % 26));
    bytes[0] = static_cast<char>(k);
    test::write_file(root / (k % 2 ? "CLIPS/B" : "CLIPS/A") / ("C" + std::to_string(k) + ".MOV"), bytes);
  }
}

class OffloadRun : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(wait_for_offload_threads(60s)); }

  json args(const fs::path& card, std::vector<fs::path> dests) {
    auto check = host.call("offload_check_card", {{"path", card.string()}});
    EXPECT_TRUE(check) << check.error();
    json a = {{"source", card.string()}, {"dests", json::array()}, {"rollPath", "Day 1/A001"},
              {"fingerprint", (*check)["identity"]["fingerprint"]}, {"algorithm", "xxh64"}, {"fullVerify", false}};
    for (const auto& d : dests) a["dests"].push_back(d.string());
    return a;
  }

  // The "offload-done" payloads of `id`.
  std::vector<json> done_of(const std::string& id) {
    std::vector<json> out;
    for (const auto& e : host.events().named("offload-done"))
      if (e.payload["id"] == id) out.push_back(e.payload);
    return out;
  }

  json wait_done(const std::string& id) {
    for (int k = 0; k < 1200 && done_of(id).empty(); ++k) std::this_thread::sleep_for(50ms);
    auto d = done_of(id);
    EXPECT_EQ(d.size(), 1u);
    return d.empty() ? json() : d[0];
  }

  OffloadDone finish_card(const std::string& name, int files, const std::function<void(const std::string&)>& at_report);

  test::TempHome home;
  test::TempDir card_dir, drives;
  test::TestHost host;
};

TEST_F(OffloadRun, CardToTwoDrives) {
  const fs::path card = card_dir / "A001";
  make_card(card, 40, 1 << 20);
  auto started_at = std::chrono::steady_clock::now();
  auto id = host.call("offload_start", {{"args", args(card, {drives / "master", drives / "backup"})}});
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(id->is_string());
  const std::string oid = *id;
  // Registered as live before the answer.
  auto live = host.call("offload_live");
  ASSERT_TRUE(live);
  json done = wait_done(oid);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count();
  ASSERT_TRUE(wait_for_offload_threads(60s));

  EXPECT_EQ(done["row"]["status"], "done");
  EXPECT_EQ(done["row"]["verifiedEverywhere"], 40);
  EXPECT_EQ(done["row"]["error"], nullptr);
  EXPECT_EQ(done["outcome"]["dests"].size(), 2u);
  EXPECT_FALSE(done["row"]["reports"].empty());
  int throttled = 0;
  for (const auto& e : host.events().named("offload-progress")) {
    EXPECT_EQ(e.payload["id"], oid);
    // The page receives the progress in the engine's order, not sorted.
    EXPECT_TRUE(e.text.starts_with(R"({"id":")" + oid + R"(","progress":{"phase":")")) << e.text;
    std::string phase = e.payload["progress"]["phase"];
    throttled += phase == "copying" || phase == "verifying";
  }
  EXPECT_LE(throttled, 1 + static_cast<int>(seconds * 4));
  // "offload-done" reaches the page as {id, row, outcome}, not sorted by name.
  for (const auto& e : host.events().named("offload-done")) {
    const auto sent = nlohmann::ordered_json::parse(e.text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : sent.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "row", "outcome"})) << e.text;
  }
  for (const char* d : {"master", "backup"}) {
    EXPECT_TRUE(test::read_file(drives / d / "CLIPS/B/C39.MOV") == test::read_file(card / "CLIPS/B/C39.MOV")) << d;
    ASSERT_TRUE(fs::is_directory(drives / d / "ascmhl")) << d;
    EXPECT_FALSE(fs::is_empty(drives / d / "ascmhl"));
    EXPECT_TRUE(fs::exists(drives / d / "Mavikord Offload" / ("offload-" + oid + ".html")));
  }
  auto folder = offloads_folder();
  ASSERT_TRUE(folder);
  for (const char* ext : {".card.json", ".plan.json", ".outcome.json", ".journal.jsonl"})
    EXPECT_TRUE(fs::exists(fs::path(*folder) / (oid + ext))) << ext;
  auto rows = load_history(*folder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, HistoryStatus::done);
  EXPECT_TRUE(rows[0].evidence.has_value());

  // Finished and listed until seen.
  live = host.call("offload_live");
  ASSERT_TRUE(live);
  EXPECT_TRUE((*live)["running"].empty());
  bool listed = false;
  for (const auto& f : (*live)["finished"]) listed |= f["id"] == oid;
  EXPECT_TRUE(listed);
  EXPECT_EQ(*host.call("offload_seen", {{"id", oid}}), nullptr);
  const json after = *host.call("offload_live");
  for (const auto& f : after["finished"]) EXPECT_NE(f["id"], oid);
  EXPECT_EQ(*host.call("offload_cancel", {{"id", oid}}), false);
}

TEST_F(OffloadRun, RefusalsBeforeAnythingIsWritten) {
  const fs::path card = card_dir / "A002";
  make_card(card, 2, 10);
  json a = args(card, {drives / "m"});
  a["source"] = "relative/card";
  EXPECT_EQ(host.call("offload_start", {{"args", a}}).error(), "Not a full file path: relative/card");
  a = args(card, {drives / "m"});
  a["fingerprint"] = "";
  EXPECT_EQ(host.call("offload_start", {{"args", a}}).error(),
            "The card has changed since it was checked. Check it again before copying.");
  a = args(card, {});
  EXPECT_EQ(host.call("offload_start", {{"args", a}}).error(), "Choose at least one drive.");
  a.erase("algorithm");
  EXPECT_EQ(host.call("offload_start", {{"args", a}}).error(),
            "invalid args `args` for command `offload_start`: missing field `algorithm`");
  a = args(card, {drives / "m"});
  test::write_file(card / "CLIPS/A/new.MOV", "added");
  EXPECT_EQ(host.call("offload_start", {{"args", a}}).error(),
            "The card has changed since it was checked. Check it again before copying.");
  auto folder = offloads_folder();
  EXPECT_FALSE(fs::exists(*folder));
}

TEST_F(OffloadRun, TwoStartsOfOneCardOnlyOneGetsThrough) {
  const fs::path card = card_dir / "A003";
  make_card(card, 20, 1 << 20);
  json a1 = args(card, {drives / "one"}), a2 = args(card, {drives / "two"});
  Result<json> r1 = fail(""), r2 = fail("");
  std::thread t1([&] { r1 = host.call("offload_start", {{"args", a1}}); });
  std::thread t2([&] { r2 = host.call("offload_start", {{"args", a2}}); });
  t1.join();
  t2.join();
  ASSERT_NE(r1.has_value(), r2.has_value()) << (r1 ? "" : r1.error()) << " / " << (r2 ? "" : r2.error());
  const Result<json>& refused = r1 ? r2 : r1;
  EXPECT_EQ(refused.error(), "This card is being offloaded already.");
  wait_done((r1 ? *r1 : *r2).get<std::string>());
}

TEST_F(OffloadRun, CancelThenResumeCopiesWhatIsMissing) {
  const fs::path card = card_dir / "A004";
  // Many small files, so the run is still copying when the cancel reaches it.
  make_card(card, 1200, 16 << 10);
  auto id = host.call("offload_start", {{"args", args(card, {drives / "m", drives / "b"})}});
  ASSERT_TRUE(id) << id.error();
  const std::string oid = *id;
  // Stop it once some files are done.
  for (int k = 0; k < 2000; ++k) {
    bool some = false;
    for (const auto& e : host.events().named("offload-progress")) some |= e.payload["progress"]["doneFiles"].get<int>() > 0;
    if (some || !done_of(oid).empty()) break;
    std::this_thread::sleep_for(5ms);
  }
  auto cancelled = host.call("offload_cancel", {{"id", oid}});
  json first = wait_done(oid);
  ASSERT_TRUE(cancelled);
  if (*cancelled != true || first["outcome"]["cancelled"] != true)
    GTEST_SKIP() << "the run ended before the cancel reached it";
  EXPECT_EQ(first["row"]["status"], "stopped");
  EXPECT_EQ(first["row"]["error"], "Stopped before it finished. Resume copies only what's missing.");
  EXPECT_EQ(first["outcome"]["cancelled"], true);
  const std::uint64_t verified_before = first["row"]["verifiedEverywhere"];
  // A cancel that lands after the last file was verified still stops the run.
  EXPECT_LT(verified_before, 1200u);
  ASSERT_TRUE(wait_for_offload_threads(60s));
  // A copy verified before the cancel is kept as it is by the resume, not written again.
  std::string kept;
  for (const auto& f : first["outcome"]["files"])
    if (f["dests"].size() > 1 && f["dests"][1]["state"] == "verified") {
      kept = f["rel"];
      break;
    }
  std::uintmax_t kept_inode = 0;
  struct stat st {};
  if (!kept.empty() && ::stat((drives / "b" / kept).c_str(), &st) == 0) kept_inode = st.st_ino;

  host.events().clear();
  auto again = host.call("offload_resume", {{"id", oid}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, oid);
  EXPECT_EQ(host.call("offload_resume", {{"id", oid}}).error(), "This offload is running.");
  json second = wait_done(oid);
  EXPECT_EQ(second["row"]["status"], "done");
  EXPECT_EQ(second["row"]["verifiedEverywhere"], 1200);
  // The resumed run started from the work already done.
  auto progress = host.events().named("offload-progress");
  ASSERT_FALSE(progress.empty());
  std::uint64_t base = 0;
  for (const auto& e : progress) base = std::max(base, e.payload["progress"]["workBase"].get<std::uint64_t>());
  if (verified_before > 0) {
    EXPECT_GT(base, 0u);
  }
  if (kept_inode != 0) {
    ASSERT_EQ(::stat((drives / "b" / kept).c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, kept_inode) << kept;
  }
  for (int k : {0, 601, 1199}) {
    const std::string rel = std::string(k % 2 ? "CLIPS/B" : "CLIPS/A") + "/C" + std::to_string(k) + ".MOV";
    EXPECT_TRUE(test::read_file(drives / "b" / rel) == test::read_file(card / rel)) << rel;
  }
  EXPECT_EQ(host.call("offload_resume", {{"id", "1-00000000"}}).error(), "This offload's plan wasn't found.");
}

// A verified copy cut short on a drive between runs is another file now: the resume leaves it
// as it is, says so truly, and the row tells the user what clears the way, instead of a
// "Resume" that would meet the same file again every time.
TEST_F(OffloadRun, ACopyCutShortBetweenRunsIsNamedInTheRowAndNeverCalledCopiedAgain) {
  const fs::path card = card_dir / "A005";
  make_card(card, 4, 50'000);
  auto id = host.call("offload_start", {{"args", args(card, {drives / "m", drives / "b"})}});
  ASSERT_TRUE(id) << id.error();
  const std::string oid = *id;
  ASSERT_EQ(wait_done(oid)["row"]["status"], "done");
  ASSERT_TRUE(wait_for_offload_threads(60s));

  const std::string rel = "CLIPS/A/C0.MOV";
  const fs::path cut = drives / "b" / rel;
  fs::resize_file(cut, 16317);
  const std::string cut_bytes = test::read_file(cut);
  host.events().clear();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(host.call("offload_resume", {{"id", oid}}));
    json done = wait_done(oid);
    ASSERT_TRUE(wait_for_offload_threads(60s));
    host.events().clear();
    EXPECT_EQ(done["row"]["status"], "stopped");
    const std::string expected = "Not finished: a different file is already on " + (drives / "b").string() + " as " + rel +
                                 ". Move that file aside on the drive (or rename it), then Resume; only what's missing is copied.";
    EXPECT_EQ(done["row"]["error"], expected);
    const std::string drive = (drives / "b").string();
    std::vector<std::string> warnings = done["outcome"]["warnings"];
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        rel + " was verified on " + drive + " before but has changed there since; it was left as it is, not copied again."),
              warnings.end())
        << done["outcome"]["warnings"].dump();
    for (const auto& w : warnings) EXPECT_EQ(w.find("copying again"), std::string::npos) << w;
    EXPECT_TRUE(test::read_file(cut) == cut_bytes) << "the file in the way was replaced";
    auto folder = offloads_folder();
    ASSERT_TRUE(folder);
    auto rows = load_history(*folder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].error, expected);
  }

  // Moved aside as the row says, the next resume copies the card's file and finishes.
  fs::rename(cut, drives / "b" / "C0-cut.MOV");
  ASSERT_TRUE(host.call("offload_resume", {{"id", oid}}));
  json done = wait_done(oid);
  EXPECT_EQ(done["row"]["status"], "done");
  EXPECT_EQ(done["row"]["error"], nullptr);
  EXPECT_TRUE(test::read_file(cut) == test::read_file(card / rel));
}

// The card copied again into the folders of an offload that made it Safe to format, after
// Mavikord wrote keywords into one of the masters: the run is done, says what happened and
// what the earlier offload found, and never asks for the master to be moved aside.
TEST_F(OffloadRun, CopyingAgainPastAMasterMavikordWroteIntoKeepsItAndTheEarlierVerdict) {
  const fs::path card = card_dir / "A006";
  make_card(card, 4, 50'000);
  json first = args(card, {drives / "m", drives / "b"});
  first["minCopies"] = 1;
  auto id = host.call("offload_start", {{"args", first}});
  ASSERT_TRUE(id) << id.error();
  json done = wait_done(*id);
  ASSERT_EQ(done["row"]["safe"], true) << done.dump();
  ASSERT_TRUE(wait_for_offload_threads(60s));

  const std::string rel = "CLIPS/A/C0.MOV";
  const fs::path master = drives / "m" / rel;
  fs::copy_file(master, master.string() + "_original");
  test::write_file(master, test::read_file(master) + "<x:xmpmeta>rhino</x:xmpmeta>");
  const std::string tagged = test::read_file(master);

  json again = args(card, {drives / "m", drives / "b"});
  again["minCopies"] = 2;
  auto id2 = host.call("offload_start", {{"args", again}});
  ASSERT_TRUE(id2) << id2.error();
  done = wait_done(*id2);
  ASSERT_TRUE(wait_for_offload_threads(60s));
  EXPECT_EQ(done["row"]["status"], "done") << done.dump();
  EXPECT_EQ(done["row"]["error"], nullptr);
  const std::vector<std::string> reasons = done["row"]["notSafeBecause"];
  ASSERT_GE(reasons.size(), 2u);
  EXPECT_EQ(reasons[0], "Mavikord wrote keywords, positions or credits into " + rel + " on " + (drives / "m").string() +
                            " after offloading it; the untouched copy it kept beside it matches the card, so leave it where it is.");
  EXPECT_TRUE(reasons[1].starts_with("This folder was verified on every drive after the offload of ")) << reasons[1];
  for (const auto& r : reasons) EXPECT_EQ(r.find("aside"), std::string::npos) << r;
  EXPECT_TRUE(test::read_file(master) == tagged);
  EXPECT_TRUE(test::read_file(master.string() + "_original") == test::read_file(card / rel));
}

// Calls `at_report` once, as the finish writes its first report: the moment the run has read
// its row and not yet stored the finished one.
class AtFirstReportIo : public IoWrapper {
 public:
  AtFirstReportIo(const Io& base, std::function<void()> at_report) : IoWrapper(base), at_report_(std::move(at_report)) {}
  Status write_atomic(const std::string& p, std::string_view b) const override {
    // The engine writes its own records into that folder too; the reports are the finish's.
    if (at_report_ && p.find("/Mavikord Offload/") != std::string::npos && p.ends_with(".html"))
      std::exchange(at_report_, nullptr)();
    return IoWrapper::write_atomic(p, b);
  }
  bool reported() const { return !at_report_; }

 private:
  mutable std::function<void()> at_report_;
};

// A card of `files` files offloaded to one drive and finished through an Io that calls
// `at_report(id)` as the reports are written.
OffloadDone OffloadRun::finish_card(const std::string& name, int files,
                                    const std::function<void(const std::string&)>& at_report) {
  const fs::path card = card_dir / name;
  make_card(card, files, 1000);
  auto folder = offloads_folder();
  EXPECT_TRUE(folder);
  StartArgs a;
  from_json(args(card, {drives / "m"}), a);
  auto started = start_offload(posix_io(), *folder, a, "test");
  EXPECT_TRUE(started) << started.error();
  if (!started) return {};
  AtFirstReportIo io(posix_io(), [&, id = started->plan.id] { at_report(id); });
  OffloadDone done = run_and_finish_offload(io, *folder, started->plan, started->cancel, [](const EngineProgress&) {});
  EXPECT_TRUE(io.reported()) << "no report was written";
  return done;
}

// The user acknowledges the warnings in the moment the run is writing its reports, after
// the run has read its row: the finished row must keep the flag.
TEST_F(OffloadRun, AcknowledgedWhileFinishingIsKept) {
  Result<HistoryRow> acked = fail("not acknowledged");
  OffloadDone done = finish_card("A005", 3, [&](const std::string& id) { acked = acknowledge_offload(*offloads_folder(), id, true); });
  ASSERT_TRUE(acked) << acked.error();
  EXPECT_EQ(done.row.status, HistoryStatus::done);
  EXPECT_TRUE(done.row.acknowledged);
  auto rows = load_history(*offloads_folder());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, HistoryStatus::done);
  EXPECT_TRUE(rows[0].acknowledged);
  EXPECT_EQ(rows[0].verifiedEverywhere, 3u);
  EXPECT_FALSE(rows[0].error);
  EXPECT_FALSE(rows[0].reports.empty());
}

// The history loses the row while the run finishes (the index removed): the finished row is
// stored whole again rather than lost.
TEST_F(OffloadRun, ARowGoneWhileFinishingIsStoredWhole) {
  OffloadDone done = finish_card("A007", 2, [&](const std::string&) {
    std::error_code ec;
    fs::remove(fs::path(*offloads_folder()) / "index.json", ec);
    ASSERT_FALSE(ec) << ec.message();
  });
  EXPECT_EQ(done.row.status, HistoryStatus::done);
  auto rows = load_history(*offloads_folder());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, done.id);
  EXPECT_EQ(rows[0].status, HistoryStatus::done);
  EXPECT_EQ(rows[0].verifiedEverywhere, 2u);
}

// While a finished run writes its reports its row is still "running" on disk; a history read
// then must show it running, never stopped and resumable.
TEST_F(OffloadRun, AFinishingRunNeverReadsAsStopped) {
  std::optional<HistoryRow> seen;
  OffloadDone done = finish_card("A006", 2, [&](const std::string&) {
    auto rows = load_history(*offloads_folder());
    if (!rows.empty()) seen = rows[0];
  });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->status, HistoryStatus::running);
  EXPECT_FALSE(seen->error) << *seen->error;
  EXPECT_EQ(done.row.status, HistoryStatus::done);
  EXPECT_FALSE(is_offload_running(done.id));
}

// Takes the card out (through `faults`) as the engine opens its `nth` file on the card.
class PullCardAtIo : public IoWrapper {
 public:
  PullCardAtIo(FaultIo& faults, std::string card, int nth) : IoWrapper(static_cast<const Io&>(faults)), faults_(faults), card_(std::move(card)), nth_(nth) {}
  Result<std::unique_ptr<FileReader>> open_unbuffered(const std::string& p) const override {
    if (p.starts_with(card_ + "/") && ++opened_ == nth_) faults_.vanish(card_);
    return IoWrapper::open_unbuffered(p);
  }

 private:
  FaultIo& faults_;
  std::string card_;
  int nth_;
  mutable std::atomic<int> opened_{0};
};

// A card taken out mid-copy: the finished row says the card went, with the files left, and
// asks for it back; not only the run's warning does.
TEST_F(OffloadRun, ACardTakenOutMidCopyIsNamedInTheRow) {
  const fs::path card = card_dir / "A009";
  make_card(card, 6, 1000);
  auto folder = offloads_folder();
  ASSERT_TRUE(folder);
  StartArgs a;
  from_json(args(card, {drives / "m"}), a);
  auto started = start_offload(posix_io(), *folder, a, "test");
  ASSERT_TRUE(started) << started.error();
  FaultIo faults(posix_io());
  PullCardAtIo io(faults, card.string(), 3);
  OffloadDone done = run_and_finish_offload(io, *folder, started->plan, started->cancel, [](const EngineProgress&) {});
  ASSERT_TRUE(done.outcome);
  EXPECT_EQ(done.row.status, HistoryStatus::stopped);
  EXPECT_EQ(done.row.error, "Not finished: the card was taken out (or its reader unplugged) during the copy; 4 files still "
                            "to copy to " + (drives / "m").string() +
                                ". Resume when the card and drives are back; only what's missing is copied.");
  auto rows = load_history(*folder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].error, done.row.error);
}

// A folder the user names is one value from the command's door on: the card and drives given
// with doubled and trailing separators are compared, stored and answered in the one form, so
// the page finds the run by the card's mount path, and a drive given twice is one drive.
TEST_F(OffloadRun, AFolderNamedTwoWaysIsOneFolderFromTheDoorOn) {
  const fs::path card = card_dir / "A007";
  make_card(card, 2, 10);
  const std::string master = (drives / "master").string(), backup = (drives / "backup").string();

  // The checks: compared in the normal form, each answer naming the drive as the page gave it.
  auto checked = host.call("offload_check_dests", {{"source", card.string() + "/"},
                                                   {"dests", {master + "/", drives.str() + "//master", backup + "/./"}},
                                                   {"bytes", 20},
                                                   {"biggest", 10}});
  ASSERT_TRUE(checked) << checked.error();
  ASSERT_EQ(checked->size(), 3u);
  EXPECT_EQ((*checked)[1]["path"], drives.str() + "//master");
  EXPECT_EQ((*checked)[1]["problems"], json::array({"The same folder is chosen twice."}));
  EXPECT_EQ((*checked)[2]["path"], backup + "/./");
  EXPECT_EQ((*checked)[2]["problems"], json::array());

  json a = args(card, {});
  a["source"] = fs::path(card_dir.str() + "//A007/").string();
  a["dests"] = {master + "//", drives.str() + "/./backup/"};
  auto id = host.call("offload_start", {{"args", a}});
  ASSERT_TRUE(id) << id.error();
  json done = wait_done(*id);
  EXPECT_EQ(done["row"]["status"], "done");
  EXPECT_EQ(done["row"]["source"], card.string());
  EXPECT_EQ(done["row"]["dests"], json::array({master, backup}));
  const auto rows = load_history(*offloads_folder());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].source, card.string());
  const json plan = json::parse(test::read_file(fs::path(*offloads_folder()) / (id->get<std::string>() + ".plan.json")));
  EXPECT_EQ(plan["args"]["source"], card.string());
  EXPECT_EQ(plan["args"]["dests"], json::array({master, backup}));

  // A queued start is read through the same door.
  json item = {{"key", "src-A007"}, {"label", "A007"}, {"bytes", 20}, {"start", a}};
  auto queued = host.call("offload_queue_add", {{"items", {item}}});
  ASSERT_TRUE(queued) << queued.error();
  ASSERT_EQ((*queued)["entries"].size(), 1u);
  EXPECT_EQ((*queued)["entries"][0]["item"]["start"]["source"], card.string());
  EXPECT_EQ((*queued)["entries"][0]["item"]["start"]["dests"], json::array({master, backup}));
}

// A drive spelled with ".." or reached through a link that leads onto the card is the card: the
// start refuses it with the check's own sentence, and nothing is written onto the card.
TEST_F(OffloadRun, ADriveThatLeadsOntoTheCardIsRefusedHoweverItIsSpelled) {
  const fs::path card = card_dir / "CARD";
  make_card(card, 2, 10);
  fs::create_directories(card / "sub2");
  fs::create_directory_symlink(card / "sub2", drives / "link");
  fs::create_directory_symlink(card, drives / "tocard");
  const std::string backup = (drives / "backup").string();
  const std::string real_card = fs::canonical(card).string();
  const std::string inside = "This folder is inside the folder being copied (" + real_card + "): the copy would go into itself.";
  const struct {
    const char* how;
    std::string dest;
  } cases[] = {
      {"by ..", drives.str() + "/../" + card_dir.path().filename().string() + "/CARD/sub"},
      {"by a link to a folder on the card", (drives / "link").string()},
      {"by a link to the card", (drives / "tocard").string() + "/sub"},
      {"with other slashes", card.string() + "//sub/./"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    auto checked = host.call("offload_check_dests", {{"source", card.string()}, {"dests", {backup, c.dest}}, {"bytes", 20}, {"biggest", 10}});
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ((*checked)[1]["path"], c.dest);
    EXPECT_EQ((*checked)[1]["problems"], json::array({inside}));
    auto id = host.call("offload_start", {{"args", args(card, {backup, c.dest})}});
    ASSERT_FALSE(id) << "started " << *id << ": " << wait_done(id->get<std::string>()).dump();
    // A start keeps its drives in the normal form, and names them so.
    EXPECT_EQ(id.error(), FolderPath(c.dest).str() + ": " + inside);
  }
  EXPECT_FALSE(fs::exists(card / "sub"));
  EXPECT_TRUE(fs::is_empty(card / "sub2"));
  EXPECT_TRUE(running_offload_ids().empty());
}

// An empty card is busy while a live offload reads that very folder, however either names it:
// the card check and the registry's claim compare where the folders really lie. Another letter
// case on this computer's own drive is another folder.
TEST_F(OffloadRun, AnEmptyCardIsBusyWhereverItsOffloadNamedIt) {
  const fs::path card = card_dir / "EMPTY";
  fs::create_directories(card);
  fs::create_directories(card_dir / "empty");
  fs::create_directory_symlink(card, drives / "tocard");
  fs::create_directory_symlink(card_dir.path(), drives / "todir");
  auto first = host.call("offload_check_card", {{"path", card.string()}});
  ASSERT_TRUE(first) << first.error();
  const std::string fp = (*first)["identity"]["fingerprint"];
  ASSERT_FALSE((*first)["busy"].get<bool>());
  // A live run of the card as a start claims it: named through a link.
  const std::string live = (drives / "todir" / "EMPTY").string();
  ASSERT_FALSE(claim_offload("1-00000001", fp, live, real_place(FolderPath(live)), std::make_shared<std::atomic<bool>>(false), now_ms()));
  const struct {
    const char* how;
    std::string path;
    bool busy;
  } cases[] = {
      {"as named", card.string(), true},
      {"by ..", drives.str() + "/../" + card_dir.path().filename().string() + "/EMPTY", true},
      {"by a link", (drives / "tocard").string(), true},
      {"with other slashes", card_dir.str() + "//EMPTY/./", true},
      {"in another case", (card_dir / "empty").string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    auto checked = host.call("offload_check_card", {{"path", c.path}});
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ((*checked)["path"], c.path);
    EXPECT_EQ((*checked)["busy"], c.busy);
    auto claimed = claim_offload("2-00000002", fp, c.path, real_place(FolderPath(c.path)), std::make_shared<std::atomic<bool>>(false), now_ms());
    EXPECT_EQ(claimed, c.busy ? std::optional(ClaimRefusal::card_busy) : std::nullopt);
    if (!claimed) unregister_offload("2-00000002");
  }
  unregister_offload("1-00000001");
}

// A start takes each folder's real place once, and asks its card's volume once however many of
// its steps want it (the card's name, serial and kind, whether it is a whole volume, the checks
// of the drives against it, the snapshot).
// A start looks each of its paths up once, as the command's door read it or as a queued or saved
// start is read back: the door takes the folders' real places and the start doesn't take them
// again, a stored start's reader takes none and its start takes them once; the card's volume is
// looked up once, and each drive's mount table and fstab once.
TEST_F(OffloadRun, AStartLooksItsCardUpOnce) {
  const fs::path card = card_dir / "A009";
  make_card(card, 2, 10);
  const json given = args(card, {drives / "master", drives / "backup/"});
  struct Case {
    const char* reader;
    std::function<StartArgs()> read;
    std::uint64_t places_read, places_started;
  };
  const Case cases[] = {
      {"the command's door", [&] { return given.get<StartArgs>(); }, 3, 0},
      {"a stored start's reader", [&] { return *strict::from_text<StartArgs>(given.dump()); }, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    const std::string source = card.string(), master = (drives / "master").string(), backup = (drives / "backup").string();
    const auto source_before = volume_lookups_of(source), master_before = volume_lookups_of(master),
               backup_before = volume_lookups_of(backup);
    const auto places_before = real_place_lookups();
    const StartArgs start = c.read();
    EXPECT_EQ(start.dests.at(1), backup) << "kept in the normal form";
    EXPECT_EQ(real_place_lookups() - places_before, c.places_read);
    auto started = start_offload(posix_io(), *offloads_folder(), start, "test");
    ASSERT_TRUE(started) << started.error();
    unregister_offload(started->plan.id);
    EXPECT_EQ(real_place_lookups() - places_before, 3u) << "the card and two drives, once";
    EXPECT_EQ(real_place_lookups() - places_before - c.places_read, c.places_started);
    EXPECT_EQ(volume_lookups_of(source) - source_before, 2u) << "its volume's facts once, whether it is one once";
    EXPECT_EQ(volume_lookups_of(master) - master_before, 2u) << "its volume's facts once, fstab once";
    EXPECT_EQ(volume_lookups_of(backup) - backup_before, 2u) << "its volume's facts once, fstab once";
  }
}

}  // namespace
}  // namespace mk

namespace mk {
namespace {

// A Sony clip card with a sound file: the reports name its camera and, per clip, what the
// camera wrote beside it (the sound file: its start timecode and tape); a clip without a
// sidecar is left out of the Clips table, the CSV keeps its columns, and a later
// acknowledgement writes the same page.
TEST_F(OffloadRun, AClipCardsReportNamesItsCameraAndClipFacts) {
  const fs::path card = card_dir / "CLIPCARD";
  const fs::path clip = card / "PRIVATE/M4ROOT/CLIP";
  test::write_file(clip / "C0001.MP4", std::string(4096, 'v'));
  test::write_file(clip / "C0001M01.XML",
                   R"(<?xml version="1.0"?><NonRealTimeMeta><Duration value="260"/>)"
                   R"(<LtcChangeTable tcFps="25" halfStep="false"><LtcChange frameCount="0" value="15141312" status="increment"/></LtcChangeTable>)"
                   R"(<VideoFormat><VideoFrame videoCodec="AVC_3840_2160_HP@L51" captureFps="25p" formatFps="25p"/></VideoFormat>)"
                   R"(<Device manufacturer="Sony" modelName="ILME-FX3" serialNo="5123456"/></NonRealTimeMeta>)");
  test::write_file(clip / "C0002, take 2.MP4", std::string(2048, 'w'));
  // A sound recorder's file: its start at ten o'clock in the bext chunk, its tape in iXML.
  auto le = [](std::uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
  };
  auto chunk = [&](const std::string& name, std::string data) {
    if (data.size() & 1) data.push_back('\0');
    return name + le(data.size(), 4) + data;
  };
  std::string bext(602, '\0');
  bext.replace(338, 8, le(48000ull * 36000, 8));
  const std::string body = chunk("fmt ", le(1, 2) + le(2, 2) + le(48000, 4) + le(192000, 4) + le(4, 2) + le(16, 2)) +
                           chunk("bext", bext) + chunk("data", std::string(400, '\0')) +
                           chunk("iXML", "<BWFXML><TAPE>T07</TAPE><SPEED><TIMECODE_RATE>25/1</TIMECODE_RATE></SPEED></BWFXML>");
  test::write_file(card / "SOUND/S001.WAV", "RIFF" + le(body.size() + 4, 4) + "WAVE" + body);
  auto id = host.call("offload_start", {{"args", args(card, {drives / "master"})}});
  ASSERT_TRUE(id) << id.error();
  const std::string oid = *id;
  json done = wait_done(oid);
  ASSERT_TRUE(wait_for_offload_threads(60s));
  ASSERT_EQ(done["row"]["status"], "done");

  const fs::path reports = drives / "master" / "Mavikord Offload";
  auto check_page = [&](const std::string& when) {
    const std::string html = test::read_file(reports / ("offload-" + oid + ".html"));
    EXPECT_NE(html.find("<p class=\"muted\">Camera Sony ILME-FX3 \u00b7 serial 5123456</p>"), std::string::npos) << when;
    EXPECT_NE(html.find("<h2>Clips</h2><table><tr><th>Clip</th><th>Timecode</th><th>Duration</th><th>Codec</th><th>Reel</th></tr>"
                        "<tr><td><code>PRIVATE/M4ROOT/CLIP/C0001.MP4</code></td><td>12:13:14:15</td><td>00:00:10:10</td>"
                        "<td>AVC_3840_2160_HP@L51</td><td></td></tr>"
                        "<tr><td><code>SOUND/S001.WAV</code></td><td>10:00:00:00</td><td></td><td></td><td>T07</td></tr>"
                        "</table><h2>Files</h2>"),
              std::string::npos)
        << when << "\n" << html;
  };
  check_page("at the end of the run");

  // The spreadsheet keeps its columns: five, then one per copy, a line per file.
  const std::string csv = test::read_file(reports / ("offload-" + oid + ".csv"));
  const std::string header = "Card path,Roll path,Size (bytes),Checksum (xxh64),Re-read from card,Copy 1 (" +
                             (drives / "master").string() + ")\r\n";
  EXPECT_TRUE(csv.starts_with(header)) << csv;
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5) << csv;
  EXPECT_NE(csv.find("\"" + (clip / "C0002, take 2.MP4").string() + "\""), std::string::npos) << csv;

  // Acknowledging writes the reports again, with the card gone by then.
  fs::remove_all(card);
  ASSERT_TRUE(host.call("offload_ack", {{"id", oid}, {"read", true}}));
  check_page("after the acknowledgement");
}

}  // namespace
}  // namespace mk
