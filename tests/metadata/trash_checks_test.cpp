// The checks before a write and the trash plan, on files of a temporary folder, with the
// volume queries and folder probes injected where a real drive can't show the case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "metadata/space_check.h"
#include "metadata/trash_plan.h"
#include "metadata/trash_texts.h"
#include "metadata/write_check.h"
#include "platform/write_probe.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// ---- space check ----

struct FakeVolumes {
  std::map<std::string, VolumeSpace> by_folder;  // folder -> its volume
  std::map<std::string, int> asked;
  SpaceQuery query() {
    return [this](const std::string& folder) -> std::optional<VolumeSpace> {
      ++asked[folder];
      auto f = by_folder.find(folder);
      if (f == by_folder.end()) return std::nullopt;
      return f->second;
    };
  }
};

TEST(SpaceCheck, CountsFilesWithoutTheirCopyPerVolumeAndAsksEachFolderOnce) {
  TempDir d;
  write_file(d / "Shoot/A001.jpg", std::string(2000, 'a'));
  write_file(d / "Shoot/A002.jpg", std::string(2500, 'b'));
  write_file(d / "Shoot/A002.jpg_original", "copy");
  write_file(d / "Shoot/A003.jpg", std::string(300, 'c'));
  fs::create_directories(d / "Shoot/A004.jpg_original");  // a folder named like the copy counts as one
  write_file(d / "Shoot/A004.jpg", std::string(7, 'd'));
  write_file(d / "Other/B001.tif", std::string(10000, 'e'));
  write_file(d / "Lost/C001.tif", std::string(5, 'f'));  // its volume can't be measured
  write_file(d / "Second/E001.jpg", "");                 // empty: needed 0, still listed
  FakeVolumes v;
  v.by_folder[(d / "Shoot").string()] = {"/D", 900};
  v.by_folder[(d / "Other").string()] = {"/D", 12345};  // the first measurement of a volume holds
  v.by_folder[(d / "Second").string()] = {"/E", 5};
  auto rows = backup_space_needed({(d / "Shoot/A001.jpg").string(), (d / "Shoot/A002.jpg").string(),
                                   (d / "Shoot/missing.jpg").string(), (d / "Shoot/A003.jpg").string(),
                                   (d / "Shoot/A004.jpg").string(), (d / "Other/B001.tif").string(),
                                   (d / "Lost/C001.tif").string(), (d / "Lost/C001.tif").string(),
                                   (d / "Second/E001.jpg").string()},
                                  v.query());
  ASSERT_EQ(rows.size(), 2u);
  std::map<std::string, VolumeNeed> by;
  for (auto& r : rows) by[r.volume] = r;
  EXPECT_EQ(by["/D"].needed, 12300u);
  EXPECT_EQ(by["/D"].free, 900u);
  EXPECT_EQ(by["/E"].needed, 0u);
  EXPECT_EQ(by["/E"].free, 5u);
  EXPECT_EQ(v.asked[(d / "Shoot").string()], 1);
  // A folder whose query failed is asked again for its next file.
  EXPECT_EQ(v.asked[(d / "Lost").string()], 2);
  EXPECT_EQ(nlohmann::ordered_json(rows[0]).dump().rfind("{\"volume\":", 0), 0u);
}

