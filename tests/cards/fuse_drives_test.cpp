// Cards and drives as Linux mounts exFAT, NTFS and FAT ones: images on loop devices served by
// exfat-fuse, ntfs-3g and fusefat (root, FUSE and loop devices needed; each test says what is
// missing and skips).
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "cards/dest_check.h"
#include "cards/texts.h"
#include "history/report_page.h"
#include "offload/engine/run_offload.h"
#include "offload/io/posix_io.h"
#include "offload/journal.h"
#include "offload/outcome.h"
#include "offload_runs/run_threads.h"
#include "platform/process.h"
#include "platform/volumes.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

extern char** environ;

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

using test::tool_error;

enum class Kind { exfat, ntfs, fat };

// An image of one file system on a loop device, mounted through its FUSE program on a folder of
// its own. Unmounted and detached when the test ends, whatever happened.
class FuseDrive {
 public:
  // `mib`: the image's size; `cluster`: exFAT's cluster size as mkfs.exfat takes it ("128K"),
  // its default when empty.
  FuseDrive(Kind kind, const std::string& label, const std::vector<std::string>& dirs = {}, std::uint64_t mib = 160,
            const std::string& cluster = "") {
    if (::geteuid() != 0) { why_ = "needs root for loop devices and FUSE mounts"; return; }
    if (!fs::exists("/dev/fuse")) { why_ = "no /dev/fuse here"; return; }
    struct Tools {
      std::string mkfs, mount;
    } tools = kind == Kind::exfat ? Tools{"mkfs.exfat", "mount.exfat-fuse"}
              : kind == Kind::ntfs ? Tools{"mkntfs", "ntfs-3g"}
                                   : Tools{"mkfs.vfat", "fusefat"};
    for (const auto& t : {tools.mkfs, tools.mount})
      if (!find_program(t)) { why_ = t + " is not installed (scripts/setup.sh installs it)"; return; }
    image_ = (dir_ / "drive.img").string();
    // Not named after the label: the name a drive is listed by must come from its device.
    mount_ = (dir_ / (label + "-mount")).string();
    fs::create_directories(mount_);
    { std::ofstream(image_).close(); }
    fs::resize_file(image_, mib << 20);  // 160 MiB: beyond the 64 MiB margin the checks keep free
    std::string dev;
    if (auto e = tool_error({"losetup", "-f", "--show", image_}, &dev)) { why_ = "no loop device: " + *e; return; }
    while (!dev.empty() && (dev.back() == '\n' || dev.back() == ' ')) dev.pop_back();
    device_ = dev;
    std::vector<std::string> mkfs = kind == Kind::exfat ? std::vector<std::string>{"mkfs.exfat", "-L", label}
                                    : kind == Kind::ntfs ? std::vector<std::string>{"mkntfs", "-q", "-f", "-L", label, device_}
                                                         : std::vector<std::string>{"mkfs.vfat", "-n", label, device_};
    if (kind == Kind::exfat) {
      if (!cluster.empty()) mkfs.insert(mkfs.end(), {"-c", cluster});
      mkfs.push_back(device_);
    }
    if (auto e = tool_error(mkfs)) { why_ = *e; return; }
    std::vector<std::string> mount = kind == Kind::fat ? std::vector<std::string>{"fusefat", "-o", "rw+", device_, mount_}
                                                       : std::vector<std::string>{tools.mount, device_, mount_};
    if (auto e = tool_error(mount)) { why_ = "FUSE mount failed: " + *e; return; }
    mounted_ = true;
    for (const auto& d : dirs) fs::create_directories(fs::path(mount_) / d);
  }
  ~FuseDrive() {
    if (mounted_ && ::umount2(mount_.c_str(), 0) != 0) ::umount2(mount_.c_str(), MNT_DETACH);
    // Detaching a device its FUSE program still holds leaves it to clear itself once let go.
    if (!device_.empty()) (void)tool_error({"losetup", "-d", device_});
  }
  const std::string& skip_reason() const { return why_; }
  const std::string& mount() const { return mount_; }
  const std::string& device() const { return device_; }
  std::string at(const std::string& rel) const { return (fs::path(mount_) / rel).string(); }

 private:
  TempDir dir_;
  std::string image_, mount_, device_;
  bool mounted_ = false;
  std::string why_;
};

#define NEED(drive) \
  if (!(drive).skip_reason().empty()) GTEST_SKIP() << (drive).skip_reason()

