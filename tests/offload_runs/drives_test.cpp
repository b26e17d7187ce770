// Offloads through the commands on real drives: a card on a loop-mounted ext4 image copied to
// two loop-mounted ext4 drives (root only; skipped with the reason otherwise).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "history/history_index.h"
#include "offload_runs/run_threads.h"
#include "support/loop_drive.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using test::LoopDrive;
using namespace std::chrono_literals;

// A camera's layout: `clips` clips of `clip_bytes` and `stills` small stills.
std::vector<std::string> make_card(const fs::path& root, int clips, std::size_t clip_bytes, int stills,
                                   std::size_t still_bytes) {
  std::vector<std::string> rels;
  auto put = [&](const std::string& rel, std::size_t size, int k) {
    std::string bytes(size, static_cast<char>('A' + k % 26));
    for (std::size_t at = 0; at < size; at += 4096) bytes[at] = static_cast<char>(k * 31 + at / 4096);
    test::write_file(root / rel, bytes);
    rels.push_back(rel);
  };
  for (int k = 0; k < clips; ++k) put("PRIVATE/M4ROOT/CLIP/C" + std::to_string(1000 + k) + ".MP4", clip_bytes + k, k);
  for (int k = 0; k < stills; ++k) put("DCIM/100CANON/IMG_" + std::to_string(1000 + k) + ".JPG", still_bytes + k, k + 7);
  return rels;
}

class OffloadDrives : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(wait_for_offload_threads(120s)); }

  json args(const std::string& card, const std::vector<std::string>& dests) {
    auto check = host.call("offload_check_card", {{"path", card}});
    EXPECT_TRUE(check) << check.error();
    json a = {{"source", card}, {"dests", dests}, {"rollPath", "Day 1/A001"},
              {"fingerprint", check ? (*check)["identity"]["fingerprint"] : json("")}, {"algorithm", "xxh64"},
              {"fullVerify", false}};
    return a;
  }

  std::vector<test::SentEvent> of(const char* name, const std::string& id) {
    std::vector<test::SentEvent> out;
    for (auto& e : host.events().named(name))
      if (e.payload["id"] == id) out.push_back(std::move(e));
    return out;
  }

  json wait_done(const std::string& id) {
    for (int k = 0; k < 2400 && of("offload-done", id).empty(); ++k) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(wait_for_offload_threads(60s));
    auto d = of("offload-done", id);
    EXPECT_EQ(d.size(), 1u) << "offload-done events of " << id;
    return d.empty() ? json() : d[0].payload;
  }

  // Copying and verifying updates reach the page at most once in 250 ms, so at most four a second.
  void expect_progress_bounded(const std::string& id, double seconds) {
    auto progress = of("offload-progress", id);
    ASSERT_FALSE(progress.empty());
    std::optional<std::chrono::steady_clock::time_point> last;
    int throttled = 0;
    for (const auto& e : progress) {
      const std::string phase = e.payload["progress"]["phase"];
      if (phase != "copying" && phase != "verifying") continue;
      ++throttled;
      if (last) {
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(e.at - *last).count(), 240) << phase;
      }
      last = e.at;
    }
    EXPECT_LE(throttled, 1 + static_cast<int>(seconds * 4));
  }

  // Every card file byte for byte on the drive, with the ASC MHL manifest and chain and the reports.
  void expect_copies(const fs::path& card, const std::vector<std::string>& rels, const fs::path& roll,
                     const std::string& id) {
    for (const auto& rel : rels) ASSERT_TRUE(test::read_file(roll / rel) == test::read_file(card / rel)) << roll / rel;
    ASSERT_TRUE(fs::is_directory(roll / "ascmhl")) << roll;
    EXPECT_TRUE(fs::exists(roll / "ascmhl" / "ascmhl_chain.xml")) << roll;
    bool manifest = false;
    for (const auto& e : fs::directory_iterator(roll / "ascmhl")) manifest |= e.path().extension() == ".mhl";
    EXPECT_TRUE(manifest) << roll;
    for (const char* ext : {".html", ".csv", ".json"})
      EXPECT_TRUE(fs::exists(roll / "Mavikord Offload" / ("offload-" + id + ext))) << roll << " " << ext;
    for (const auto& e : fs::recursive_directory_iterator(roll))
      EXPECT_NE(e.path().extension(), ".mavikord-part") << e.path();
  }

  test::TempHome home;
  test::TestHost host;
};

