// Destination checks and the card check on folders of the system volume.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "cards/card_check.h"
#include "cards/dest_check.h"
#include "cards/eject_note.h"
#include "cards/texts.h"
#include "history/history_index.h"
#include "history/live_offloads.h"
#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "platform/volumes.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// The write tests' files left in `folder`.
std::vector<std::string> write_test_files_in(const fs::path& folder) {
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with(".mavikord-write-test-")) left.push_back(e.path().filename());
  return left;
}

const char* kOwnDisk =
    "This is the computer's own disk. It works as a copy, but it isn't a drive that can be taken away, and offloads "
    "fill it up fast: use separate drives for the Master and Backup.";

TEST(DestChecks, TwiceNestedInTheWayAndExistingFiles) {
  TempDir d;
  test::write_file(d / "one/old.mov", "x");
  test::write_file(d / "one/ascmhl/0001.mhl", "x");
  test::write_file(d / "one/Mavikord Offload/r.html", "x");
  test::write_file(d / "two/a", "x");
  test::write_file(d / "two/b", "x");
  test::write_file(d / "file", "x");
  std::string one = (d / "one").string();
  auto checks = check_destinations(posix_io(), "", {one, (d / "one/").string(), one + "/inner", (d / "two").string(), (d / "file").string()}, 10, 10);
  ASSERT_EQ(checks.size(), 5u);
  EXPECT_TRUE(checks[0].problems.empty());
  EXPECT_EQ(checks[0].existingFiles, 1u);
  EXPECT_EQ(checks[0].notes[0].rfind("1 file already in this folder.", 0), 0u);
  EXPECT_EQ(checks[1].problems, std::vector<std::string>{"The same folder is chosen twice."});
  EXPECT_EQ(checks[2].problems, std::vector<std::string>{"This folder and copy 1's are inside one another. Choose separate folders."});
  EXPECT_EQ(checks[3].notes[0].rfind("2 files already in this folder.", 0), 0u);
  EXPECT_EQ(checks[4].problems, std::vector<std::string>{"A file is in the way where the roll folder would go. Move or rename it first."});
  EXPECT_EQ(checks[0].notes.back(), kOwnDisk);
  EXPECT_TRUE(write_test_files_in(d / "one").empty());
  auto lines = destination_problem_lines(checks);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (d / "one/").string() + ": The same folder is chosen twice.");
}

// A drive that keeps names as written but finds them whatever their case (exFAT here).
class FoldingDrive : public IoWrapper {
 public:
  using IoWrapper::IoWrapper;
  VolumeInfo volume_info(const std::string& p) const override {
    VolumeInfo v = IoWrapper::volume_info(p);
    v.fsType = "exfat";
    return v;
  }
};

// Names that differ only in case are one folder on a drive that folds case, where two copies
// chosen so would be one copy, and two folders on this computer's own drives.
TEST(DestinationCheck, LetterCaseMakesTwoFoldersUnlessTheDriveFoldsIt) {
  TempDir d;
  fs::create_directories(d / "Backup");
  fs::create_directories(d / "backup");
  const std::string upper = (d / "Backup").string(), lower = (d / "backup").string();
  const FoldingDrive folding(posix_io());
  struct Case {
    const Io* io;
    std::vector<std::string> dests;
    const char* second_problem;  // "" for none
  };
  for (const Case& c : std::vector<Case>{
           {&posix_io(), {upper, lower}, ""},
           {&posix_io(), {upper, lower + "/Day 1"}, ""},
           {&folding, {upper, lower}, "The same folder is chosen twice."},
           {&folding, {upper, lower + "/Day 1"}, "This folder and copy 1's are inside one another. Choose separate folders."},
       }) {
    SCOPED_TRACE(c.dests[1] + (c.io == &folding ? " (folding)" : ""));
    auto checks = check_destinations(*c.io, "", c.dests, std::nullopt, 10);
    ASSERT_EQ(checks.size(), 2u);
    const auto& problems = checks[1].problems;
    if (*c.second_problem == '\0') {
      EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    } else {
      EXPECT_EQ(problems, std::vector<std::string>{c.second_problem});
    }
  }
}