bool has(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

TEST(FuseDrives, ExfatCardIsListedAsACardWithItsKind) {
  FuseDrive card(Kind::exfat, "EXCARD", {"DCIM/100CANON"});
  NEED(card);
  test::write_file(card.at("DCIM/100CANON/IMG_0001.JPG"), std::string(1000, 'j'));
  test::TestHost host;
  auto r = host.call("offload_volumes");
  ASSERT_TRUE(r) << r.error();
  std::optional<nlohmann::json> entry;
  for (const auto& e : *r)
    if (e["path"] == card.mount() + "/") entry = e;
  ASSERT_TRUE(entry) << r->dump();
  EXPECT_EQ((*entry)["looksLikeCard"], true);
  EXPECT_EQ((*entry)["name"], "EXCARD (" + card.mount() + ")");
  EXPECT_EQ((*entry)["volume"]["fsType"], "exfat");
  EXPECT_EQ((*entry)["volume"]["physical"], true);
  EXPECT_TRUE((*entry)["volume"]["device"].get<std::string>().starts_with("/dev/loop"));
  EXPECT_TRUE((*entry)["volume"]["volumeId"].get<std::string>().starts_with("vol:"));
  EXPECT_EQ((*entry)["system"], false);

  // The computer's own disk is never ejected; the card is unmounted and leaves the list.
  auto own = host.call("offload_eject", {{"path", "/"}});
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error(), cards_text::kEjectNotWholeDrive);
  auto ejected = host.call("offload_eject", {{"path", card.mount()}});
  ASSERT_TRUE(ejected) << ejected.error();
  auto after = host.call("offload_volumes");
  ASSERT_TRUE(after);
  for (const auto& e : *after) EXPECT_NE(e["path"], card.mount() + "/");
  EXPECT_FALSE(is_volume_root(card.mount()));
}

TEST(FuseDrives, NtfsDriveGetsTheNtfsAdvice) {
  FuseDrive drive(Kind::ntfs, "NTFSDRV");
  NEED(drive);
  auto checks = check_destinations(posix_io(), "", {drive.at("Day 1")}, 1000, 1000);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].problems, std::vector<std::string>{});
  EXPECT_TRUE(has(checks[0].notes, cards_text::kNtfsAdvice)) << fmt::format("{}", fmt::join(checks[0].notes, " | "));
  EXPECT_FALSE(has(checks[0].notes, cards_text::kSystemDisk));
  EXPECT_EQ(checks[0].volume.fsType, "ntfs");
  EXPECT_EQ(checks[0].driveName, "NTFSDRV (" + drive.mount() + ")");
}

// exFAT finds a name whatever its case: "Backup" and "backup" chosen on it would be one copy.
TEST(FuseDrives, TwoSpellingsOfOneFolderOnExfatAreChosenTwice) {
  FuseDrive drive(Kind::exfat, "EXDRV");
  NEED(drive);
  auto checks = check_destinations(posix_io(), "", {drive.at("Backup"), drive.at("backup/")}, 1000, 1000);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[1].problems, std::vector<std::string>{cards_text::kChosenTwice});
}

// And "card/sub" beside the folder "CARD" being copied is inside it there: the copy would go
// into what it copies. The same names on this computer's own drive are two folders (checks_test).
TEST(FuseDrives, AFolderInsideTheCardInAnotherCaseIsInsideItOnExfat) {
  FuseDrive drive(Kind::exfat, "EXMIX", {"CARD/A"});
  NEED(drive);
  auto checks = check_destinations(posix_io(), drive.at("CARD"), {drive.at("card/sub")}, 1000, 1000);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].problems, std::vector<std::string>{"This folder is inside the folder being copied (" +
                                                         drive.at("CARD") + "): the copy would go into itself."});
}

// Only what lies below an exFAT drive's mount folder is compared without case: the folder it is
// mounted in is this computer's own, where "excard-mount" beside "EXCARD-mount" is another
// folder, and a folder card "Excard-mount" there is not the drive.
TEST(FuseDrives, CaseIsFoldedOnlyBelowTheFoldingDrivesMount) {
  FuseDrive drive(Kind::exfat, "EXCARD");
  NEED(drive);
  const fs::path beside = fs::path(drive.mount()).parent_path();
  fs::create_directories(beside / "excard-mount");
  fs::create_directories(beside / "Excard-mount/A001");
  struct Case {
    const char* what;
    std::string source, dest;
  };
  const Case cases[] = {
      {"an ext4 folder beside the exFAT card's mount folder", drive.mount(), (beside / "excard-mount").string()},
      {"the exFAT drive beside a folder card of its mount folder's name", (beside / "Excard-mount").string(), drive.at("bak")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto checks = check_destinations(posix_io(), c.source, {c.dest}, 1000, 1000);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].problems.empty()) << ::testing::PrintToString(checks[0].problems);
  }
}