TEST(SpaceCheck, TheMarginIsOneGibibyteExactly) {
  TempDir d;
  write_file(d / "a.jpg", std::string(1000, 'x'));
  const std::string f = (d / "a.jpg").string();
  for (auto [free, listed] : {std::pair{1000 + GiB, false}, std::pair{1000 + GiB - 1, true}, std::pair{std::uint64_t{0}, true},
                              std::pair{std::uint64_t{1000 + 1'000'000'000}, true}, std::pair{UINT64_MAX, false}}) {
    FakeVolumes v;
    v.by_folder[d.str()] = {"/V", free};
    auto rows = backup_space_needed({f}, v.query());
    EXPECT_EQ(rows.size(), listed ? 1u : 0u) << free;
    if (listed) {
      EXPECT_EQ(rows[0].needed, 1000u);  // the margin is never added to needed
    }
  }
  FakeVolumes none;
  EXPECT_TRUE(backup_space_needed({}, none.query()).empty());
  write_file(d / "a.jpg_original", "");
  EXPECT_TRUE(backup_space_needed({f}, none.query()).empty());
  EXPECT_TRUE(none.asked.empty());  // every file has its copy: no volume asked
}

TEST(SpaceCheck, TheMarginIsATenthOfASmallVolumeSoASmallCardCanBeWritten) {
  TempDir d;
  write_file(d / "a.jpg", std::string(1000, 'x'));
  const std::string f = (d / "a.jpg").string();
  EXPECT_EQ(space_margin_for(0), GiB);                       // size unknown: the full margin
  EXPECT_EQ(space_margin_for(64 * GiB), GiB);                // a large drive keeps 1 GiB
  EXPECT_EQ(space_margin_for(1'000'000'000), 100'000'000u);  // a 1 GB card keeps 100 MB
  // A 1 GB card with 900 MB free has room for 1000 bytes of copies; with 99 MB free it hasn't.
  for (auto [free, listed] : {std::pair{std::uint64_t{900'000'000}, false}, std::pair{std::uint64_t{100'001'000}, false},
                              std::pair{std::uint64_t{100'000'999}, true}, std::pair{std::uint64_t{99'000'000}, true}}) {
    FakeVolumes v;
    v.by_folder[d.str()] = {"/card", free, 1'000'000'000};
    auto rows = backup_space_needed({f}, v.query());
    ASSERT_EQ(rows.size(), listed ? 1u : 0u) << free;
    if (listed) {
      EXPECT_EQ(rows[0].spare, 100'000'000u);
      EXPECT_EQ(nlohmann::ordered_json(rows[0]).dump(),
                "{\"volume\":\"/card\",\"needed\":1000,\"free\":" + std::to_string(free) + ",\"spare\":100000000}");
    }
  }
}

// ---- write check ----

struct FakeProbe {
  std::map<std::string, int> errors;  // folder -> errno
  std::map<std::string, int> probed;
  FolderProbe probe() {
    return [this](const std::string& folder) {
      ++probed[folder];
      auto e = errors.find(folder);
      return e == errors.end() ? 0 : e->second;
    };
  }
};

TEST(WriteCheck, ThreeChecksInOrderEverySentenceAndOneProbePerFolder) {
  TempDir d;
  for (const char* dir : {"ok", "denied", "locked", "full", "quota", "odd", "perm"}) {
    write_file(d / dir / "a.jpg", "a");
    write_file(d / dir / "b.jpg", "b");
  }
  write_file(d / "locked/ro.jpg", "r");
  fs::permissions(d / "locked/ro.jpg", fs::perms::owner_read | fs::perms::group_read);
  write_file(d / "alone/ro.jpg", "r");
  fs::permissions(d / "alone/ro.jpg", fs::perms::owner_read);
  FakeProbe p;
  p.errors[(d / "denied").string()] = EACCES;
  p.errors[(d / "perm").string()] = EPERM;
  p.errors[(d / "locked").string()] = EROFS;
  p.errors[(d / "full").string()] = ENOSPC;
  p.errors[(d / "quota").string()] = EDQUOT;
  p.errors[(d / "odd").string()] = EIO;
  auto at = [&](const char* rel) { return (d / rel).string(); };
  auto rows = check_writable({at("ok/a.jpg"), at("ok/b.jpg"), at("locked/ro.jpg"), at("locked/a.jpg"), at("locked/b.jpg"),
                              at("ok/gone.jpg"), at("unplugged/x.jpg"), at("denied/a.jpg"), at("perm/a.jpg"),
                              at("full/a.jpg"), at("quota/a.jpg"), at("odd/a.jpg"), at("alone/ro.jpg"), at("denied/a.jpg")},
                             p.probe());
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& r : rows) got.emplace_back(r.path, r.message);
  const std::string ro = "Permission denied: the file is read-only (Files \u203A Properties \u203A Permissions)";
  const std::string denied = "Permission denied: this computer isn't letting Mavikord write in this folder";
  const std::string locked = "Read-only: the card or drive can't be written to (SD card lock switch, or a Mac-formatted drive)";
  const std::string full = "No space left on the card or drive";
  std::vector<std::pair<std::string, std::string>> want = {
      {at("locked/ro.jpg"), ro},
      {at("locked/a.jpg"), locked},
      {at("locked/b.jpg"), locked},
      {at("ok/gone.jpg"), "File not found: it was moved, renamed or deleted since the folder was read"},
      {at("unplugged/x.jpg"), "File not found: its folder isn't there (card or drive unplugged, or the folder moved)"},
      {at("denied/a.jpg"), denied},
      {at("perm/a.jpg"), denied},
      {at("full/a.jpg"), full},
      {at("quota/a.jpg"), full},
      {at("odd/a.jpg"), "Can't write in this folder: Input/output error (os error 5)"},
      {at("alone/ro.jpg"), ro},
      {at("denied/a.jpg"), denied},
  };
  EXPECT_EQ(got, want);
  for (const char* dir : {"ok", "locked", "denied"}) EXPECT_EQ(p.probed[at(dir)], 1) << dir;
  EXPECT_FALSE(p.probed.contains(at("alone")));      // a read-only file's folder is not probed
  EXPECT_FALSE(p.probed.contains(at("unplugged")));  // nor a missing file's
  EXPECT_TRUE(check_writable({}, p.probe()).empty());
}

TEST(WriteCheck, TheRealProbeLeavesNothingAndNeverTouchesWhatIsAlreadyThere) {
  TempDir d;
  write_file(d / "a.jpg", "a");
  write_file(d / "target.txt", "keep me");
  // Links planted at probe-like names, the old fixed name among them.
  fs::create_symlink(d / "target.txt", d / (std::string(kWriteProbePrefix) + std::to_string(::getpid())));
  test::TestHost host;
  auto r = host.call("write_check", {{"files", {(d / "a.jpg").string()}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, nlohmann::json::array());
  EXPECT_EQ(test::read_file(d / "target.txt"), "keep me");
  int entries = 0;
  for (auto& e : fs::directory_iterator(d.path())) {
    ++entries;
    if (e.path().filename().string().starts_with(kWriteProbePrefix)) {
      EXPECT_TRUE(e.is_symlink());
    }
  }
  EXPECT_EQ(entries, 3);
  EXPECT_EQ(probe_failure_text(EIO), "Can't write in this folder: Input/output error (os error 5)");
  EXPECT_EQ(host.call("write_check", {{"files", {"/ok", "rel/a.jpg"}}}).error(), "Not a full file path: rel/a.jpg");
}

// ---- trash plan ----

class TrashPlan : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return (d_ / "S" / name).string(); }
  void make(std::initializer_list<const char*> names) {
    for (const char* n : names) write_file(d_ / "S" / n, std::string(n));
  }
  std::vector<std::string> plan(std::initializer_list<const char*> names) {
    std::vector<std::string> given;
    for (const char* n : names) given.push_back(at(n));
    return plan_trash(given);
  }
  std::vector<std::string> rows(std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (const char* n : names) out.push_back(at(n));
    return out;
  }
  TempDir d_;
};

TEST_F(TrashPlan, BackupsAndSidecarsNoOtherFileShares) {
  make({"IMG_1.CR3", "IMG_1.JPG", "IMG_1.xmp", "IMG_1.CR3_original"});
  // The given partner doesn't keep the sidecar back; it is listed after the first of its stem.
  EXPECT_EQ(plan({"IMG_1.CR3", "IMG_1.JPG"}), rows({"IMG_1.CR3", "IMG_1.CR3_original", "IMG_1.xmp", "IMG_1.JPG"}));
  // A remaining partner shares the stem: the sidecar stays.
  EXPECT_EQ(plan({"IMG_1.CR3"}), rows({"IMG_1.CR3", "IMG_1.CR3_original"}));
  // Given twice: listed once.
  EXPECT_EQ(plan({"IMG_1.CR3", "IMG_1.JPG", "IMG_1.CR3"}), rows({"IMG_1.CR3", "IMG_1.CR3_original", "IMG_1.xmp", "IMG_1.JPG"}));
  // A missing given path is still listed; with size 0.
  auto sized = trash_plan_rows({at("gone.CR3"), at("IMG_1.xmp")});
  ASSERT_EQ(sized.size(), 2u);
  EXPECT_EQ(sized[0], (std::pair<std::string, std::uint64_t>{at("gone.CR3"), 0}));
  EXPECT_EQ(sized[1].second, 9u);
  EXPECT_TRUE(plan_trash({}).empty());
}

TEST_F(TrashPlan, OnlySidecarsAndBackupsBesideItShareNothing) {
  make({"IMG_1.CR3", "IMG_1.xmp", "IMG_1.XMP", "IMG_1.JPG_original", "IMG_1.CR3_original", "img_1.jpg", "IMG_1.CR3.xmp",
        "other.xmp"});
  // Other backups, other spellings of the sidecar and a lower-case twin share nothing; both
  // spellings are listed on a file system that tells them apart; IMG_1.CR3.xmp isn't looked for.
  EXPECT_EQ(plan({"IMG_1.CR3"}), rows({"IMG_1.CR3", "IMG_1.CR3_original", "IMG_1.xmp", "IMG_1.XMP"}));
  fs::create_directories(d_ / "S" / "IMG_1");  // a folder of the stem shares it
  EXPECT_EQ(plan({"IMG_1.CR3"}), rows({"IMG_1.CR3", "IMG_1.CR3_original"}));
}

TEST_F(TrashPlan, NamesOfOneFileAreOneRowButHardLinksAreTheirOwn) {
  make({"A.NEF", "A.xmp", "B.NEF"});
  // A hard link under another name: trashing one name leaves the other, so both are rows.
  fs::create_hard_link(d_ / "S/B.NEF", d_ / "S/B2.NEF");
  EXPECT_EQ(plan({"B.NEF", "B2.NEF"}), rows({"B.NEF", "B2.NEF"}));
  // One file given under two spellings of one name ("a//b" stands for what a case-blind file
  // system does with "IMG_1.XMP") is one row.
  EXPECT_EQ(plan_trash({at("A.NEF"), (d_ / "S" / "" / "A.xmp").string(), (d_.path().string() + "/S//A.xmp")}).size(), 2u);
}

}  // namespace
}  // namespace mk