// Every check of the destinations that asks whether one folder is inside another, or the same,
// compares where the folders really lie, as the command's door found them: spelled with "..",
// reached through a link or with other slashes, a folder is the one it leads to. Another letter
// case on this computer's own drive is another folder.
TEST(DestinationCheck, EveryInsideOrSameCheckComparesWhereTheFoldersReallyLie) {
  test::TestHost host;
  TempDir d;
  test::write_file(d / "c/CARD/A001.MOV", "x");
  fs::create_directories(d / "c/card/sub");
  fs::create_directories(d / "a/backup");
  fs::create_directories(d / "a/Backup");
  fs::create_directory_symlink(d / "c/CARD", d / "a/tocard");
  fs::create_directory_symlink(d / "c/CARD/sub2", d / "a/link");  // to a folder the copy would make
  fs::create_directory_symlink(d / "a/backup", d / "a/tobackup");
  fs::create_directory_symlink(d / "c", d / "a/toc");
  const std::string a = (d / "a").string(), src = (d / "c/CARD").string(), real_src = fs::canonical(src).string();
  const std::string inside = "This folder is inside the folder being copied (" + real_src + "): the copy would go into itself.";
  const std::string outside = "The folder being copied (" + real_src + ") is inside this folder: the copy would go into itself.";
  const std::string nested = "This folder and copy 1's are inside one another. Choose separate folders.";
  const struct {
    const char* how;
    std::string dest;  // the second destination, beside a + "/backup"
    std::string problem;  // "" for none
  } cases[] = {
      {"inside the card by ..", a + "/../c/CARD/sub", inside},
      {"inside the card by a link to it", a + "/tocard/sub", inside},
      {"inside the card by a link to a folder on it", a + "/link", inside},
      {"inside the card by other slashes", src + "//sub/./", inside},
      {"inside the card in another case", (d / "c/card/sub").string(), ""},
      {"around the card by ..", a + "/tocard/..", outside},
      {"around the card by a link", a + "/toc", outside},
      {"chosen twice by ..", a + "/../a/backup", cards_text::kChosenTwice},
      {"chosen twice by a link", a + "/tobackup", cards_text::kChosenTwice},
      {"chosen twice by other slashes", a + "//backup/", cards_text::kChosenTwice},
      {"chosen twice in another case", a + "/Backup", ""},
      {"nested by a link", a + "/tobackup/Day 1", nested},
      {"nested by ..", a + "/Backup/../backup/Day 1", nested},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + ": " + c.dest);
    auto r = host.call("offload_check_dests", {{"source", src}, {"dests", {a + "/backup", c.dest}}, {"bytes", 1}, {"biggest", 1}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0]["problems"], nlohmann::json::array());
    EXPECT_EQ((*r)[1]["path"], c.dest);
    EXPECT_EQ((*r)[1]["problems"], c.problem.empty() ? nlohmann::json::array() : nlohmann::json::array({c.problem}));
  }
}

// A destination beside the card in another letter case is inside it on a drive that finds names
// whatever their case, and beside it on this computer's own drives.
TEST(DestinationCheck, LetterCaseOfTheCardCountsOnlyWhereTheDriveFoldsIt) {
  TempDir d;
  test::write_file(d / "CARD/A001.MOV", "x");
  fs::create_directories(d / "card");
  const FoldingDrive folding(posix_io());
  const FolderPath source(d.str() + "/CARD"), dest(d.str() + "/card/sub");
  const std::string inside = "This folder is inside the folder being copied (" + source.str() + "): the copy would go into itself.";
  for (const Io* io : std::initializer_list<const Io*>{&posix_io(), &folding}) {
    SCOPED_TRACE(io == &folding ? "folding" : "own drive");
    auto checks = check_destinations(*io, source, {dest}, 1, 1);
    ASSERT_EQ(checks.size(), 1u);
    if (io == &folding) {
      EXPECT_EQ(checks[0].problems, std::vector<std::string>{inside});
    } else {
      EXPECT_TRUE(checks[0].problems.empty()) << ::testing::PrintToString(checks[0].problems);
    }
  }
}

// Counts every file a check creates.
class CountingIo : public IoWrapper {
 public:
  using IoWrapper::IoWrapper;
  Result<std::unique_ptr<FileWriter>> create_new(const std::string& p) const override {
    ++created;
    return IoWrapper::create_new(p);
  }
  mutable std::atomic<int> created{0};
};