TEST(FuseDrives, FatDriveCantTakeAFiveGigabyteFile) {
  FuseDrive drive(Kind::fat, "FATDRV");
  NEED(drive);
  TempDir card;
  fs::create_directories(card / "DCIM/100CANON");
  { std::ofstream((card / "DCIM/100CANON/BIG.MOV").string()).close(); }
  fs::resize_file(card / "DCIM/100CANON/BIG.MOV", 5'000'000'000);  // sparse: takes no room
  test::write_file(card / "DCIM/100CANON/IMG_0001.JPG", std::string(1000, 'j'));
  auto listed = posix_io().list_folder(card.str());
  ASSERT_TRUE(listed);
  std::uint64_t bytes = 0, biggest = 0;
  for (const auto& e : *listed) {
    bytes += e.size;
    biggest = std::max(biggest, e.size);
  }
  auto checks = check_destinations(posix_io(), card.str(), {drive.at("Day 1")}, bytes, biggest);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_TRUE(has(checks[0].problems,
                  "This drive's file system (vfat) can't hold files of 4 GB or more; the card's biggest is 5.0 GB."))
      << fmt::format("{}", fmt::join(checks[0].problems, " | "));
  EXPECT_TRUE(has(checks[0].notes, cards_text::kFat32Advice));
  // fusefat names only itself as the mount's source: the device comes from its command line.
  EXPECT_EQ(checks[0].driveName, "FATDRV (" + drive.mount() + ")");
  EXPECT_EQ(checks[0].volume.fsType, "vfat");
  ASSERT_TRUE(checks[0].volume.volumeId);
  EXPECT_TRUE(checks[0].volume.volumeId->starts_with("vol:")) << *checks[0].volume.volumeId;
  EXPECT_TRUE(checks[0].volume.physical);
  // Files under the limit are fine there.
  auto small = check_destinations(posix_io(), "", {drive.at("Day 1")}, 1000, 4'294'967'295);
  EXPECT_EQ(small[0].problems, std::vector<std::string>{});
}

// Flushes what the test wrote on `drive` alone: the machine-wide sync waits on every other
// program's dirty data and on any FUSE drive anywhere that has stopped answering.
void flush_drive(const FuseDrive& drive) {
  const int fd = ::open(drive.mount().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::syncfs(fd);
  ::close(fd);
}

// Fills `drive` with a file of its own until `free` bytes are left, in whole clusters.
std::optional<std::string> leave_free(const FuseDrive& drive, std::uint64_t free) {
  const std::string filler = drive.at("filler.bin");
  fs::remove(filler);
  const auto now = posix_io().free_space(drive.mount());
  const auto unit = posix_io().allocation_unit(drive.mount());
  if (!now || !unit || *now < free) return "the drive is too small for the test";
  const std::uint64_t fill = (*now - free) / *unit * *unit;
  std::ofstream out(filler, std::ios::binary);
  const std::string block(*unit, 'f');
  for (std::uint64_t n = 0; n < fill; n += *unit) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  out.close();
  if (!out) return "couldn't write the filler";
  flush_drive(drive);
  return std::nullopt;
}

// An exFAT drive of 128 KiB clusters, the default on large drives, gives each small still a
// whole cluster: a card of thousands of them takes several times its bytes there. The start
// asks for that room, so a drive with room for the bytes is refused before anything is
// copied, and a copy the start let through, killed half-way, resumes without a word of space.
TEST(FuseDrives, AnExfatDriveOfLargeClustersIsAskedTheRoomItsCopyTakesAndAKilledCopyResumes) {
  FuseDrive drive(Kind::exfat, "BIGCLUST", {}, 512, "128K");
  NEED(drive);
  ASSERT_EQ(posix_io().allocation_unit(drive.mount()), 131072u);
  TempDir card;
  std::uint64_t bytes = 0, biggest = 0;
  constexpr int kStills = 2000;
  for (int i = 0; i < kStills; ++i) {
    const std::size_t size = 3000 + (static_cast<std::size_t>(i) * 7919) % 37000;
    std::string still(size, static_cast<char>('a' + i % 26));
    std::memcpy(still.data(), &i, sizeof i);  // no two alike
    const fs::path at = card / fmt::format("DCIM/{}CANON/IMG_{:04}.JPG", 100 + i / 500, i);
    fs::create_directories(at.parent_path());
    test::write_file(at, still);
    bytes += size;
    biggest = std::max<std::uint64_t>(biggest, size);
  }
  auto listed = posix_io().list_folder(card.str());
  ASSERT_TRUE(listed);
  const std::string dest = drive.at("Day 1");
  // The stills, the folders DCIM, its four and "Day 1", each in whole clusters.
  const std::uint64_t room = kStills * 131072ull + 6 * 131072ull + kSpaceMargin;
  ASSERT_GT(room, bytes + kSpaceMargin + 100'000'000);

  // Room for the bytes and the margin with 10 MB to spare, as a start that counted bytes took
  // it: the copy would run out of room on the way.
  ASSERT_EQ(leave_free(drive, bytes + kSpaceMargin + 10'000'000), std::nullopt);
  auto tight = check_destinations(posix_io(), card.str(), {dest}, *listed, biggest);
  ASSERT_EQ(tight.size(), 1u);
  ASSERT_EQ(tight[0].problems.size(), 1u) << fmt::format("{}", fmt::join(tight[0].problems, " | "));
  EXPECT_EQ(tight[0].problems[0], fmt::format("Not enough space: {:.1f} GB needed, {:.1f} GB free; it needs {} MB more.",
                                              room / 1e9, *tight[0].free / 1e9, (room - *tight[0].free + 999'999) / 1'000'000));

  // Room for what the copy takes, and a little for the folders' entries as they grow.
  ASSERT_EQ(leave_free(drive, room + (2 << 20)), std::nullopt);
  auto fits = check_destinations(posix_io(), card.str(), {dest}, *listed, biggest);
  ASSERT_EQ(fits.size(), 1u);
  EXPECT_EQ(fits[0].problems, std::vector<std::string>{});

  // The copy, killed once half the stills are verified and a batch is under way.
  TempDir records;
  Plan plan;
  plan.id = "exfat-kill";
  plan.source = card.str();
  plan.dests = {dest};
  plan.journal = (records / "exfat-kill.journal.jsonl").string();
  plan.hostname = "test-host";
  plan.toolVersion = "0.1.0";
  const std::vector<std::string> args = {MAVIKORD_ENGINE_CHILD, "--default-tuning", plan.id, plan.source, plan.journal, dest};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  std::size_t verified = 0;
  int status = 0;
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    verified = replay_journal(read_journal(posix_io(), plan.journal)).verified.size();
    if (verified >= kStills / 2) break;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_FALSE(ended) << "the copy ended before the kill, status " << status;
  ASSERT_GE(verified, kStills / 2u) << "the copy didn't get half-way in 5 minutes";
  ASSERT_LT(verified, static_cast<std::size_t>(kStills));

  std::atomic<bool> cancel{false};
  auto r = run_offload(posix_io(), plan, Tuning{}, [](const EngineProgress&) {}, cancel);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->dests.size(), 1u);
  EXPECT_FALSE(r->dests[0].stopped) << *r->dests[0].stopped;
  for (const auto& w : r->warnings) EXPECT_EQ(w.find("space"), std::string::npos) << w;
  EXPECT_EQ(r->dests[0].verifiedFiles, static_cast<std::uint64_t>(kStills));
  std::size_t parts = 0;
  for (const auto& e : fs::recursive_directory_iterator(dest))
    if (e.path().string().ends_with(".mavikord-part")) ++parts;
  EXPECT_EQ(parts, 0u);
}

Plan fuse_plan(const std::string& source, const std::string& dest, const TempDir& records);

// Runs the engine program copying `plan` and kills it once its journal holds `verified` copies;
// answers how many it held then, or 0 when the copy ended by itself or got nowhere in 5 minutes.
std::size_t kill_copy_after(const Plan& plan, std::size_t verified) {
  std::vector<std::string> args = {MAVIKORD_ENGINE_CHILD, "--default-tuning", plan.id, plan.source, plan.journal};
  args.insert(args.end(), plan.dests.begin(), plan.dests.end());
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::size_t now = replay_journal(read_journal(posix_io(), plan.journal)).verified.size();
    if (now >= verified) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return now;
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return 0;
}

std::uint64_t in_clusters(std::uint64_t size, std::uint64_t unit) { return (size + unit - 1) / unit * unit; }

// Writes `n` stills, no two alike, of 20 to 60 KB into one folder of `card`; answers the room the
// start asks for their copy on a drive of `unit`-byte clusters (every still in whole clusters, a
// cluster a folder: DCIM, 100CANON and the `levels` of the copy's own folder; the margin) and
// the biggest still.
std::pair<std::uint64_t, std::uint64_t> write_stills(const TempDir& card, int n, std::uint64_t unit, int levels) {
  std::uint64_t room = 0, biggest = 0;
  for (int i = 0; i < n; ++i) {
    const std::size_t size = 20000 + (static_cast<std::size_t>(i) * 7919) % 40000;
    std::string still(size, static_cast<char>('a' + i % 26));
    std::memcpy(still.data(), &i, sizeof i);
    test::write_file(card / fmt::format("DCIM/100CANON/IMG_{:04}.JPG", i), still);
    room += in_clusters(size, unit);
    biggest = std::max<std::uint64_t>(biggest, size);
  }
  return {room + (2 + levels) * unit + kSpaceMargin, biggest};
}

bool part_files_left(const std::string& dest) {
  for (const auto& e : fs::recursive_directory_iterator(dest))
    if (e.path().string().ends_with(".mavikord-part")) return true;
  return false;
}

// A drive of 32 KiB clusters with exactly the room the start asks for a card of a thousand
// stills in one folder. The folder's names outgrow its first cluster and a stop leaves the
// offload's records (its ASC MHL manifest, its report copies), both out of the margin the start
// kept beside the copy. Each resume asks what is left of the card and of that margin, so the
// copy killed half-way, refused while another file holds one of its clusters, then stopped,
// still ends with every still verified; the refusal says what is missing to the MB.
TEST(FuseDrives, ACopyGivenExactlyTheRoomItsStartAsksResumesAfterAKillAndAStop) {
  constexpr std::uint64_t kUnit = 32768;
  constexpr int kStills = 1000;
  FuseDrive drive(Kind::exfat, "SMALLCL", {}, 128, "32K");
  NEED(drive);
  ASSERT_EQ(posix_io().allocation_unit(drive.mount()), kUnit);
  TempDir card, records;
  const auto [room, biggest] = write_stills(card, kStills, kUnit, 1);
  const std::string dest = drive.at("Day 1");
  ASSERT_EQ(leave_free(drive, room), std::nullopt);
  ASSERT_EQ(posix_io().free_space(drive.mount()), room);
  auto listed = posix_io().list_folder(card.str());
  ASSERT_TRUE(listed);
  auto fits = check_destinations(posix_io(), card.str(), {dest}, *listed, biggest);
  ASSERT_EQ(fits.size(), 1u);
  ASSERT_EQ(fits[0].problems, std::vector<std::string>{});

  Plan plan = fuse_plan(card.str(), dest, records);
  ASSERT_GE(kill_copy_after(plan, kStills / 2), kStills / 2u) << "the copy didn't get half-way before it ended";
  struct stat folder {};
  ASSERT_EQ(::stat(drive.at("Day 1/DCIM/100CANON").c_str(), &folder), 0);
  ASSERT_GT(static_cast<std::uint64_t>(folder.st_size), kUnit) << "the folder's names still fit its first cluster";

  const auto quiet = [](const EngineProgress&) {};
  std::atomic<bool> cancel{false};
  {
    // Another file holds one cluster the copy was given: the resume asks exactly what is left.
    test::write_file(drive.at("other.bin"), std::string(kUnit, 'o'));
    flush_drive(drive);
    auto refused = run_offload(posix_io(), plan, Tuning{}, quiet, cancel);
    ASSERT_TRUE(refused) << refused.error();
    ASSERT_TRUE(refused->dests[0].stopped);
    EXPECT_TRUE(refused->dests[0].stopped->starts_with("Not enough space: ")) << *refused->dests[0].stopped;
    EXPECT_TRUE(refused->dests[0].stopped->ends_with(" GB free; it needs 1 MB more.")) << *refused->dests[0].stopped;
    fs::remove(drive.at("other.bin"));
    flush_drive(drive);
  }

  // Stopped with three quarters done: its manifest and report copies go on the drive.
  auto stopped = run_offload(posix_io(), plan, Tuning{}, [&](const EngineProgress& p) {
    if (p.doneFiles >= kStills * 3 / 4) cancel = true;
  }, cancel);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->dests[0].stopped) << *stopped->dests[0].stopped;
  EXPECT_TRUE(stopped->cancelled);
  EXPECT_TRUE(fs::exists(fs::path(dest) / plan.reportFolder / outcome_copy_name(plan.id)));
  EXPECT_TRUE(fs::exists(fs::path(dest) / "ascmhl/ascmhl_chain.xml"));

  cancel = false;
  auto done = run_offload(posix_io(), plan, Tuning{}, quiet, cancel);
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(done->dests[0].stopped) << *done->dests[0].stopped;
  for (const auto& w : done->warnings) EXPECT_EQ(w.find("space"), std::string::npos) << w;
  EXPECT_EQ(done->dests[0].verifiedFiles, static_cast<std::uint64_t>(kStills));
  EXPECT_FALSE(part_files_left(dest));
}

// The page's check asks a drive what the start asks it: given the card to list, the command
// counts every still in whole clusters, so it refuses the drive the start refuses, in the same
// sentence with the shortfall, and passes the one the start copies onto. Bytes alone, as older
// callers send them, still ask the bytes and the margin.
TEST(FuseDrives, ThePageChecksAnExfatDriveAsTheStartDoes) {
  constexpr std::uint64_t kUnit = 32768;
  FuseDrive drive(Kind::exfat, "PAGECHK", {}, 96, "32K");
  NEED(drive);
  ASSERT_EQ(posix_io().allocation_unit(drive.mount()), kUnit);
  test::TempHome home;
  TempDir card;
  constexpr int kStills = 300;
  const auto [room, biggest] = write_stills(card, kStills, kUnit, 2);
  std::uint64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(card.str()))
    if (e.is_regular_file()) bytes += e.file_size();
  ASSERT_LT(bytes + kSpaceMargin, room - kUnit);
  const std::string dest = drive.at("Day 1/A001");
  test::TestHost host;
  auto checked = host.call("offload_check_card", {{"path", card.str()}});
  ASSERT_TRUE(checked) << checked.error();
  const nlohmann::json start = {{"source", card.str()}, {"dests", {dest}}, {"rollPath", "Day 1/A001"},
                                {"fingerprint", (*checked)["identity"]["fingerprint"]}, {"algorithm", "xxh64"},
                                {"fullVerify", false}};
  for (const std::uint64_t free : {room - kUnit, room}) {
    SCOPED_TRACE(free);
    ASSERT_EQ(leave_free(drive, free), std::nullopt);
    ASSERT_EQ(posix_io().free_space(drive.mount()), free);
    auto page = host.call("offload_check_dests", {{"source", card.str()}, {"dests", {dest}}, {"bytes", 0},
                                                  {"biggest", biggest}, {"sources", {card.str()}}});
    ASSERT_TRUE(page) << page.error();
    auto older = host.call("offload_check_dests",
                           {{"source", card.str()}, {"dests", {dest}}, {"bytes", bytes}, {"biggest", biggest}});
    ASSERT_TRUE(older) << older.error();
    EXPECT_EQ((*older)[0]["problems"], nlohmann::json::array());
    auto started = host.call("offload_start", {{"args", start}});
    if (free < room) {
      const std::string no_room = fmt::format("Not enough space: {:.1f} GB needed, {:.1f} GB free; it needs 1 MB more.",
                                              room / 1e9, free / 1e9);
      EXPECT_EQ((*page)[0]["problems"], nlohmann::json::array({no_room}));
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(), dest + ": " + no_room);
      continue;
    }
    EXPECT_EQ((*page)[0]["problems"], nlohmann::json::array());
    ASSERT_TRUE(started) << started.error();
    const std::string id = started->get<std::string>();
    std::optional<nlohmann::json> ended;
    for (int k = 0; k < 2400 && !ended; ++k) {
      for (const auto& e : host.events().named("offload-done"))
        if (e.payload["id"] == id) ended = e.payload;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(ended) << "the copy didn't end in 2 minutes";
    EXPECT_EQ((*ended)["row"]["status"], "done") << ended->dump();
  }
  EXPECT_TRUE(wait_for_offload_threads(std::chrono::seconds(60)));
}

// The device a drive's FUSE program reads can't be opened by this thread, or by the threads
// it starts while this lives: root without the capabilities that pass over file permissions,
// on a device that grants nobody anything, as a normal user stands before /dev/sdb.
class DeviceOutOfReach {
 public:
  explicit DeviceOutOfReach(const std::string& device) : device_(device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0 || ::chmod(device.c_str(), 0) != 0) return;
    mode_ = st.st_mode & 07777;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct less[2] = {saved_[0], saved_[1]};
    less[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = ::syscall(SYS_capset, &header_, less) == 0;
  }
  ~DeviceOutOfReach() {
    if (dropped_) (void)::syscall(SYS_capset, &header_, saved_);
    if (mode_) (void)::chmod(device_.c_str(), *mode_);
  }
  bool ok() const { return dropped_; }

 private:
  std::string device_;
  std::optional<mode_t> mode_;
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

Plan fuse_plan(const std::string& source, const std::string& dest, const TempDir& records) {
  Plan plan;
  plan.id = "65e0c3a1-0a1b2c3d";
  plan.source = source;
  plan.dests = {dest};
  plan.journal = (records / (plan.id + ".journal.jsonl")).string();
  plan.hostname = "test-host";
  plan.toolVersion = "0.1.0";
  return plan;
}

const std::vector<std::pair<std::string, std::string>> kCardFiles = {
    {"DCIM/100CANON/IMG_0001.JPG", std::string(300'000, 'a')},
    {"DCIM/100CANON/IMG_0002.JPG", std::string(1'500'001, 'b')},
    {"DCIM/100CANON/MVI_0003.MOV", std::string(9'000'000, 'c')},
};

// Each FUSE program reads its device through the system's cache; with the device's pages
// written out and dropped before each read-back, the copies are read from the drive itself,
// as its own count of sectors read shows, and nothing warns of the cache.
TEST(FuseDrives, ReadBacksFromExfatNtfsAndFatDrivesGoPastTheCache) {
  FuseDrive card(Kind::exfat, "EXCARD", {"DCIM/100CANON"});
  NEED(card);
  for (const auto& [rel, bytes] : kCardFiles) test::write_file(card.at(rel), bytes);
  for (auto [kind, fs_type] : {std::pair{Kind::exfat, "exfat"}, {Kind::ntfs, "ntfs"}, {Kind::fat, "vfat"}}) {
    FuseDrive drive(kind, "DRIVE");
    NEED(drive);
    TempDir records;
    Plan plan = fuse_plan(card.mount(), drive.at("Day 1/EXCARD"), records);
    plan.fullVerify = true;  // the card is read twice, the second time past the cache too
    std::atomic<bool> cancel{false};
    auto outcome = run_offload(posix_io(), plan, Tuning{}, [](const EngineProgress&) {}, cancel);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->dests[0].volume.fsType, fs_type);
    for (const auto& f : outcome->files) {
      EXPECT_TRUE(f.sourceVerified) << fs_type << " " << f.rel;
      EXPECT_TRUE(f.dests[0].is_verified()) << fs_type << " " << f.rel << ": " << f.dests[0].reason;
    }
    EXPECT_EQ(outcome->dests[0].verifiedFiles, kCardFiles.size()) << fs_type;
    EXPECT_EQ(outcome->dests[0].cachedReadbacks, 0u) << fs_type;
    EXPECT_EQ(outcome->warnings, std::vector<std::string>{}) << fs_type;
    for (const auto& [rel, bytes] : kCardFiles)
      EXPECT_EQ(posix_io().read_all(drive.at("Day 1/EXCARD/" + rel)).value(), bytes) << fs_type;
  }
}

// Where the device can't be opened, the read-backs still verify every copy but come from the
// cache: the outcome warns by the drive's name with their count, so the card isn't called
// safe to format until that is read, the journal marks each copy, and the report says it once.
TEST(FuseDrives, CachedReadBacksOnAnExfatDriveAreAWarningNamingTheDrive) {
  FuseDrive card(Kind::exfat, "EXCARD", {"DCIM/100CANON"});
  NEED(card);
  FuseDrive drive(Kind::exfat, "EXDRIVE");
  NEED(drive);
  for (const auto& [rel, bytes] : kCardFiles) test::write_file(card.at(rel), bytes);
  TempDir records;
  const std::string dest = drive.at("Day 1/EXCARD");
  Plan plan = fuse_plan(card.mount(), dest, records);
  std::atomic<bool> cancel{false};
  Result<Outcome> outcome = fail("not run");
  {
    DeviceOutOfReach locked(drive.device());
    ASSERT_TRUE(locked.ok()) << "couldn't shut " << drive.device() << " off";
    outcome = run_offload(posix_io(), plan, Tuning{}, [](const EngineProgress&) {}, cancel);
  }
  ASSERT_TRUE(outcome) << outcome.error();
  for (const auto& f : outcome->files) EXPECT_TRUE(f.dests[0].is_verified()) << f.rel << ": " << f.dests[0].reason;
  ASSERT_EQ(outcome->dests.size(), 1u);
  EXPECT_EQ(outcome->dests[0].verifiedFiles, kCardFiles.size());
  EXPECT_EQ(outcome->dests[0].cachedReadbacks, kCardFiles.size());
  const std::string warning =
      dest + ": 3 read-backs went through this computer's cache, because the drive's file system doesn't let reads go "
             "past it, so they show what the computer held rather than what reached the drive.";
  EXPECT_EQ(outcome->warnings, std::vector<std::string>{warning});
  std::size_t cached_records = 0;
  for (const auto& rec : read_journal(posix_io(), plan.journal))
    if (const auto* v = std::get_if<Record::Verified>(&rec.v)) cached_records += v->cached ? 1 : 0;
  EXPECT_EQ(cached_records, kCardFiles.size());

  HistoryRow row;
  row.id = plan.id;
  row.source = plan.source;
  row.volumeName = "EXCARD";
  row.rollPath = "Day 1/EXCARD";
  row.safe = true;
  const std::string page = write_offload_report(row, *outcome, std::nullopt, "test-host");
  EXPECT_NE(page.find(warning), std::string::npos);
  EXPECT_EQ(page.find("Copy 1: 3 read-backs"), std::string::npos);
}

// Kills the FUSE program serving `device`, as a drive pulled out from under it leaves its mount
// answering "Transport endpoint is not connected". True once the mount answers so.
bool kill_fuse_program(const std::string& device, const std::string& mount) {
  bool killed = false;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t at = 0; at < cmdline.size();) {
      const std::size_t end = cmdline.find('\0', at);
      args.push_back(cmdline.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (!args.empty() && args[0].find("exfat") != std::string::npos && has(args, device))
      killed = ::kill(std::stoi(pid), SIGKILL) == 0 || killed;
  }
  if (!killed) return false;
  for (int i = 0; i < 500; ++i) {
    struct stat st {};
    if (::stat(mount.c_str(), &st) != 0 && errno == ENOTCONN) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A drive whose FUSE program goes away in the middle of an offload (an exFAT drive unplugged)
// is a drive gone: it stops at once with the words for one, and what failed there fails by
// that kind, so the row says to resume once it is back.
TEST(FuseDrives, AnExfatDriveWhoseProgramDiesMidCopyIsGone) {
  FuseDrive drive(Kind::exfat, "SHUTTLE_D");
  NEED(drive);
  TempDir card, records;
  constexpr int kFiles = 6;
  for (int i = 0; i < kFiles; ++i)
    test::write_file(card / fmt::format("DCIM/100CANON/IMG_{:04}.JPG", i), std::string(200'000 + i, static_cast<char>('a' + i)));
  Plan plan = fuse_plan(card.str(), drive.at("Day 1"), records);
  Tuning tuning;
  tuning.maxBatchFiles = 1;
  std::atomic<bool> cancel{false};
  bool killed = false;
  auto outcome = run_offload(posix_io(), plan, tuning, [&](const EngineProgress& p) {
    if (!killed && p.phase == "copying" && p.file == "DCIM/100CANON/IMG_0003.JPG")
      killed = kill_fuse_program(drive.device(), drive.mount());
  }, cancel);
  ASSERT_TRUE(killed) << "the FUSE program of " << drive.device() << " couldn't be killed";
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(outcome->dests[0].stopped);
  EXPECT_EQ(*outcome->dests[0].stopped,
            drive.at("Day 1") + " isn't there any more: the drive it was on has gone (unplugged or unmounted).");
  EXPECT_EQ(outcome->dests[0].verifiedFiles, 3u);
  std::size_t gone = 0;
  for (const auto& f : outcome->files) {
    const DestState& s = f.dests[0];
    if (s.state != DestStateKind::failed) continue;
    EXPECT_EQ(s.kind, mk::Kind::driveGone) << f.rel << ": " << s.reason;
    ++gone;
  }
  EXPECT_EQ(gone, 1u);
}

}  // namespace
}  // namespace mk
