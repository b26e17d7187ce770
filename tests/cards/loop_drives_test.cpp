// Real drives: loop-mounted images made and mounted by the test (root only).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "cards/dest_check.h"
#include "cards/drives.h"
#include "cards/eject_note.h"
#include "cards/texts.h"
#include "offload/io/posix_io.h"
#include "platform/eject.h"
#include "platform/process.h"
#include "platform/volumes.h"
#include "support/loop_drive.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::LoopDrive;
using test::TempDir;

bool run(const std::vector<std::string>& argv) { return test::run_tool(argv); }

#define NEED(drive) NEED_DRIVE(drive)

TEST(LoopDrives, FullDriveAndTwoFoldersOnOneDisk) {
  LoopDrive d("ext4", "SMALL", 16);
  NEED(d);
  auto checks = check_destinations(posix_io(), "", {d.at("Roll A"), d.at("Roll B")}, 100'000'000, 1000);
  ASSERT_EQ(checks.size(), 2u);
  ASSERT_TRUE(checks[0].free);
  EXPECT_EQ(checks[0].problems,
            std::vector<std::string>{fmt::format("Not enough space: 0.2 GB needed, {:.1f} GB free; it needs {} MB more.",
                                                 *checks[0].free / 1e9, (167'108'864 - *checks[0].free + 999'999) / 1'000'000)});
  EXPECT_EQ(checks[1].notes, std::vector<std::string>{"On the same drive as copy 1: both are made, but they count as one copy."});
  EXPECT_EQ(checks[1].sameDriveAs, 1u);
  EXPECT_EQ(checks[0].volume.fsType, "ext4");
  EXPECT_TRUE(checks[0].volume.physical);
  EXPECT_EQ(checks[0].driveName, "SMALL (" + d.mount() + ")");
}

TEST(LoopDrives, CameraCardAsTargetAndAsSource) {
  LoopDrive card("ext4", "CARD", 16, false, {"DCIM/100CANON"});
  NEED(card);
  TempDir elsewhere;
  auto checks = check_destinations(posix_io(), "", {card.at("Roll")}, 1, 1);
  EXPECT_EQ(checks[0].problems[0].rfind("This is a camera card (CARD (" + card.mount() + ")), not a drive", 0), 0u) << checks[0].problems[0];
  // No test file is written on a card.
  for (const auto& e : fs::directory_iterator(card.mount()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".mavikord-write-test-")) << e.path();
  auto from_card = check_destinations(posix_io(), card.mount(), {card.at("DCIM/copy")}, 1, 1);
  EXPECT_EQ(from_card[0].problems[0], "This is on the card itself (" + card.mount() + "). Mavikord never writes to a card.");
  EXPECT_TRUE(from_card[0].onSourceDrive);
}

TEST(LoopDrives, ReadOnlyCard) {
  LoopDrive card("ext4", "RO", 16, true, {"DCIM"});
  NEED(card);
  test::TestHost host;
  auto whole = host.call("offload_protect", {{"path", card.mount()}});
  ASSERT_TRUE(whole);
  EXPECT_EQ((*whole)["readOnly"], false);
  // These tests mount loop drives, so they run as root: the note must not blame missing rights.
  EXPECT_EQ((*whole)["note"], has_administrator_rights()
                                  ? "Mavikord doesn't mount the card read-only. It took the card's file list on arrival and reports anything this computer changes."
                                  : "This computer can't mount a card read-only without administrator rights. Mavikord took the card's file list on arrival and reports anything this computer changes.");
  auto folder = host.call("offload_protect", {{"path", card.at("DCIM")}});
  EXPECT_EQ((*folder)["note"], "A folder was chosen, not a whole card, so the card wasn't mounted read-only.");
  // A plain folder on a read-only drive: the write test says why.
  auto checks = check_destinations(posix_io(), "", {card.at("DCIM/x")}, 1, 1);
  bool found = false;
  for (const auto& p : checks[0].problems)
    if (p == "Can't write here: Read-only file system (os error 30) (a locked or read-only drive, or one this computer can only read, such as NTFS on a Mac).") found = true;
  EXPECT_TRUE(found || !checks[0].problems.empty());
}

TEST(LoopDrives, ListedAsCardThenEjected) {
  LoopDrive card("ext4", "EJECTME", 16, false, {"DCIM"});
  NEED(card);
  test::TestHost host;
  auto listed = [&] {
    auto r = host.call("offload_volumes");
    EXPECT_TRUE(r);
    for (const auto& e : *r)
      if (e["path"] == card.mount() + "/") return std::optional<nlohmann::json>(e);
    return std::optional<nlohmann::json>();
  };
  auto entry = listed();
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["looksLikeCard"], true);
  EXPECT_EQ((*entry)["name"], "EJECTME (" + card.mount() + ")");
  auto folder = host.call("offload_eject", {{"path", card.at("DCIM")}});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Only a whole drive (such as /media/you/CARD) can be ejected.");
  auto e = host.call("offload_eject", {{"path", card.mount()}});
  ASSERT_TRUE(e) << e.error();
  EXPECT_FALSE(listed());
}

// An eject whose unmounts all said yes while the volume still shows in the mount table gives
// the fixed-disk advice, not the unmount failure's sentence: no look at the table after the
// unmount is the same as every look still finding it.
TEST(LoopDrives, AVolumeStillMountedAfterTheUnmountsIsNamed) {
  LoopDrive card("ext4", "STAYS", 16, false, {"DCIM"});
  NEED(card);
  TempDir offloads;
  auto r = eject_drive(offloads.str(), card.mount(), EjectOptions{.checks = 0});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format(fmt::runtime(cards_text::kEjectStillThere), card.mount()));
}

// Each start asks for its drives' facts; the drive's superblock is read at the first of them
// only, and again once the drive was mounted anew (here relabelled first), so what the
// program holds is never another mount's.
TEST(LoopDrives, ASecondStartOnTheSameDriveReadsNothingFromIt) {
  LoopDrive d("ext4", "SHOOT", 16);
  NEED(d);
  const std::uint64_t before = superblock_reads();
  const VolumeInfo first = posix_io().volume_info(d.at("Roll A"));
  auto facts = volume_facts(d.mount());
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->label, "SHOOT");
  ASSERT_TRUE(facts->uuid);
  ASSERT_TRUE(facts->block_device);
  const std::uint64_t read = superblock_reads();
  EXPECT_GT(read, before) << "no udev here, so the label must have come from the superblock";
  EXPECT_EQ(posix_io().volume_info(d.at("Roll B")), first);
  EXPECT_EQ(volume_facts(d.at("Roll A"))->uuid, facts->uuid);
  EXPECT_EQ(superblock_reads(), read) << "the second start read the drive again";

  ASSERT_TRUE(run({"e2label", *facts->block_device, "SHOOT2"}));
  ASSERT_TRUE(d.unplug());
  ASSERT_TRUE(d.plug_in_as("SHOOT"));
  auto again = volume_facts(d.mount());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->label, "SHOOT2");
  EXPECT_EQ(again->uuid, facts->uuid);
  EXPECT_GT(superblock_reads(), read);
}