// A destination refused for lying on or inside what is copied gets no byte, not even the write
// test's file, and the source folder's time stays as it was.
TEST(DestChecks, ADestinationRefusedForTheSourceIsNeverWritten) {
  TempDir d;
  test::write_file(d / "src/A001.MOV", "x");
  fs::create_directories(d / "src/sub");
  fs::create_directories(d / "elsewhere");
  const auto before = fs::last_write_time(d / "src/sub");
  CountingIo io(posix_io());
  auto refused = check_destinations(io, FolderPath(d.str() + "/src"), {FolderPath(d.str() + "/src/sub")}, 1, 1);
  ASSERT_EQ(refused.size(), 1u);
  ASSERT_FALSE(refused[0].problems.empty());
  EXPECT_EQ(io.created.load(), 0);
  EXPECT_EQ(fs::last_write_time(d / "src/sub"), before);
  // A destination beside it is still tried for writing.
  auto fine = check_destinations(io, FolderPath(d.str() + "/src"), {FolderPath(d.str() + "/elsewhere")}, 1, 1);
  EXPECT_TRUE(fine[0].problems.empty()) << fine[0].problems[0];
  EXPECT_EQ(io.created.load(), 1);
}

// Holds every create_new until `parties` callers are inside it (at most a few seconds), so
// two checks' write tests meet in one folder at the same moment.
class MeetingIo : public IoWrapper {
 public:
  MeetingIo(const Io& base, int parties) : IoWrapper(base), parties_(parties) {}
  Result<std::unique_ptr<FileWriter>> create_new(const std::string& p) const override {
    {
      std::unique_lock lock(m_);
      ++arrived_;
      cv_.notify_all();
      cv_.wait_for(lock, std::chrono::seconds(5), [&] { return arrived_ >= parties_; });
      created_.push_back(p);
    }
    return IoWrapper::create_new(p);
  }
  std::vector<std::string> created() const {
    std::lock_guard lock(m_);
    return created_;
  }

 private:
  int parties_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  mutable int arrived_ = 0;
  mutable std::vector<std::string> created_;
};

TEST(DestChecks, TwoChecksOfOneFolderAtOnceBothWrite) {
  TempDir d;
  fs::create_directories(d / "drive");
  MeetingIo io(posix_io(), 2);
  std::vector<DestinationCheck> a, b;
  std::thread ta([&] { a = check_destinations(io, "", {(d / "drive/Roll A").string()}, 10, 10); });
  std::thread tb([&] { b = check_destinations(io, "", {(d / "drive/Roll B").string()}, 10, 10); });
  ta.join();
  tb.join();
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_TRUE(a[0].problems.empty()) << a[0].problems[0];
  EXPECT_TRUE(b[0].problems.empty()) << b[0].problems[0];
  auto created = io.created();
  ASSERT_EQ(created.size(), 2u);
  EXPECT_NE(created[0], created[1]);
  EXPECT_TRUE(write_test_files_in(d / "drive").empty());
}

// The same rule the loop-mounted FAT drive shows, for machines whose kernel can't mount FAT:
// the drive's file system is what the Io reports for the folder.
class FsTypeIo : public IoWrapper {
 public:
  FsTypeIo(const Io& base, std::string fs) : IoWrapper(base), fs_(std::move(fs)) {}
  VolumeInfo volume_info(const std::string& p) const override {
    VolumeInfo v = IoWrapper::volume_info(p);
    v.fsType = fs_;
    return v;
  }

 private:
  std::string fs_;
};

