// The promises a user relies on, each with the fault that would break it: "verified" means
// read back and compared with the card; nothing on a drive is ever replaced; every copy is on
// the drive before it gets its name.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "offload/engine/run_offload.h"
#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "offload/journal.h"
#include "offload/paths.h"
#include "engine_kit.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::Rig;

// Copies written into after the offload keep their untouched form beside them, as the caller
// names it: the engine only follows the plan.
const KeptOriginals kKept{"_untouched", "Written into since it was copied; its untouched copy matches the card.",
                          "{} was verified on {} before and has been written into since; it was left as it is."};

using test::run_to_end;
using test::three_file_card;

const FileResult& file(const Outcome& o, const std::string& rel) {
  for (const auto& f : o.files) {
    if (f.rel == rel) return f;
  }
  throw std::runtime_error("no " + rel);
}

TEST(Guarantees, EveryVerifiedCopyWasFlushedBeforeItGotItsName) {
  Rig rig(three_file_card(), 2);
  FaultIo io(posix_io());
  auto r = run_to_end(io, rig);
  ASSERT_TRUE(r) << r.error();
  test::expect_all_copied(rig, *r);
  test::expect_chains_match_outcome(rig, *r);
  EXPECT_EQ(io.calls(FaultOp::rename), 6u);
  EXPECT_EQ(io.renames_of_unflushed_files(), 0u);
}

// The drives flush each file on a thread of their own while the next files are written, and a
// batch's read-back may run while the next batch is copied: still no copy is read back or
// named before its own flush, and every flush that fails keeps its copy from being verified.
TEST(Guarantees, NoCopyIsReadBackOrNamedBeforeItsOwnFlush) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 24; ++i) files["DCIM/C" + std::to_string(100 + i) + ".JPG"] = test::bytes_of(40 * 1024 + i, 10 + i);
  struct Case {
    const char* name;
    std::uint8_t overlapMode;
  };
  for (const Case& c : {Case{"each batch read back before the next", 2}, Case{"read-back beside the next batch", 1}}) {
    SCOPED_TRACE(c.name);
    Rig rig(files, 2);
    rig.tuning.overlapMode = c.overlapMode;
    rig.tuning.maxBatchFiles = 5;
    FaultIo io(posix_io());
    io.slow_flush(rig.dests[1], std::chrono::milliseconds(15));  // the flusher lags its writer
    io.add_fault({FaultOp::flush, rig.dests[0] + "/DCIM/C107.JPG", 1, true});
    auto r = run_to_end(io, rig);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(io.opens_of_unflushed_files(), 0u);
    EXPECT_EQ(io.renames_of_unflushed_files(), 0u);
    EXPECT_EQ(r->speeds && r->speeds->overlapped, c.overlapMode == 1);
    const FileResult& f = file(*r, "DCIM/C107.JPG");
    EXPECT_EQ(f.dests[0].state, DestStateKind::failed);
    EXPECT_NE(f.dests[0].reason.find("couldn't flush to the drive"), std::string::npos) << f.dests[0].reason;
    EXPECT_FALSE(fs::exists(fs::path(rig.dests[0]) / "DCIM/C107.JPG"));
    for (const auto& row : r->files) {
      if (row.rel != "DCIM/C107.JPG") {
        EXPECT_TRUE(row.dests[0].is_verified()) << row.rel;
      }
      EXPECT_TRUE(row.dests[1].is_verified()) << row.rel;
    }
    test::expect_verified_means_on_disk(rig, *r);
    test::expect_chains_match_outcome(rig, *r);
  }
}

// A drive that takes one flush for all its files gets one a batch instead of one a copy, and
// still no copy is read back or named before that flush; when it fails, none of the batch's
// copies on that drive is verified, while the other drive and the other batches are.
TEST(Guarantees, ADriveFlushedWholeHasEachBatchFlushedBeforeItIsReadBack) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 24; ++i) files["DCIM/C" + std::to_string(100 + i) + ".JPG"] = test::bytes_of(40 * 1024 + i, 10 + i);
  const std::set<std::string> second_batch = {"DCIM/C105.JPG", "DCIM/C106.JPG", "DCIM/C107.JPG", "DCIM/C108.JPG",
                                              "DCIM/C109.JPG"};
  for (const std::uint8_t overlapMode : {std::uint8_t{2}, std::uint8_t{1}}) {
    SCOPED_TRACE(overlapMode == 1 ? "read-back beside the next batch" : "each batch read back before the next");
    Rig rig(files, 2);
    rig.tuning.overlapMode = overlapMode;
    rig.tuning.maxBatchFiles = 5;  // five batches; the second C105-C109
    FaultIo io(posix_io());
    io.offer_drive_flush();
    io.add_fault({FaultOp::flush, rig.dests[0], 2, false});  // the first drive's second batch flush
    auto r = run_to_end(io, rig);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(io.opens_of_unflushed_files(), 0u);
    EXPECT_EQ(io.renames_of_unflushed_files(), 0u);
    EXPECT_EQ(io.calls(FaultOp::flush, rig.dests[1]), 7u) << "not one flush a batch and two for the records";
    for (const auto& row : r->files) {
      SCOPED_TRACE(row.rel);
      EXPECT_TRUE(row.dests[1].is_verified());
      if (second_batch.contains(row.rel)) {
        EXPECT_EQ(row.dests[0].state, DestStateKind::failed);
        EXPECT_EQ(row.dests[0].reason, "drive flush failed: Input/output error (os error 5)");
        EXPECT_FALSE(fs::exists(fs::path(rig.dests[0]) / row.rel));
      } else {
        EXPECT_TRUE(row.dests[0].is_verified());
      }
    }
    EXPECT_TRUE(test::part_files_under(rig.dests[0]).empty());
    test::expect_verified_means_on_disk(rig, *r);
    test::expect_chains_match_outcome(rig, *r);
  }
}