TEST_F(OffloadDrives, CardToTwoDrives) {
  LoopDrive card("ext4", "A001", 200);
  NEED_DRIVE(card);
  LoopDrive master("ext4", "MASTER", 260);
  NEED_DRIVE(master);
  LoopDrive backup("ext4", "BACKUP", 260);
  NEED_DRIVE(backup);
  const auto rels = make_card(card.mount(), 6, 20 << 20, 40, 300 << 10);
  ASSERT_TRUE(test::run_tool({"sync", "-f", card.mount()}));

  const auto t0 = std::chrono::steady_clock::now();
  auto id = host.call("offload_start", {{"args", args(card.mount(), {master.at("A001"), backup.at("A001")})}});
  ASSERT_TRUE(id) << id.error();
  const std::string oid = *id;
  json done = wait_done(oid);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::cout << "# " << rels.size() << " files in " << seconds << " s, " << of("offload-progress", oid).size()
            << " progress events\n";

  EXPECT_EQ(done["row"]["status"], "done");
  EXPECT_EQ(done["row"]["error"], nullptr);
  EXPECT_EQ(done["row"]["verifiedEverywhere"], rels.size());
  // Two complete verified copies on two separate drives: nothing stands against formatting.
  EXPECT_EQ(done["row"]["safe"], true) << done["row"]["notSafeBecause"].dump();
  EXPECT_EQ(done["row"]["notSafeBecause"], json::array());
  ASSERT_EQ(done["outcome"]["dests"].size(), 2u);
  EXPECT_NE(done["outcome"]["dests"][0]["volume"]["device"], done["outcome"]["dests"][1]["volume"]["device"]);
  expect_progress_bounded(oid, seconds);
  expect_copies(card.mount(), rels, master.at("A001"), oid);
  expect_copies(card.mount(), rels, backup.at("A001"), oid);

  auto folder = offloads_folder();
  ASSERT_TRUE(folder);
  auto rows = load_history(*folder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, HistoryStatus::done);
  EXPECT_TRUE(rows[0].safe);
  EXPECT_EQ(rows[0].reports, done["row"]["reports"].get<std::vector<std::string>>());
}

// The card met again after Mavikord wrote keywords into one of its masters, mounted where no
// other system mounts cards: copied into the same roll, every copy matches the card or keeps the
// card's file untouched beside the user's work, so the earlier Safe to format stays the verdict,
// and the card is called the card because its offload recorded a whole volume.
TEST_F(OffloadDrives, ACardMetAgainPastAMasterMavikordWroteIntoKeepsItsVerdict) {
  LoopDrive card("ext4", "A002", 200);
  NEED_DRIVE(card);
  // Room for the card twice: the second offload's space check counts every file again.
  LoopDrive master("ext4", "MASTER", 300);
  NEED_DRIVE(master);
  LoopDrive backup("ext4", "BACKUP", 300);
  NEED_DRIVE(backup);
  ASSERT_FALSE(card.mount().starts_with("/media/") || card.mount().starts_with("/mnt/")) << card.mount();
  const auto rels = make_card(card.mount(), 2, 36 << 20, 3, 64 << 10);
  ASSERT_TRUE(test::run_tool({"sync", "-f", card.mount()}));
  const std::vector<std::string> dests = {master.at("A002"), backup.at("A002")};

  auto first = host.call("offload_start", {{"args", args(card.mount(), dests)}});
  ASSERT_TRUE(first) << first.error();
  json done = wait_done(*first);
  ASSERT_EQ(done["row"]["safe"], true) << done["row"].dump();
  ASSERT_TRUE(done["row"]["speedSummary"].size() > 0) << done["row"].dump();
  EXPECT_TRUE(done["row"]["speedSummary"][0].get<std::string>().starts_with("The card read at ")) << done["row"].dump();

  const fs::path tagged = fs::path(master.at("A002")) / rels.back();
  fs::copy_file(tagged, tagged.string() + "_original");
  test::write_file(tagged, test::read_file(tagged) + "<x:xmpmeta>a rhino at dawn</x:xmpmeta>");
  const std::string work = test::read_file(tagged);

  auto again = host.call("offload_start", {{"args", args(card.mount(), dests)}});
  ASSERT_TRUE(again) << again.error();
  done = wait_done(*again);
  EXPECT_EQ(done["row"]["status"], "done") << done["row"].dump();
  EXPECT_EQ(done["row"]["safe"], true) << done["row"].dump();
  EXPECT_EQ(done["row"]["notSafeBecause"], json::array());
  bool kept = false;
  for (const auto& f : done["outcome"]["files"])
    for (const auto& d : f["dests"]) kept = kept || d.value("kind", "") == "writtenIntoSinceCopied";
  EXPECT_TRUE(kept) << done["outcome"].dump();
  EXPECT_TRUE(test::read_file(tagged) == work);
}

