// A card of awkward names offloaded to real drives: an ext4 one, which holds any bytes as a
// name, and an exFAT one (its FUSE program on a loop device), which holds UTF-16 names without
// control characters. Root, loop devices and FUSE needed; each test says what is missing.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "engine_kit.h"
#include "offload/io/posix_io.h"
#include "offload/paths.h"
#include "schema_check.h"
#include "support/loop_drive.h"

namespace mk {
namespace {
namespace fs = std::filesystem;

TEST(EngineNamesOnDrives, EveryFileIsCopiedUnderItsNameOrNamedWithWhy) {
  test::LoopDrive ext4("ext4", "NAMES4", 200);
  NEED_DRIVE(ext4);
  test::LoopDrive exfat("exfat", "NAMESX", 200);
  NEED_DRIVE(exfat);
  const std::string bad = "DCIM/bad\xff\xfe.JPG", ctl = "DCIM/ctl\x01.JPG", tab = "DCIM/tab\t.JPG";
  const std::string longest = "DCIM/" + std::string(251, 'L') + ".JPG";
  test::Rig rig({{bad, test::bytes_of(70000, 1)},
                 {ctl, test::bytes_of(3000, 2)},
                 {tab, test::bytes_of(4000, 3)},
                 {longest, test::bytes_of(5000, 4)},
                 {"DCIM/A.JPG", test::bytes_of(6000, 5)}},
                0);
  ASSERT_EQ(::mkfifo((fs::path(rig.card) / "DCIM/pipe").c_str(), 0600), 0);
  rig.plan.dests = rig.dests = {ext4.at("Shoot 01"), exfat.at("Shoot 01")};
  auto r = test::run_to_end(posix_io(), rig);
  ASSERT_TRUE(r) << r.error();
  const Outcome& o = *r;
  ASSERT_EQ(o.files.size(), 5u);
  for (const DestResult& d : o.dests) ASSERT_FALSE(d.stopped) << d.path << ": " << *d.stopped;
  const std::map<std::string, std::string> refused = {
      {bad, "this drive can't hold its name, which isn't UTF-8"},
      {ctl, "this drive can't hold its name, which holds the character U+0001"},
      {tab, "this drive can't hold its name, which holds the character U+0009"}};
  for (const FileResult& f : o.files) {
    EXPECT_TRUE(f.dests[0].is_verified()) << shown_name(f.rel) << ": " << f.dests[0].reason;
    if (auto it = refused.find(f.rel); it != refused.end()) {
      EXPECT_EQ(f.dests[1].state, DestStateKind::failed) << shown_name(f.rel);
      EXPECT_TRUE(f.dests[1].reason.starts_with(it->second)) << shown_name(f.rel) << ": " << f.dests[1].reason;
      EXPECT_EQ(f.dests[1].kind, Kind::badPath) << shown_name(f.rel);
    } else {
      EXPECT_TRUE(f.dests[1].is_verified()) << shown_name(f.rel) << ": " << f.dests[1].reason;
    }
  }
  test::expect_verified_means_on_disk(rig, o);
  for (const std::string& dest : rig.dests) EXPECT_TRUE(test::part_files_under(dest).empty()) << dest;
  auto warned = [&](const std::string& w) { return std::ranges::find(o.warnings, w) != o.warnings.end(); };
  EXPECT_TRUE(warned(special_files_sentence({"DCIM/pipe"}, false)));
  EXPECT_TRUE(warned(not_in_hash_list_sentence("DCIM/bad\\xFF\\xFE.JPG", "its name isn't UTF-8, and XML 1.0 can't carry such a name")));
  EXPECT_TRUE(warned(not_in_hash_list_sentence("DCIM/ctl\\x01.JPG", "its name holds the character U+0001, which XML 1.0 can't carry")));
  for (const std::string& dest : rig.dests) {
    test::expect_records_in_place(dest);
    if (!test::schemas_missing()) test::expect_records_valid(dest);
  }
  EXPECT_EQ(test::chain_hashes(rig.dests[0]).size(), 3u);  // the tab, the longest name and A
  EXPECT_EQ(test::chain_hashes(rig.dests[1]).size(), 2u);  // the longest name and A
}

}  // namespace
}  // namespace mk