// On a drive flushed whole, the run's records (manifest, chain, report copies) take two of its
// flushes, in an order that never lets a crash leave a chain listing a manifest that isn't on
// the drive, a chain replaced by bytes that aren't, or a journal recording a generation whose
// chain may not be there: each step of the records and each whole flush is logged.
class RecordsOrderIo : public FaultIo {
 public:
  RecordsOrderIo(const Io& base, std::string journal) : FaultIo(base), journal_(std::move(journal)) {}
  std::atomic<bool> records{false};  // the run is writing its records
  // The `nth` (1-based) flush of the records of the drive `dest` fails.
  void fail_records_flush(std::string dest, int nth) {
    failDest_ = std::move(dest);
    failNth_ = nth;
  }
  std::vector<std::string> log() const {
    std::lock_guard lock(mu_);
    return log_;
  }
  void note(std::string what) const {
    if (!records) return;
    std::lock_guard lock(mu_);
    log_.push_back(std::move(what));
  }

  std::unique_ptr<DriveFlush> drive_flush(const std::string& folder) const override {
    auto inner = FaultIo::drive_flush(folder);
    if (!inner) return nullptr;
    return std::make_unique<Logged>(*this, std::move(inner), folder);
  }
  Result<std::unique_ptr<FileWriter>> create_new(const std::string& p) const override {
    note("write " + p);
    return FaultIo::create_new(p);
  }
  Status replace_unflushed(const std::string& f, const std::string& t) const override {
    note("place " + t);
    return FaultIo::replace_unflushed(f, t);
  }
  Status append_sync(const std::string& p, std::string_view b) const override {
    if (p == journal_) note("journal " + std::string(b));
    return FaultIo::append_sync(p, b);
  }

 private:
  class Logged final : public DriveFlush {
   public:
    Logged(const RecordsOrderIo& io, std::unique_ptr<DriveFlush> inner, std::string folder)
        : io_(io), inner_(std::move(inner)), folder_(std::move(folder)) {}
    Status flush() override {
      if (io_.records && folder_ == io_.failDest_ && ++seen_ == io_.failNth_) {
        io_.note("failed flush " + folder_);
        return fail({"Input/output error (os error 5)", Kind::other, EIO});
      }
      auto r = inner_->flush();
      io_.note("flush " + folder_);
      return r;
    }

   private:
    const RecordsOrderIo& io_;
    std::unique_ptr<DriveFlush> inner_;
    std::string folder_;
    int seen_ = 0;
  };
  std::string journal_;
  std::string failDest_;
  int failNth_ = 0;
  mutable std::mutex mu_;
  mutable std::vector<std::string> log_;
};

