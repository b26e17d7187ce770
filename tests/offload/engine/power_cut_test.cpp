// What a power cut keeps of an offload: the power-cut Io drops whatever no flush put on the
// drive (a file's bytes by its own flush, a name by its folder's, a folder by its parent's),
// on drives flushed file by file and on drives flushed whole.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "offload/engine/run_offload.h"
#include "offload/io/posix_io.h"
#include "offload/io/power_cut_io.h"
#include "offload/journal.h"
#include "offload/mhl/mhl_xml.h"
#include "engine_kit.h"
#include "schema_check.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::Rig;
using test::run_to_end;

// Folders a card makes below each destination: copies count only once every one of them
// has its name on the drive.
std::map<std::string, std::string> deep_card() {
  return {{"DCIM/100CANON/IMG_0001.JPG", test::bytes_of(40 * 1024 + 7, 11)},
          {"DCIM/100CANON/IMG_0002.JPG", test::bytes_of(70 * 1024, 12)},
          {"PRIVATE/M4ROOT/CLIP/C0001.MP4", test::bytes_of(150 * 1024 + 3, 13)},
          {"top.wav", test::bytes_of(20 * 1024, 14)}};
}

// Three small files in two folders: few steps to cut at.
std::map<std::string, std::string> small_card() {
  return {{"DCIM/A001.MOV", test::bytes_of(5 * 1024 + 1, 21)},
          {"DCIM/A002.MOV", test::bytes_of(3 * 1024, 22)},
          {"top.wav", test::bytes_of(2 * 1024, 23)}};
}

struct DriveKind {
  const char* name;
  bool whole;                // the drive takes one flush for all its files
  PowerCutIo::Names names;   // what a cut keeps of the names
};
// A drive flushed file by file that wrote its names on its own would keep every folder: the
// first kind is the one that shows a folder lost.
const DriveKind kDrives[] = {
    {"flushed file by file", false, PowerCutIo::Names::flushed},
    {"flushed whole", true, PowerCutIo::Names::flushed},
    {"flushed whole, its names written on their own", true, PowerCutIo::Names::all},
};

// Every ASC MHL tool reads every *.mhl of the folder and the chain: each must read, and each
// manifest the chain lists must be there with the bytes it names.
// `schemas`: also against the official schemas, where they are (xmllint: slow for every step).
void expect_folder_reads_whole(const std::string& dest, bool schemas = false) {
  const fs::path folder = fs::path(dest) / "ascmhl";
  if (!fs::exists(folder)) return;
  for (const std::string& m : test::manifests_of(dest)) {
    EXPECT_TRUE(manifest_reads(test::read_file(m))) << m << " doesn't read as a manifest";
    if (schemas && !test::schemas_missing()) {
      EXPECT_TRUE(test::valid_manifest_file(m)) << m;
    }
  }
  const fs::path chain = folder / "ascmhl_chain.xml";
  if (!fs::exists(chain)) return;
  EXPECT_TRUE(parse_chain(test::read_file(chain))) << chain;
  if (schemas && fs::file_size(chain) > 0 && !test::schemas_missing()) {
    EXPECT_TRUE(test::valid_chain_file(chain.string())) << chain;
  }
  (void)test::chain_hashes(dest);  // checks each listed manifest's C4 ID against its bytes
}

// The journal names only generations that are on their drives.
void expect_journal_generations_there(const Rig& rig) {
  for (const Record& r : read_journal(posix_io(), rig.plan.journal)) {
    if (const auto* m = std::get_if<Record::Mhl>(&r.v)) {
      EXPECT_TRUE(fs::exists(m->file)) << "the journal names " << m->file;
      if (fs::exists(m->file)) {
        EXPECT_TRUE(manifest_reads(test::read_file(m->file))) << m->file;
      }
    }
  }
}

TEST(PowerCut, AfterEndedDoneACutKeepsEveryVerifiedCopyItsManifestAndItsChain) {
  for (const DriveKind& kind : kDrives) {
    SCOPED_TRACE(kind.name);
    Rig rig(deep_card(), 2);
    PowerCutIo io(posix_io(), rig.dir.path.string());
    if (kind.whole) io.offer_drive_flush();
    auto o = run_to_end(io, rig);
    ASSERT_TRUE(o) << o.error();
    test::expect_all_copied(rig, *o);
    io.cut(kind.names);
    test::expect_verified_means_on_disk(rig, *o);
    for (std::size_t d = 0; d < rig.dests.size(); ++d) {
      SCOPED_TRACE(rig.dests[d]);
      test::expect_records_in_place(rig.dests[d]);
      expect_folder_reads_whole(rig.dests[d], true);
    }
    test::expect_chains_match_outcome(rig, *o);
    expect_journal_generations_there(rig);
  }
}

// The power goes after step `k` of a run on drives of `kind`, then the run is resumed.
void cut_and_resume(const DriveKind& kind, std::uint64_t k, std::uint64_t total) {
  SCOPED_TRACE("the power went after step " + std::to_string(k) + " of " + std::to_string(total));
  Rig rig(small_card(), 2);
  PowerCutIo io(posix_io(), rig.dir.path.string());
  if (kind.whole) io.offer_drive_flush();
  io.power_off_after(k);
  (void)run_to_end(io, rig);
  io.cut(kind.names);
  for (const std::string& dest : rig.dests) expect_folder_reads_whole(dest);
  expect_journal_generations_there(rig);

  auto again = run_to_end(io, rig);
  ASSERT_TRUE(again) << again.error();
  test::expect_all_copied(rig, *again);
  for (std::size_t d = 0; d < rig.dests.size(); ++d) {
    expect_folder_reads_whole(rig.dests[d]);
    EXPECT_TRUE(again->dests[d].mhl) << rig.dests[d];
  }
  test::expect_chains_match_outcome(rig, *again);
  io.cut(kind.names);
  test::expect_verified_means_on_disk(rig, *again);
  for (const std::string& dest : rig.dests) expect_folder_reads_whole(dest);
  test::expect_chains_match_outcome(rig, *again);
  expect_journal_generations_there(rig);
}

// The power goes after each step of a whole run in turn, the records' steps among them; the
// resume then ends with every copy verified, records every tool reads, and a journal that
// names only generations on their drives; a cut after it keeps all of that.
TEST(PowerCut, ACutAtEachStepLeavesRecordsEveryToolReadsAfterTheResume) {
  for (const DriveKind& kind : kDrives) {
    SCOPED_TRACE(kind.name);
    std::uint64_t total = 0;
    {
      Rig rig(small_card(), 2);
      PowerCutIo io(posix_io(), rig.dir.path.string());
      if (kind.whole) io.offer_drive_flush();
      ASSERT_TRUE(run_to_end(io, rig));
      total = io.steps();
    }
    ASSERT_GT(total, 10u);
    const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int before = result->total_part_count();
    for (std::uint64_t k = 1; k <= total; ++k) {
      cut_and_resume(kind, k, total);
      if (result->total_part_count() > before) break;  // one step's failures are enough to read
    }
  }
}

}  // namespace
}  // namespace mk