TEST(DestChecks, FatDriveCannotHoldFourGigabyteFiles) {
  TempDir d;
  struct Case { const char* fs; std::uint64_t biggest; bool problem; } cases[] = {
      {"vfat", kFatFileLimit + 1, true}, {"vfat", kFatFileLimit, false}, {"exfat", kFatFileLimit + 1, false}, {"ext4", 5'000'000'000, false}};
  for (const auto& c : cases) {
    FsTypeIo io(posix_io(), c.fs);
    auto checks = check_destinations(io, "", {(d / "copy").string()}, c.biggest, c.biggest);
    ASSERT_EQ(checks.size(), 1u);
    bool has = false;
    for (const auto& p : checks[0].problems) has |= p.find("can't hold files of 4 GB or more") != std::string::npos;
    EXPECT_EQ(has, c.problem) << c.fs << " " << c.biggest;
  }
  FsTypeIo fat(posix_io(), "vfat");
  auto checks = check_destinations(fat, "", {(d / "copy").string()}, 4'300'000'000, 4'300'000'000);
  EXPECT_NE(std::find(checks[0].problems.begin(), checks[0].problems.end(),
                      "This drive's file system (vfat) can't hold files of 4 GB or more; the card's biggest is 4.3 GB."),
            checks[0].problems.end());
}

// The room a copy needs is checked for the card's size, and left out when the caller asks each
// drive for it itself (a resume): the check tells which problem is the room by its kind, never
// by its words, and keeps every other problem.
TEST(DestChecks, RoomIsCheckedOnlyWhenASizeIsGiven) {
  TempDir d;
  FaultIo io(posix_io());
  io.fake_free_space((d / "copy").string(), 1'000'000'000);
  const auto sized = check_destinations(io, "", {(d / "copy").string(), (d / "copy").string()}, 5'000'000'000, 10);
  ASSERT_EQ(sized.size(), 2u);
  EXPECT_EQ(sized[0].problems, std::vector<std::string>{"Not enough space: 5.1 GB needed, 1.0 GB free; it needs 4.1 GB more."});
  const auto unsized = check_destinations(io, "", {(d / "copy").string(), (d / "copy").string()}, std::nullopt, 10);
  ASSERT_EQ(unsized.size(), 2u);
  EXPECT_TRUE(unsized[0].problems.empty()) << ::testing::PrintToString(unsized[0].problems);
  EXPECT_EQ(unsized[1].problems, std::vector<std::string>{"The same folder is chosen twice."});
}

TEST(DestChecks, SourceRelationsOfAFolder) {
  TempDir d;
  test::write_file(d / "src/A.MOV", "x");
  std::string src = (d / "src").string();
  auto checks = check_destinations(posix_io(), src, {src + "/Roll", (d / "copy").string()}, 1, 1);
  auto outer = check_destinations(posix_io(), src, {d.str()}, 1, 1);
  EXPECT_EQ(checks[0].problems[0], "This folder is inside the folder being copied (" + src + "): the copy would go into itself.");
  EXPECT_EQ(outer[0].problems[0], "The folder being copied (" + src + ") is inside this folder: the copy would go into itself.");
  EXPECT_TRUE(checks[0].onSourceDrive && outer[0].onSourceDrive);
  ASSERT_TRUE(checks[1].problems.empty());
  EXPECT_EQ(checks[1].notes[0].rfind("On the same volume as the folder being copied", 0), 0u) << checks[1].notes[0];
  EXPECT_TRUE(checks[1].onSourceDrive);
}

// Volumes as a clone of a card's image shows them: each destination below `drive` on a device of
// its own (when `own_device`) but with the card's exFAT serial, and the card at `card`.
class SerialTwin : public IoWrapper {
 public:
  SerialTwin(const Io& base, std::string card, std::string drive, bool own_device)
      : IoWrapper(base), card_(std::move(card)), drive_(std::move(drive)), own_device_(own_device) {}
  VolumeInfo volume_info(const std::string& p) const override {
    VolumeInfo v = IoWrapper::volume_info(p);
    v.fsType = "exfat";
    v.volumeId = "vol:5e1f-0c2a";
    v.mount = (below(p, drive_) ? drive_ : card_) + "/";
    v.physical = true;
    v.device = below(p, drive_) && own_device_ ? "/dev/sdc" : "/dev/sdb";
    return v;
  }
  Result<std::optional<FileIdentity>> identity(const std::string& p) const override {
    auto id = IoWrapper::identity(p);
    if (own_device_ && below(p, drive_) && id && *id) (*id)->device += 1000;
    return id;
  }

 private:
  static bool below(const std::string& p, const std::string& root) { return p == root || p.starts_with(root + "/"); }
  std::string card_, drive_;
  bool own_device_;
};

// The same-volume rule goes by what makes two volumes one: another device is another volume
// whatever serial it carries, and the card's own device is the card.
TEST(DestChecks, ADriveCarryingTheCardsSerialIsNoCardButTheCardsOwnDeviceIs) {
  TempDir d;
  test::write_file(d / "CARD/DCIM/100MEDIA/A.JPG", "x");
  fs::create_directories(d / "DRIVE");
  for (bool own : {true, false}) {
    SCOPED_TRACE(own ? "a drive of its own" : "the card's own device");
    SerialTwin io(posix_io(), (d / "CARD").string(), (d / "DRIVE").string(), own);
    auto checks = check_destinations(io, (d / "CARD").string(), {(d / "DRIVE/Shoot").string()}, 1, 1);
    ASSERT_EQ(checks.size(), 1u);
    const bool refused = std::any_of(checks[0].problems.begin(), checks[0].problems.end(),
                                     [](const std::string& p) { return p.find("on the card itself") != std::string::npos; });
    EXPECT_EQ(refused, !own) << ::testing::PrintToString(checks[0].problems);
  }
}

// A destination named through another user's link is named where it leads, and one that is a
// link itself is refused, as the copy refuses it; one in a hidden folder of the home folder
// (~/.ssh) is named too.
TEST(DestChecks, ADestinationThatLeadsElsewhereThanItsNameIsNamed) {
  TempDir d;
  test::write_file(d / "card/DCIM/A.JPG", "x");
  fs::create_directories(d / "home/.ssh");
  fs::create_directories(d / "S/real");
  fs::create_directory_symlink(d / "home/.ssh", d / "S/Footage");
  fs::create_directory_symlink(d / "S/real", d / "S/via");
  const char* was = std::getenv("HOME");
  const std::string home_before = was ? was : "";
  ::setenv("HOME", (d / "home").c_str(), 1);
  auto checks = check_destinations(posix_io(), (d / "card").string(),
                                   {(d / "S/Footage").string(), (d / "S/via/Day 1").string(), (d / "S/real/Day 2").string()},
                                   1, 1);
  if (was) ::setenv("HOME", home_before.c_str(), 1);
  else ::unsetenv("HOME");
  ASSERT_EQ(checks.size(), 3u);
  auto all = [](const DestinationCheck& c) {
    std::string s;
    for (const auto& t : c.problems) s += "problem: " + t + "\n";
    for (const auto& t : c.notes) s += "note: " + t + "\n";
    return s;
  };
  EXPECT_NE(all(checks[0]).find("problem: " + (d / "S/Footage").string() + " is a link to " + (d / "home/.ssh").string()),
            std::string::npos) << all(checks[0]);
  EXPECT_NE(all(checks[0]).find("note: This folder is in a hidden folder of your home folder (" + (d / "home/.ssh").string() + ")"),
            std::string::npos) << all(checks[0]);
  EXPECT_NE(all(checks[1]).find("problem: " + (d / "S/via").string() + " is a link to"), std::string::npos) << all(checks[1]);
  EXPECT_EQ(all(checks[2]).find("link"), std::string::npos) << all(checks[2]);
  EXPECT_EQ(all(checks[2]).find("lies at"), std::string::npos) << all(checks[2]);
}

// A bind mount shows a folder of the source under another name that no comparison of paths
// links to it: where the folders lie in their file system says the destination is inside the
// source. Bind mounts need root and a mount namespace of the test's own.
TEST(DestChecks, ADestinationReachedThroughABindMountOfTheSourceIsInsideIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
  TempDir d;
  test::write_file(d / "Folder card/DCIM/100MEDIA/A.JPG", "x");
  fs::create_directories(d / "Backup/bound");
  fs::create_directories(d / "Backup/plain");
  const std::string src = (d / "Folder card").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    if (::mount((d / "Folder card/DCIM").c_str(), (d / "Backup/bound").c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(77);
    auto checks = check_destinations(posix_io(), src, {(d / "Backup/bound/Shoot").string(), (d / "Backup/plain").string()}, 1, 1);
    auto inside = [](const DestinationCheck& c) {
      return std::any_of(c.problems.begin(), c.problems.end(),
                         [](const std::string& p) { return p.find("inside the folder being copied") != std::string::npos; });
    };
    ::_exit(checks.size() == 2 && inside(checks[0]) && !inside(checks[1]) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace or bind mount can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the destination through the bind mount was taken as outside the source";
}

TEST(DestChecks, CommandChecksPathsFirst) {
  test::TestHost host;
  auto r = host.call("offload_check_dests", {{"source", "rel/x"}, {"dests", nlohmann::json::array()}, {"bytes", 0}, {"biggest", 0}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a full file path: rel/x");
  r = host.call("offload_check_dests", {{"source", ""}, {"dests", nlohmann::json::array()}, {"bytes", 0}, {"biggest", 0}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, nlohmann::json::array());
}

HistoryRow row(std::string id, std::string fp, std::string name, HistoryStatus st, std::uint64_t verified, std::string source = "/x") {
  HistoryRow r;
  r.id = std::move(id);
  r.started = "2026-01-01T00:00:00Z";
  r.fingerprint = std::move(fp);
  r.volumeName = std::move(name);
  r.status = st;
  r.verifiedEverywhere = verified;
  r.source = std::move(source);
  return r;
}

TEST(MountTable, FuseMountsAreMarkedAndNamedByTheirProgram) {
  const std::string text =
      "45 27 7:0 / /media/u/CARD rw,nosuid - fuseblk /dev/loop0 rw,user_id=0\n"
      "46 27 0:40 / /mnt/fat rw - fuse.fusefat fusefat rw,user_id=0\n"
      "47 27 0:41 / /home/u/remote rw - fuse.sshfs u@host:/ rw\n"
      "48 27 8:2 / /home rw - ext4 /dev/sda2 rw\n";
  auto m = parse_mountinfo(text);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_TRUE(m[0].fuse);
  EXPECT_EQ(m[0].fs_type, "fuseblk");
  EXPECT_TRUE(m[1].fuse);
  EXPECT_EQ(m[1].fs_type, "fusefat");
  EXPECT_TRUE(m[2].fuse);
  EXPECT_TRUE(is_network_fs_type(m[2].fs_type));
  EXPECT_FALSE(m[3].fuse);
}

TEST(MountTable, FstabMountPointsHoldingAPath) {
  const std::string fstab =
      "# /etc/fstab\n"
      "UUID=1 / ext4 defaults 0 1\n"
      "UUID=2 /mnt/backup ext4 noauto 0 2\n"
      "LABEL=X /mnt/backup/deep\\040drive exfat noauto 0 0\n"
      "UUID=3 none swap sw 0 0\n";
  struct Case {
    const char* path;
    std::optional<std::string> mount;
  } cases[] = {
      {"/mnt/backup/Roll 1", "/mnt/backup"},
      {"/mnt/backup/", "/mnt/backup"},
      {"/mnt/backup/deep drive/Roll", "/mnt/backup/deep drive"},
      {"/mnt/backupx/Roll", std::nullopt},
      {"/home/u/Roll", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fstab_mount_point_in(fstab, c.path), c.mount) << c.path;
}

// An ordinary folder under /mnt is a folder on this computer's disk, not a missing drive; a
// /mnt/<name> that isn't there is.
TEST(DestChecks, OrdinaryFolderUnderMntIsNoMissingDrive) {
  const std::string missing = "/mnt/mavikord-gone-" + std::to_string(::getpid());
  EXPECT_TRUE(drive_is_missing(missing + "/Roll"));
  auto gone = check_destinations(posix_io(), "", {missing + "/Roll"}, 1, 1);
  EXPECT_EQ(gone[0].problems, std::vector<std::string>{"This drive isn't there."});
  const std::string folder = "/mnt/mavikord-folder-" + std::to_string(::getpid());
  std::error_code ec;
  if (!fs::create_directory(folder, ec)) GTEST_SKIP() << "can't make a folder under /mnt here: " << ec.message();
  EXPECT_FALSE(drive_is_missing(folder + "/Roll"));
  auto checks = check_destinations(posix_io(), "", {folder + "/Roll"}, 1, 1);
  fs::remove_all(folder, ec);
  for (const auto& p : checks[0].problems) EXPECT_NE(p, "This drive isn't there.");
}

TEST(CardCheck, PreviousBusyAndCounts) {
  test::TempHome home;
  TempDir card, other;
  test::write_file(card / "Day 1/A001.MOV", "abc");
  test::write_file(card / "Day 1/empty.txt", "");
  test::write_file(card / "Day 1/.DS_Store", "12345678");
  fs::create_symlink("A001.MOV", card / "Day 1/link");
  std::string src = (card / "Day 1").string();
  auto folder = offloads_folder();
  ASSERT_TRUE(folder);
  auto first = check_card(posix_io(), *folder, src);
  ASSERT_TRUE(first) << first.error();
  const auto& c = first->first;
  EXPECT_EQ(c.identity.volumeName, "Day 1");
  EXPECT_FALSE(c.wholeVolume);
  EXPECT_EQ(c.links, 1u);
  EXPECT_EQ(c.biggest, 8u);
  EXPECT_EQ(c.emptyFiles, 1u);
  EXPECT_FALSE(c.previous);
  const std::string fp = c.identity.fingerprint;

  // The newest usable row with this fingerprint; a failed row that verified nothing is passed over.
  std::string empty_fp = check_card(posix_io(), *folder, other.str())->first.identity.fingerprint;
  auto text = history_file_text({row("old", fp, "Day 1", HistoryStatus::done, 2), row("empty", empty_fp, "x", HistoryStatus::running, 0, "/elsewhere"),
                                 row("bad", fp, "Day 1", HistoryStatus::failed, 0)});
  ASSERT_TRUE(text);
  test::write_file(fs::path(*folder) / "index.json", *text);
  set_live_offload_source({[] { return std::optional<std::vector<std::string>>({"empty", "old"}); }});
  auto again = check_card(posix_io(), *folder, src);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->first.previous);
  EXPECT_EQ(again->first.previous->row.id, "old");
  EXPECT_EQ(again->first.previous->relation.kind, CardDiffKind::same);
  EXPECT_TRUE(again->first.busy);

  // An empty card shares its fingerprint with every empty source: another one being copied
  // does not make it busy.
  auto empty = check_card(posix_io(), *folder, other.str());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->first.busy);
  set_live_offload_source({});

  auto gone = check_card(posix_io(), *folder, (card / "Day 1/A001.MOV").string());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), (card / "Day 1/A001.MOV").string() + " isn't there any more.");
}

TEST(CardCheck, SnapshotRelationByName) {
  test::TempHome home;
  TempDir card;
  test::write_file(card / "CARD/a.mov", "1");
  test::write_file(card / "CARD/b.mov", "2");
  std::string src = (card / "CARD").string();
  auto folder = *offloads_folder();
  auto now = check_card(posix_io(), folder, src);
  ASSERT_TRUE(now);
  // The snapshot of an earlier offload held a and b; c has been added since.
  nlohmann::ordered_json id, listing = nlohmann::ordered_json::array();
  to_json(id, now->first.identity);
  for (const auto& e : now->second) {
    nlohmann::ordered_json j;
    to_json(j, e);
    listing.push_back(j);
  }
  test::write_file(fs::path(folder) / "r1.card.json", nlohmann::ordered_json{{"identity", id}, {"listing", listing}}.dump(2));
  test::write_file(fs::path(folder) / "r0.card.json", "{\"identity\": 1}");
  test::write_file(card / "CARD/c.mov", "3");
  auto text = history_file_text({row("r1", "fp1:other", "CARD", HistoryStatus::done, 2), row("r0", "fp1:x", "CARD", HistoryStatus::done, 2)});
  test::write_file(fs::path(folder) / "index.json", *text);
  auto c = check_card(posix_io(), folder, src);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->first.previous);
  EXPECT_EQ(c->first.previous->row.id, "r1");
  EXPECT_EQ(c->first.previous->relation.kind, CardDiffKind::grown);
  EXPECT_EQ(c->first.previous->relation.added, std::vector<std::string>{"c.mov"});

  test::TestHost host;
  auto r = host.call("offload_check_card", {{"path", src}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["previous"]["relation"]["kind"], "grown");
  EXPECT_EQ((*r)["linkNote"], nullptr);
}

// The read-only note blames missing rights only where they are missing: a program running as
// root has them and is told plainly that the card isn't remounted.
TEST(ReadOnlyNote, SaysWhyByWhatWasChosenAndWhoAsks) {
  EXPECT_EQ(read_only_note("/", false).note,
            "This computer can't mount a card read-only without administrator rights. Mavikord took the card's file "
            "list on arrival and reports anything this computer changes.");
  EXPECT_EQ(read_only_note("/", true).note,
            "Mavikord doesn't mount the card read-only. It took the card's file list on arrival and reports anything "
            "this computer changes.");
  test::TempDir dir;
  fs::create_directories(dir.path() / "DCIM");
  for (const bool admin : {false, true})
    EXPECT_EQ(read_only_note((dir.path() / "DCIM").string(), admin).note, "A folder was chosen, not a whole card, so the card wasn't mounted read-only.");
  EXPECT_FALSE(read_only_note("/", true).readOnly);
}

}  // namespace
}  // namespace mk