TEST(Guarantees, TheRecordsOfADriveFlushedWholeReachItInOrderWithTwoFlushes) {
  struct Case {
    const char* name;
    int failing;  // which records flush of the first drive fails; 0 none
  };
  for (const Case& c : {Case{"every flush taken", 0}, Case{"the first flush fails", 1}, Case{"the second flush fails", 2}}) {
    SCOPED_TRACE(c.name);
    Rig rig(three_file_card(), 2);
    RecordsOrderIo io(posix_io(), rig.plan.journal);
    io.offer_drive_flush();
    if (c.failing) io.fail_records_flush(rig.dests[0], c.failing);
    std::atomic<bool> cancel{false};
    auto r = run_offload(io, rig.plan, rig.tuning, [&](const EngineProgress& p) {
      if (p.phase == kPhaseWritingRecords) io.records = true;
    }, cancel);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(io.renames_of_unflushed_files(), 0u);
    const std::vector<std::string> log = io.log();
    auto at = [&](const std::string& what, std::size_t from = 0) {
      for (std::size_t i = from; i < log.size(); ++i)
        if (log[i].starts_with(what)) return i;
      return log.size();
    };
    std::size_t journalAt = at("journal ");
    ASSERT_LT(journalAt, log.size());
    EXPECT_EQ(at("journal ", journalAt + 1), log.size()) << "the records' end took more than one journal flush";
    for (std::size_t d = 0; d < 2; ++d) {
      SCOPED_TRACE(d);
      const std::string& dest = rig.dests[d];
      const bool broken = d == 0 && c.failing;
      std::size_t flushes = 0;
      for (const auto& line : log) flushes += line == "flush " + dest || line == "failed flush " + dest;
      EXPECT_EQ(flushes, 2u);
      const std::size_t manifest = at("write " + dest + "/ascmhl/0001_");
      const std::size_t chainPart = at("write " + dest + "/ascmhl/ascmhl_chain.xml.mavikord-part");
      const std::size_t first = at("flush " + dest);
      const std::size_t placed = at("place " + dest + "/ascmhl/ascmhl_chain.xml");
      const std::size_t second = at("flush " + dest, placed);
      ASSERT_LT(manifest, log.size());
      ASSERT_LT(chainPart, log.size());
      const bool recorded = log[journalAt].find("\"dest\":" + std::to_string(d)) != std::string::npos;
      if (broken) {
        EXPECT_FALSE(recorded) << "the journal records a generation that may not be on the drive";
        ASSERT_TRUE(r->dests[d].mhl == std::nullopt);
        EXPECT_NE(std::find_if(r->warnings.begin(), r->warnings.end(), [&](const std::string& w) {
                    return w.starts_with("Couldn't write the ASC MHL record on " + dest + ": drive flush failed: ");
                  }), r->warnings.end());
        if (c.failing == 1) {
          EXPECT_EQ(placed, log.size()) << "a chain placed on a drive that didn't take its manifest";
          EXPECT_TRUE(test::manifests_of(dest).empty());
          EXPECT_FALSE(fs::exists(fs::path(dest) / "ascmhl/ascmhl_chain.xml"));
        }
        continue;
      }
      EXPECT_LT(manifest, first);
      EXPECT_LT(chainPart, first);
      EXPECT_LT(first, placed) << "the chain replaced before its bytes and the manifest were on the drive";
      EXPECT_LT(placed, second);
      EXPECT_LT(second, journalAt) << "the journal's end before the chain's name was on the drive";
      EXPECT_TRUE(recorded);
      ASSERT_TRUE(r->dests[d].mhl);
      test::expect_records_in_place(dest);
      EXPECT_TRUE(test::part_files_under(dest).empty());
    }
    test::expect_verified_means_on_disk(rig, *r);
    if (!c.failing) test::expect_chains_match_outcome(rig, *r);
  }
}

// A drive whose end-of-batch flush fails may not hold that batch: its copies there fail with
// the flush's reason and keep no name or part file, while the other drive and the other
// batches verify as usual.
class FailingDriveFlush : public FaultIo {
 public:
  FailingDriveFlush(const Io& base, std::string dest, int failing_batch)
      : FaultIo(base), dest_(std::move(dest)), failing_(failing_batch) {}
  Status flush_file(const std::string& p) const override {
    if (p.starts_with(dest_ + "/") && ++seen_ == failing_) {
      return fail({"Input/output error (os error 5)", Kind::other, EIO});
    }
    return FaultIo::flush_file(p);
  }

 private:
  std::string dest_;
  int failing_;
  mutable std::atomic<int> seen_{0};
};

TEST(Guarantees, ADriveFlushThatFailsLeavesNoCopyOfItsBatchVerifiedOnThatDrive) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 9; ++i) files["DCIM/F" + std::to_string(100 + i) + ".JPG"] = test::bytes_of(20 * 1024 + i, 40 + i);
  Rig rig(files, 2);
  rig.tuning.maxBatchFiles = 3;  // files in order: F100-F102, F103-F105, F106-F108
  FailingDriveFlush io(posix_io(), rig.dests[1], 2);
  auto r = run_to_end(io, rig);
  ASSERT_TRUE(r) << r.error();
  const std::set<std::string> second_batch = {"DCIM/F103.JPG", "DCIM/F104.JPG", "DCIM/F105.JPG"};
  for (const auto& row : r->files) {
    SCOPED_TRACE(row.rel);
    EXPECT_TRUE(row.dests[0].is_verified());
    if (second_batch.contains(row.rel)) {
      EXPECT_EQ(row.dests[1].state, DestStateKind::failed);
      EXPECT_EQ(row.dests[1].reason, "drive flush failed: Input/output error (os error 5)");
      EXPECT_FALSE(fs::exists(fs::path(rig.dests[1]) / row.rel));
    } else {
      EXPECT_TRUE(row.dests[1].is_verified());
    }
  }
  EXPECT_TRUE(test::part_files_under(rig.dests[1]).empty());
  test::expect_verified_means_on_disk(rig, *r);
  test::expect_chains_match_outcome(rig, *r);
}