TEST_F(OffloadDrives, CancelThenResumeCopiesOnlyWhatIsMissing) {
  LoopDrive card("ext4", "B001", 120);
  NEED_DRIVE(card);
  LoopDrive master("ext4", "MASTER", 300);
  NEED_DRIVE(master);
  LoopDrive backup("ext4", "BACKUP", 300);
  NEED_DRIVE(backup);
  // Many files, so the run is still copying when the cancel reaches it.
  const auto rels = make_card(card.mount(), 4, 8 << 20, 1500, 24 << 10);
  ASSERT_TRUE(test::run_tool({"sync", "-f", card.mount()}));
  const std::vector<std::string> dests{master.at("B001"), backup.at("B001")};

  auto id = host.call("offload_start", {{"args", args(card.mount(), dests)}});
  ASSERT_TRUE(id) << id.error();
  const std::string oid = *id;
  for (int k = 0; k < 4000; ++k) {
    bool some = false;
    for (const auto& e : of("offload-progress", oid)) some |= e.payload["progress"]["doneFiles"].get<int>() > 0;
    if (some || !of("offload-done", oid).empty()) break;
    std::this_thread::sleep_for(5ms);
  }
  auto cancelled = host.call("offload_cancel", {{"id", oid}});
  json first = wait_done(oid);
  ASSERT_TRUE(cancelled);
  if (*cancelled != true || first["outcome"]["cancelled"] != true)
    GTEST_SKIP() << "the run ended before the cancel reached it";
  EXPECT_EQ(first["row"]["status"], "stopped");
  EXPECT_EQ(first["row"]["error"], "Stopped before it finished. Resume copies only what's missing.");
  EXPECT_EQ(first["row"]["safe"], false);
  const std::uint64_t verified_before = first["row"]["verifiedEverywhere"];
  EXPECT_LT(verified_before, rels.size());

  // Copies verified before the cancel, by their inodes: the resume keeps them as they are.
  std::vector<std::pair<fs::path, ino_t>> kept;
  for (const auto& f : first["outcome"]["files"]) {
    bool everywhere = f["dests"].size() == 2;
    for (const auto& d : f["dests"]) everywhere = everywhere && d["state"] == "verified";
    if (!everywhere) continue;
    for (const auto& d : dests) {
      struct stat st {};
      const fs::path p = fs::path(d) / f["rel"].get<std::string>();
      if (::stat(p.c_str(), &st) == 0) kept.emplace_back(p, st.st_ino);
    }
  }

  host.events().clear();
  auto again = host.call("offload_resume", {{"id", oid}});
  ASSERT_TRUE(again) << again.error();
  json second = wait_done(oid);
  EXPECT_EQ(second["row"]["status"], "done");
  EXPECT_EQ(second["row"]["error"], nullptr);
  EXPECT_EQ(second["row"]["verifiedEverywhere"], rels.size());
  EXPECT_EQ(second["row"]["safe"], true) << second["row"]["notSafeBecause"].dump();
  std::uint64_t base = 0;
  for (const auto& e : of("offload-progress", oid)) base = std::max(base, e.payload["progress"]["workBase"].get<std::uint64_t>());
  if (verified_before > 0) {
    EXPECT_GT(base, 0u) << "the resumed run started from the work already done";
  }
  for (const auto& [path, inode] : kept) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_ino, inode) << path << " was written again";
  }
  std::cout << "# " << verified_before << " of " << rels.size() << " files verified before the cancel, "
            << kept.size() << " copies kept by the resume\n";
  for (const auto& d : dests) expect_copies(card.mount(), rels, d, oid);
}