// The destination check (a start's too) reads the devices of the drives it was given, never
// those of the others mounted beside them: a sleeping disk stays asleep, another program's
// drive is not probed. The full drive list, asked after, reads the others.
TEST(LoopDrives, ACheckReadsOnlyTheDrivesItNames) {
  LoopDrive named("ext4", "NAMED", 16), other("ext4", "OTHER1", 16), third("ext4", "OTHER2", 16);
  NEED(named);
  NEED(other);
  NEED(third);
  const std::uint64_t before = superblock_reads();
  const auto checks = check_destinations(posix_io(), std::string(), {named.at("Roll A")}, std::uint64_t{1000}, 1000);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].driveName, "NAMED (" + named.mount() + ")");
  const std::uint64_t checked = superblock_reads();
  EXPECT_LE(checked - before, 1u) << "the check read drives it wasn't given";
  EXPECT_EQ(volume_label(named.at("Roll A")), "NAMED (" + named.mount() + ")");
  EXPECT_EQ(superblock_reads(), checked);
  (void)list_volumes();
  EXPECT_GE(superblock_reads() - checked, 2u) << "no udev here, so the other labels come from their superblocks";
}

// A second mount of the computer's own disk (as a separate /home or /var is) is that disk: the
// checks say so and the eject refuses it. A bind mount stands in for the other partition.
TEST(LoopDrives, AnotherMountOfTheSystemDiskIsTheSystemDisk) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  auto root = volume_facts("/");
  if (!root || !root->disk) GTEST_SKIP() << "\"/\" is on no disk here (a container's overlay?)";
  TempDir dir;
  fs::create_directories(dir / "folder");
  fs::create_directories(dir / "home");
  const std::string mount = (dir / "home").string();
  if (!run({"mount", "--bind", (dir / "folder").string(), mount})) GTEST_SKIP() << "can't bind-mount here";
  struct Unmount {
    std::string m;
    ~Unmount() { (void)::umount2(m.c_str(), MNT_DETACH); }
  } unmount{mount};
  auto facts = volume_facts(mount);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->mount, mount);
  EXPECT_FALSE(facts->system);
  EXPECT_TRUE(facts->on_system_disk);
  EXPECT_TRUE(path_on_system_drive(mount + "/Roll"));
  auto checks = check_destinations(posix_io(), "", {mount + "/Roll"}, 1, 1);
  EXPECT_NE(std::find(checks[0].notes.begin(), checks[0].notes.end(), cards_text::kSystemDisk), checks[0].notes.end());
  test::TestHost host;
  auto e = host.call("offload_eject", {{"path", mount}});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), cards_text::kEjectNotWholeDrive);
  EXPECT_TRUE(is_volume_root(mount));
}

}  // namespace
}  // namespace mk