// Every algorithm, the slow ones hashed beside the card reads: each file's hash is the card's.
TEST(Guarantees, EveryAlgorithmVouchesWithTheCardsHashes) {
  for (Algorithm a : {Algorithm::xxh64, Algorithm::xxh128, Algorithm::md5, Algorithm::sha1}) {
    SCOPED_TRACE(algorithm_text(a));
    Rig rig(three_file_card(), 2);
    rig.plan.algorithm = a;
    FaultIo io(posix_io());
    io.add_fault({FaultOp::write, rig.dests[1] + "/DCIM/A001.MOV", 1, false});  // one retry on drive 1
    auto r = run_to_end(io, rig);
    ASSERT_TRUE(r) << r.error();
    test::expect_all_copied(rig, *r);
    const auto hashes = test::card_hashes(rig);
    for (const auto& f : r->files) EXPECT_EQ(f.dests[1].hash, hashes.at(f.rel)) << f.rel;
    test::expect_chains_match_outcome(rig, *r);
  }
}

// Bytes that come back changed: from a copy at read-back, from the card on its second read,
// from a file that was already at the target. Each goes through its retry to its failure and
// nothing of it is called verified or replaced.
TEST(Guarantees, ChangedBytesAreNeverCalledVerified) {
  struct Case {
    const char* name;
    bool fullVerify;
    std::function<void(FaultIo&, const Rig&)> arm;
    std::string reasonStart;
    bool keepsTarget;  // the target was there before the run and must keep its bytes
    Kind kind = Kind::other;
    bool kept = true;  // the plan names untouched copies
  };
  const std::string rel = "DCIM/A002.MOV";
  const std::string untouchedName = rel + kKept.suffix;
  std::vector<Case> cases = {
      {"a copy reads back changed, both tries", false,
       [&](FaultIo& io, const Rig& r) { io.corrupt_reads(r.dests[0] + "/" + rel, 1, true); },
       "read back with hash ", false, Kind::readBack},
      {"the card's second read differs, both tries", true,
       [&](FaultIo& io, const Rig& r) {
         io.corrupt_reads(r.card + "/" + rel, 2);
         io.corrupt_reads(r.card + "/" + rel, 4);
       },
       "The card gave different data on a second read.", false, Kind::cardRead},
      {"a file already there reads back changed", false,
       [&](FaultIo& io, const Rig& r) {
         fs::create_directories(fs::path(r.dests[0]) / "DCIM");
         test::write_file(fs::path(r.dests[0]) / rel, r.files.at(rel));
         io.corrupt_reads(r.dests[0] + "/" + rel, 1, true);
       },
       "A different file with this name is already on this drive. Nothing was replaced.", true, Kind::differsFromCard},
      {"a file already there of the same size holds other bytes", false,
       [&](FaultIo&, const Rig& r) {
         fs::create_directories(fs::path(r.dests[0]) / "DCIM");
         test::write_file(fs::path(r.dests[0]) / rel, test::bytes_of(r.files.at(rel).size(), 99));
       },
       "A different file with this name is already on this drive. Nothing was replaced.", true, Kind::differsFromCard},
      {"a file already there of another size", false,
       [&](FaultIo&, const Rig& r) {
         fs::create_directories(fs::path(r.dests[0]) / "DCIM");
         test::write_file(fs::path(r.dests[0]) / rel, "someone else's clip");
       },
       "A different file with this name is already on this drive. Nothing was replaced.", true, Kind::differentFileThere},
      // A master Mavikord wrote keywords into: another size now, its untouched copy beside it.
      {"a copy Mavikord wrote into, its untouched copy the card's", false,
       [&](FaultIo&, const Rig& r) {
         fs::create_directories(fs::path(r.dests[0]) / "DCIM");
         test::write_file(fs::path(r.dests[0]) / untouchedName, r.files.at(rel));
         test::write_file(fs::path(r.dests[0]) / rel, r.files.at(rel) + "<x:xmpmeta>keywords</x:xmpmeta>");
       },
       kKept.reason, true, Kind::writtenIntoSinceCopied},
      // A plan that names no untouched copies never looks beside the target, whatever a tool
      // of the caller's might name its backups.
      {"an untouched copy beside it, the plan naming none", false,
       [&](FaultIo&, const Rig& r) {
         fs::create_directories(fs::path(r.dests[0]) / "DCIM");
         test::write_file(fs::path(r.dests[0]) / (rel + "_original"), r.files.at(rel));
         test::write_file(fs::path(r.dests[0]) / rel, r.files.at(rel) + "<x:xmpmeta>keywords</x:xmpmeta>");
       },
       "A different file with this name is already on this drive. Nothing was replaced.", true, Kind::differentFileThere,
       false},
      {"an untouched copy beside it that isn't the card's", false,
       [&](FaultIo&, const Rig& r) {
         fs::create_directories(fs::path(r.dests[0]) / "DCIM");
         test::write_file(fs::path(r.dests[0]) / untouchedName, test::bytes_of(r.files.at(rel).size(), 98));
         test::write_file(fs::path(r.dests[0]) / rel, "someone else's clip");
       },
       "A different file with this name is already on this drive. Nothing was replaced.", true, Kind::differentFileThere},
      {"an untouched copy that reads back changed", false,
       [&](FaultIo& io, const Rig& r) {
         fs::create_directories(fs::path(r.dests[0]) / "DCIM");
         test::write_file(fs::path(r.dests[0]) / untouchedName, r.files.at(rel));
         test::write_file(fs::path(r.dests[0]) / rel, "tagged");
         io.corrupt_reads(r.dests[0] + "/" + untouchedName, 1, true);
       },
       "A different file with this name is already on this drive. Nothing was replaced.", true, Kind::differentFileThere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(three_file_card(), 2);
    rig.plan.fullVerify = c.fullVerify;
    if (c.kept) rig.plan.keptOriginals = kKept;
    FaultIo io(posix_io());
    c.arm(io, rig);
    const fs::path target = fs::path(rig.dests[0]) / rel;
    const fs::path untouched = fs::path(rig.dests[0]) / untouchedName;
    const std::string before = fs::exists(target) ? test::read_file(target) : std::string();
    const std::string untouchedBefore = fs::exists(untouched) ? test::read_file(untouched) : std::string();
    auto r = run_to_end(io, rig);
    ASSERT_TRUE(r) << r.error();
    const FileResult& f = file(*r, rel);
    EXPECT_EQ(f.dests[0].state, DestStateKind::failed);
    EXPECT_TRUE(f.dests[0].reason.starts_with(c.reasonStart)) << f.dests[0].reason;
    EXPECT_EQ(f.dests[0].kind, c.kind);
    if (c.keepsTarget) {
      EXPECT_EQ(test::read_file(target), before);
      if (!untouchedBefore.empty()) {
        EXPECT_EQ(test::read_file(untouched), untouchedBefore);
      }
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    for (const auto& d : rig.dests) EXPECT_TRUE(test::part_files_under(d).empty()) << d;
    // A failed second read of the card fails the file everywhere; a drive's fault stays there.
    EXPECT_EQ(f.dests[1].is_verified(), !c.fullVerify);
    for (const auto& rec : read_journal(posix_io(), rig.plan.journal)) {
      if (auto* v = std::get_if<Record::Verified>(&rec.v)) {
        EXPECT_FALSE(v->dest == 0 && v->rel == rel) << "journal calls it verified";
      }
    }
    test::expect_chains_match_outcome(rig, *r);
  }
}

// Another program puts a file at the target while the copy is being made (here: while the
// part file is read back): it keeps its bytes.
class AppearsDuringTheCopy : public IoWrapper {
 public:
  AppearsDuringTheCopy(const Io& base, std::string target) : IoWrapper(base), target_(std::move(target)) {}
  Result<std::unique_ptr<FileReader>> open_unbuffered(const std::string& p) const override {
    if (p.starts_with(target_ + ".") && p.ends_with(".mavikord-part")) {
      test::write_file(target_, "written by someone else meanwhile");
    }
    return IoWrapper::open_unbuffered(p);
  }

 private:
  std::string target_;
};

// A stop that comes before a file already on the drive was read back: nothing is known of it,
// so it is neither called a different file nor replaced, and Resume compares it.
TEST(Guarantees, AFileAlreadyThereNotReadBackBeforeAStopIsLeftToCompare) {
  Rig rig(three_file_card(), 1);
  const fs::path there = fs::path(rig.dests[0]) / "top.wav";
  const std::string theirs = test::bytes_of(rig.files.at("top.wav").size(), 77);
  test::write_file(there, theirs);
  FaultIo io(posix_io());
  io.stall("A002.MOV", std::chrono::milliseconds(400));  // its read-back holds the batch's open
  std::atomic<bool> cancel{false};
  auto r = run_offload(io, rig.plan, rig.tuning, [&](const EngineProgress& p) {
    if (p.phase == kPhaseVerifying) cancel = true;
  }, cancel);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->cancelled);
  const DestState& s = file(*r, "top.wav").dests[0];
  EXPECT_NE(s.kind, Kind::differentFileThere);
  EXPECT_TRUE(s.reason.starts_with("A file with this name is already on this drive; it wasn't compared with the card"))
      << s.reason;
  EXPECT_EQ(test::read_file(there), theirs);
}

TEST(Guarantees, AFileAppearingAtTheTargetDuringTheCopyIsNotReplaced) {
  Rig rig(three_file_card(), 2);
  const std::string target = join_path(rig.dests[1], "top.wav");
  AppearsDuringTheCopy io(posix_io(), target);
  auto r = run_to_end(io, rig);
  ASSERT_TRUE(r) << r.error();
  const FileResult& f = file(*r, "top.wav");
  EXPECT_EQ(f.dests[1].reason, "A file with this name appeared on the drive during the copy. Nothing was replaced.");
  EXPECT_EQ(f.dests[1].kind, Kind::nameTaken);
  EXPECT_TRUE(f.dests[0].is_verified());
  EXPECT_EQ(test::read_file(target), "written by someone else meanwhile");
  EXPECT_TRUE(test::part_files_under(rig.dests[1]).empty());
  test::expect_chains_match_outcome(rig, *r);
}

// A resumed run: copies the journal vouches for but that have gone are made again, a copy
// changed on the drive is never replaced, and every copy verified so far, by whichever run,
// ends up in the chain of its drive with the card's hash.
TEST(Guarantees, AResumedRunListsEveryCopyInTheChainAndReplacesNothing) {
  Rig rig(three_file_card(), 2);
  FaultIo first(posix_io());
  first.add_fault({FaultOp::atomic, rig.dests[1] + "/ascmhl/", 1, true});  // no manifest on drive 1
  auto r1 = run_to_end(first, rig);
  ASSERT_TRUE(r1) << r1.error();
  EXPECT_FALSE(r1->dests[1].mhl);
  EXPECT_TRUE(test::chain_hashes(rig.dests[1]).empty());

  fs::remove(fs::path(rig.dests[0]) / "top.wav");
  const fs::path cut = fs::path(rig.dests[0]) / "DCIM/A002.MOV";
  fs::resize_file(cut, fs::file_size(cut) - 1);
  const std::string cutBytes = test::read_file(cut);

  auto r2 = run_to_end(posix_io(), rig);
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_TRUE(file(*r2, "top.wav").dests[0].is_verified());
  EXPECT_EQ(file(*r2, "DCIM/A002.MOV").dests[0].reason,
            "A different file with this name is already on this drive. Nothing was replaced.");
  EXPECT_EQ(test::read_file(cut), cutBytes);
  for (const auto& f : r2->files) EXPECT_TRUE(f.dests[1].is_verified()) << f.rel;
  test::expect_verified_means_on_disk(rig, *r2);
  test::expect_chains_match_outcome(rig, *r2, {{0, "DCIM/A002.MOV"}});
}

// A resume that meets a copy Mavikord wrote into after it was verified says so, compares the
// untouched copy kept beside it and leaves both as they are.
TEST(Guarantees, AResumeMeetingACopyMavikordWroteIntoSaysSoAndKeepsIt) {
  Rig rig(three_file_card(), 2);
  FaultIo first(posix_io());
  first.add_fault({FaultOp::write, rig.dests[1] + "/top.wav", 1, true});  // something left to resume
  auto r1 = run_to_end(first, rig);
  ASSERT_TRUE(r1) << r1.error();
  ASSERT_TRUE(file(*r1, "DCIM/A002.MOV").dests[0].is_verified());

  const fs::path master = fs::path(rig.dests[0]) / "DCIM/A002.MOV";
  fs::copy_file(master, master.string() + kKept.suffix);
  test::write_file(master, rig.files.at("DCIM/A002.MOV") + "<x:xmpmeta>a rhino at dawn</x:xmpmeta>");
  const std::string tagged = test::read_file(master);

  rig.plan.keptOriginals = kKept;
  auto r2 = run_to_end(posix_io(), rig);
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_EQ(file(*r2, "DCIM/A002.MOV").dests[0].reason, kKept.reason);
  EXPECT_EQ(file(*r2, "DCIM/A002.MOV").dests[0].kind, Kind::writtenIntoSinceCopied);
  EXPECT_TRUE(file(*r2, "top.wav").dests[1].is_verified());
  EXPECT_EQ(test::read_file(master), tagged);
  EXPECT_EQ(test::read_file(master.string() + kKept.suffix), rig.files.at("DCIM/A002.MOV"));
  const std::string said = "DCIM/A002.MOV was verified on " + rig.dests[0] + " before and has been written into since; it was left as it is.";
  EXPECT_NE(std::find(r2->warnings.begin(), r2->warnings.end(), said), r2->warnings.end()) << ::testing::PrintToString(r2->warnings);
  for (const auto& w : r2->warnings) EXPECT_EQ(w.find("has changed there since"), std::string::npos) << w;
  test::expect_chains_match_outcome(rig, *r2, {{0, "DCIM/A002.MOV"}});
}

// A copy verified before and written into since, whose untouched copy was deleted: the resume
// leaves it as it is and doesn't read the card for it, and the checksum the card's file was
// verified with stays the file's checksum (the report's and the list's checksum cell).
TEST(Guarantees, AResumeMeetingACopyChangedSinceKeepsTheChecksumItWasVerifiedWith) {
  Rig rig(three_file_card(), 2);
  FaultIo first(posix_io());
  first.add_fault({FaultOp::write, rig.dests[1] + "/top.wav", 1, true});  // something left to resume
  auto r1 = run_to_end(first, rig);
  ASSERT_TRUE(r1) << r1.error();
  const std::string rel = "DCIM/A002.MOV";
  ASSERT_TRUE(file(*r1, rel).dests[0].is_verified() && file(*r1, rel).dests[1].is_verified());
  ASSERT_TRUE(file(*r1, rel).sourceHash);
  for (const auto& d : rig.dests)
    test::write_file(fs::path(d) / rel, rig.files.at(rel) + "<x:xmpmeta>a rhino at dawn</x:xmpmeta>");

  rig.plan.keptOriginals = kKept;
  auto r2 = run_to_end(posix_io(), rig);
  ASSERT_TRUE(r2) << r2.error();
  const FileResult& f = file(*r2, rel);
  EXPECT_EQ(f.dests[0].kind, Kind::differentFileThere);
  EXPECT_EQ(f.sourceHash, file(*r1, rel).sourceHash);
  EXPECT_TRUE(file(*r2, "top.wav").dests[1].is_verified());
}

// A card that gives other bytes than a read of it that was verified before can't be trusted
// for a copy: whether the other read is this run's second pass at the file (a retry for a
// drive whose write failed) or the read of a resumed run for a drive still missing the file.
TEST(Guarantees, ACardReadingOtherwiseThanAVerifiedReadIsNeverTrusted) {
  const std::string rel = "DCIM/A002.MOV";
  struct Case {
    const char* name;
    bool resumed;
  };
  for (const Case& c : {Case{"the card's second pass in one run", false}, Case{"the read of a resumed run", true}}) {
    SCOPED_TRACE(c.name);
    Rig rig(three_file_card(), 2);
    const std::string cardFile = rig.card + "/" + rel;
    if (c.resumed) {
      FaultIo first(posix_io());
      first.add_fault({FaultOp::write, rig.dests[1] + "/" + rel, 1, true});
      auto r1 = run_to_end(first, rig);
      ASSERT_TRUE(r1) << r1.error();
      ASSERT_TRUE(file(*r1, rel).dests[0].is_verified());
      ASSERT_FALSE(file(*r1, rel).dests[1].is_verified());
    }
    FaultIo io(posix_io());
    if (c.resumed) {
      io.corrupt_reads(cardFile, 1, true);
    } else {
      io.add_fault({FaultOp::write, rig.dests[1] + "/" + rel, 1, false});  // drive 1 takes it on the retry
      io.corrupt_reads(cardFile, 2, true);
    }
    auto r = run_to_end(io, rig);
    ASSERT_TRUE(r) << r.error();
    const FileResult& f = file(*r, rel);
    EXPECT_TRUE(f.dests[0].is_verified());
    EXPECT_EQ(f.dests[0].hash, test::card_hashes(rig).at(rel));
    EXPECT_EQ(f.dests[1].state, DestStateKind::failed);
    EXPECT_TRUE(f.dests[1].reason.starts_with("The card read with hash ")) << f.dests[1].reason;
    EXPECT_FALSE(fs::exists(fs::path(rig.dests[1]) / rel));
    for (const auto& rec : read_journal(posix_io(), rig.plan.journal)) {
      if (auto* v = std::get_if<Record::Verified>(&rec.v)) {
        EXPECT_FALSE(v->dest == 1 && v->rel == rel) << "journal calls it verified";
      }
    }
    test::expect_verified_means_on_disk(rig, *r);
    test::expect_chains_match_outcome(rig, *r);
  }
}

void flip_one_byte(const fs::path& p, std::size_t at) {
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  char c = 0;
  f.read(&c, 1);
  c = static_cast<char>(c ^ 0x5a);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(&c, 1);
}

// A resumed run takes a copy on the journal's word only while it is the very file that was
// read back, untouched. One edited in place (same size, new time), one put back in its place,
// and one whose journal line notes no identity (an older journal) are each read back against
// the card before they count, and the edited one is never replaced or called verified.
TEST(Guarantees, AResumeComparesAgainEveryCopyThatMayHaveChanged) {
  const std::string rel = "DCIM/A001.MOV";
  struct Case {
    const char* name;
    std::function<void(const Rig&, const fs::path&)> spoil;
    bool comparedAgain, verified;
  };
  const std::vector<Case> cases = {
      {"left alone", [](const Rig&, const fs::path&) {}, false, true},
      {"one byte flipped in place", [](const Rig&, const fs::path& p) { flip_one_byte(p, 4097); }, true, false},
      {"the same bytes put back in its place",
       [&](const Rig& r, const fs::path& p) {
         fs::remove(p);
         test::write_file(p, r.files.at(rel));
       },
       true, true},
      {"a journal line without the copy's identity",
       [&](const Rig& r, const fs::path&) {
         std::istringstream lines(test::read_file(r.plan.journal));
         std::string out;
         for (std::string line; std::getline(lines, line);) {
           if (line.find(R"("dest":0,"rel":")" + rel + "\"") != std::string::npos) {
             line = std::regex_replace(line, std::regex(R"(,"identity":\{[^}]*\})"), "");
           }
           out += line + "\n";
         }
         test::write_file(r.plan.journal, out);
       },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(three_file_card(), 2);
    auto r1 = run_to_end(posix_io(), rig);
    ASSERT_TRUE(r1) << r1.error();
    test::expect_all_copied(rig, *r1);
    const fs::path target = fs::path(rig.dests[0]) / rel;
    c.spoil(rig, target);
    const std::string before = test::read_file(target);

    FaultIo io(posix_io());
    // A copy to compare takes no room: a drive with nothing free beyond the margin still runs.
    io.fake_free_space(rig.dests[0], rig.tuning.spaceMargin);
    auto r2 = run_to_end(io, rig);
    ASSERT_TRUE(r2) << r2.error();
    EXPECT_FALSE(r2->dests[0].stopped) << *r2->dests[0].stopped;
    const FileResult& f = file(*r2, rel);
    EXPECT_EQ(io.calls(FaultOp::open, target.string()), c.comparedAgain ? 1u : 0u);
    EXPECT_EQ(io.calls(FaultOp::open, rig.dests[1] + "/"), 0u) << "an untouched copy was read again";
    EXPECT_EQ(io.calls(FaultOp::create), 0u) << "something was written";
    if (c.verified) {
      EXPECT_TRUE(f.dests[0].is_verified()) << f.dests[0].reason;
      EXPECT_EQ(f.dests[0].hash, test::card_hashes(rig).at(rel));
    } else {
      EXPECT_EQ(f.dests[0].reason, "A different file with this name is already on this drive. Nothing was replaced.");
    }
    EXPECT_EQ(test::read_file(target), before);
    EXPECT_EQ(r2->dests[0].verifiedFiles, c.verified ? 3u : 2u);
    test::expect_verified_means_on_disk(rig, *r2);
    std::set<std::pair<std::size_t, std::string>> stale;
    if (!c.verified) stale.insert({0, rel});
    test::expect_chains_match_outcome(rig, *r2, stale);

    // A third run knows the compared copy again, and still never trusts the edited one.
    FaultIo third(posix_io());
    auto r3 = run_to_end(third, rig);
    ASSERT_TRUE(r3) << r3.error();
    EXPECT_EQ(third.calls(FaultOp::open, target.string()), c.verified ? 0u : 1u);
    EXPECT_EQ(file(*r3, rel).dests[0].is_verified(), c.verified);
  }
}

// Part files a killed run left behind go at the next start, even when that run copies nothing
// (cancelled at once here), so no half-written copy lingers on a drive.
TEST(Guarantees, PartFilesOfAKilledRunAreGoneAfterTheNextStart) {
  Rig rig(three_file_card(), 2);
  std::vector<fs::path> parts;
  for (const auto& d : rig.dests) {
    for (const auto& [rel, bytes] : rig.files) {
      const fs::path p = part_file_path(join_path(d, rel), rig.plan.id);
      fs::create_directories(p.parent_path());
      test::write_file(p, bytes.substr(0, bytes.size() / 2));
      parts.push_back(p);
    }
  }
  std::atomic<bool> cancel{true};
  auto r = run_offload(posix_io(), rig.plan, rig.tuning, [](const EngineProgress&) {}, cancel);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->cancelled);
  for (const auto& p : parts) EXPECT_FALSE(fs::exists(p)) << p;
}

}  // namespace
}  // namespace mk