// A card whose volume went away between its check and Copy leaves its mount folder behind,
// empty: the start says the card isn't there, not that it changed; a card still mounted whose
// files changed is still a changed card.
TEST_F(OffloadDrives, ACardUnpluggedAfterItsCheckIsGoneNotChanged) {
  LoopDrive card("ext4", "B002", 16);
  NEED_DRIVE(card);
  LoopDrive changed("ext4", "B003", 16);
  NEED_DRIVE(changed);
  LoopDrive master("ext4", "MASTER", 32);
  NEED_DRIVE(master);
  make_card(card.mount(), 1, 4096, 2, 1024);
  make_card(changed.mount(), 1, 4096, 2, 1024);
  const json gone_args = args(card.mount(), {master.at("B002")});
  const json changed_args = args(changed.mount(), {master.at("B003")});

  ASSERT_TRUE(card.unplug());
  ASSERT_TRUE(fs::is_directory(card.mount()));
  auto out = host.call("offload_start", {{"args", gone_args}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), card.mount() + " isn't there any more.");

  test::write_file(fs::path(changed.mount()) / "DCIM/100CANON/IMG_2000.JPG", "added");
  out = host.call("offload_start", {{"args", changed_args}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "The card has changed since it was checked. Check it again before copying.");
  EXPECT_FALSE(fs::exists(master.at("B002"))) << "a refused start wrote on the drive";
}

// A card pulled out and put back under another mount point, its old mount folder left behind
// empty: the resume finds the card where it is now and copies it; while the card is out the
// resume asks for it by name. Taking the empty folder for the card failed the offload with
// "The card has changed since this offload started" and every path.
TEST_F(OffloadDrives, ACardPutBackUnderAnotherMountPointIsResumedThere) {
  LoopDrive card("ext4", "C001", 64);
  NEED_DRIVE(card);
  LoopDrive master("ext4", "MASTER", 200);
  NEED_DRIVE(master);
  const auto rels = make_card(card.mount(), 2, 2 << 20, 20, 64 << 10);
  ASSERT_TRUE(test::run_tool({"sync", "-f", card.mount()}));
  // Another file under one clip's name on the drive: the first run copies the rest and stops.
  const fs::path inTheWay = fs::path(master.at("C001")) / rels[0];
  test::write_file(inTheWay, "another file under the same name");
  const std::string old = card.mount();

  auto id = host.call("offload_start", {{"args", args(old, {master.at("C001")})}});
  ASSERT_TRUE(id) << id.error();
  const std::string oid = *id;
  json first = wait_done(oid);
  ASSERT_NE(first["row"]["status"], "done") << first.dump();

  ASSERT_TRUE(card.unplug());
  ASSERT_TRUE(fs::is_directory(old));
  auto out = host.call("offload_resume", {{"id", oid}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Plug in C001 to resume.");

  ASSERT_TRUE(card.plug_in_as("C0011"));
  fs::remove(inTheWay);
  host.events().clear();
  auto again = host.call("offload_resume", {{"id", oid}});
  ASSERT_TRUE(again) << again.error();
  json second = wait_done(oid);
  EXPECT_EQ(second["row"]["status"], "done") << second["row"].dump();
  EXPECT_EQ(second["row"]["verifiedEverywhere"], rels.size());
  EXPECT_EQ(second["row"]["source"], card.mount());
  for (const auto& rel : rels)
    EXPECT_TRUE(test::read_file(fs::path(master.at("C001")) / rel) == test::read_file(fs::path(card.mount()) / rel)) << rel;
}

// A destination's drive unplugged after its offload began leaves its mount folder behind, empty,
// on the computer's own disk: the resume is refused for that drive by name, and nothing is made
// in the folder it left, so no copy, record or report there passes for the drive's.
TEST_F(OffloadDrives, AResumeWithADestinationsDriveGoneWritesNothingWhereItWas) {
  LoopDrive card("ext4", "C002", 64);
  NEED_DRIVE(card);
  LoopDrive master("ext4", "MASTER", 200);
  NEED_DRIVE(master);
  const auto rels = make_card(card.mount(), 1, 1 << 20, 6, 64 << 10);
  // Another file under one clip's name on the drive: the first run copies the rest and stops.
  const fs::path inTheWay = fs::path(master.at("C002")) / rels[0];
  test::write_file(inTheWay, "another file under the same name");
  auto id = host.call("offload_start", {{"args", args(card.mount(), {master.at("C002")})}});
  ASSERT_TRUE(id) << id.error();
  json first = wait_done(*id);
  ASSERT_NE(first["row"]["status"], "done") << first.dump();

  ASSERT_TRUE(master.unplug());
  ASSERT_TRUE(fs::is_directory(master.mount()));
  auto out = host.call("offload_resume", {{"id", *id}});
  ASSERT_FALSE(out) << "resumed onto the empty mount folder";
  EXPECT_NE(out.error().find(master.at("C002") + ": This drive isn't there."), std::string::npos) << out.error();
  EXPECT_TRUE(fs::is_empty(master.mount())) << "something was made where the drive was";
}

// The page's check of the same drives: the folder a pulled drive left behind is named missing, not
// offered as the computer's own disk, Ready, and nothing of a volume is told of it, so the page
// counts it as no separate drive; the drive still there is checked as before.
TEST_F(OffloadDrives, TheCheckNamesADestinationsDriveGoneSinceItsOffloadBeganMissing) {
  LoopDrive card("ext4", "C003", 64);
  NEED_DRIVE(card);
  LoopDrive master("ext4", "MASTER", 200);
  NEED_DRIVE(master);
  LoopDrive backup("ext4", "BACKUP", 200);
  NEED_DRIVE(backup);
  const auto rels = make_card(card.mount(), 1, 1 << 20, 6, 64 << 10);
  test::write_file(fs::path(master.at("C003")) / rels[0], "another file under the same name");
  const std::vector<std::string> dests = {master.at("C003"), backup.at("C003")};
  auto id = host.call("offload_start", {{"args", args(card.mount(), dests)}});
  ASSERT_TRUE(id) << id.error();
  ASSERT_NE(wait_done(*id)["row"]["status"], "done");

  auto check = [&] {
    auto out = host.call("offload_check_dests", {{"source", card.mount()}, {"dests", dests}, {"bytes", 0},
                                                 {"biggest", 0}, {"sources", {card.mount()}}});
    EXPECT_TRUE(out) << out.error();
    return out ? *out : json::array();
  };
  const json before = check();
  ASSERT_EQ(before.size(), 2u);
  for (const json& c : before) EXPECT_EQ(c["problems"], json::array()) << c.dump();

  ASSERT_TRUE(master.unplug());
  ASSERT_TRUE(fs::is_directory(master.mount()));
  // Not even the write test's file goes into the folder the drive left: its time stays.
  const auto left_at = fs::last_write_time(master.mount());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const json after = check();
  EXPECT_EQ(fs::last_write_time(master.mount()), left_at) << "the check wrote where the drive was";
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]["problems"], json::array({"This drive isn't there."})) << after[0].dump();
  EXPECT_TRUE(after[0]["volume"]["device"].is_null()) << after[0].dump();
  EXPECT_TRUE(after[0]["free"].is_null()) << after[0].dump();
  EXPECT_EQ(after[1]["problems"], json::array()) << after[1].dump();
  EXPECT_FALSE(after[1]["volume"]["device"].is_null()) << after[1].dump();
  EXPECT_TRUE(fs::is_empty(master.mount())) << "something was left where the drive was";
}

}  // namespace
}  // namespace mk
