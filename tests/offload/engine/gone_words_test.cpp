// The words when a drive or the card goes at the moments the system's own answer would slip
// through: a drive that fails the batch's flush because it has gone, a drive that goes just
// before the records while its folder still answers from the kernel's memory, a card pulled
// after its last read.
#include <atomic>
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "offload/engine/run_offload.h"
#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "engine_kit.h"

namespace mk {
namespace {
using test::Rig;

Failure not_connected() { return Failure("Transport endpoint is not connected (os error 107)", Kind::other, ENOTCONN); }

bool under(const std::string& path, const std::string& folder) {
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// A FUSE drive whose program dies at a chosen moment: from then on everything below it fails
// with "Transport endpoint is not connected", but a look at the drive's own folder still
// answers for a while from what the kernel kept, as exFAT's does. And a card that goes.
class GoingIo : public FaultIo {
 public:
  enum class When { batchFlush, records, never };
  GoingIo(const Io& base, std::string drive, When when) : FaultIo(base), drive_(std::move(drive)), when_(when) {}
  std::string card;
  std::atomic<bool> cardPulled{false};

  bool gone() const { return gone_.load(); }
  std::unique_ptr<DriveFlush> drive_flush(const std::string& folder) const override {
    class Dies : public DriveFlush {
     public:
      explicit Dies(const GoingIo& io) : io_(io) {}
      Status flush() override {
        io_.gone_ = true;
        return std::unexpected(not_connected());
      }

     private:
      const GoingIo& io_;
    };
    if (when_ == When::batchFlush && under(folder, drive_)) return std::make_unique<Dies>(*this);
    return FaultIo::drive_flush(folder);
  }
  Result<std::optional<std::uint64_t>> metadata(const std::string& p) const override {
    if (pulled(p)) return std::optional<std::uint64_t>();
    if (hit(p) && p != drive_) return std::unexpected(not_connected());
    return FaultIo::metadata(p);
  }
  Result<std::vector<std::string>> read_dir(const std::string& p) const override {
    if (pulled(p)) return std::vector<std::string>();
    if (hit(p)) return std::unexpected(not_connected());
    return FaultIo::read_dir(p);
  }
  Result<std::vector<Entry>> list_folder(const std::string& p) const override {
    if (pulled(p)) return std::unexpected(Failure("No such file or directory (os error 2)", Kind::notFound, ENOENT));
    if (hit(p)) return std::unexpected(not_connected());
    return FaultIo::list_folder(p);
  }
  Status create_dir_all(const std::string& p) const override {
    if (hit(p)) return std::unexpected(not_connected());
    return FaultIo::create_dir_all(p);
  }
  Status write_atomic(const std::string& p, std::string_view b) const override {
    if (hit(p)) return std::unexpected(not_connected());
    return FaultIo::write_atomic(p, b);
  }
  Result<std::unique_ptr<FileWriter>> create_new(const std::string& p) const override {
    if (hit(p)) return std::unexpected(not_connected());
    return FaultIo::create_new(p);
  }
  Status flush_folder(const std::string& p) const override {
    if (hit(p)) return std::unexpected(not_connected());
    return FaultIo::flush_folder(p);
  }

 private:
  // The drive goes at the first touch of its records, or has gone.
  bool hit(const std::string& p) const {
    if (!under(p, drive_)) return false;
    if (when_ == When::records && p.find("/ascmhl") != std::string::npos) gone_ = true;
    return gone_.load();
  }
  bool pulled(const std::string& p) const { return cardPulled.load() && under(p, card); }
  std::string drive_;
  When when_;
  mutable std::atomic<bool> gone_{false};
};

bool any_has(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& t : texts)
    if (t.find(part) != std::string::npos) return true;
  return false;
}

TEST(GoneWords, ADriveOrCardThatGoesIsSaidToHaveGoneNotInTheSystemsWords) {
  struct Case {
    const char* name;
    GoingIo::When drive;
    bool pullCard;  // the card is pulled once every file is read, before it is checked again
    std::function<void(const Rig&, const Outcome&)> expect;
  };
  const std::vector<Case> cases = {
      {"a drive whose FUSE program died, met at the batch's flush", GoingIo::When::batchFlush, false,
       [](const Rig& rig, const Outcome& o) {
         const std::string gone = rig.dests[0] + " isn't there any more: the drive it was on has gone (unplugged or unmounted).";
         for (const FileResult& f : o.files) {
           EXPECT_EQ(f.dests[0].reason, gone) << f.rel;
           EXPECT_EQ(f.dests[0].kind, Kind::driveGone) << f.rel;
           EXPECT_TRUE(f.dests[1].is_verified()) << f.rel;
         }
         EXPECT_EQ(o.dests[0].stopped, gone);
       }},
      {"a drive gone just before the records, its folder still answering", GoingIo::When::records, false,
       [](const Rig& rig, const Outcome& o) {
         EXPECT_TRUE(any_has(o.warnings, "Couldn't write the ASC MHL record on " + rig.dests[0] +
                                             ": the drive isn't there any more. Resume when it's back and the record "
                                             "is written then."));
         EXPECT_FALSE(o.dests[0].mhl);
         EXPECT_TRUE(o.dests[1].mhl);
       }},
      {"a card pulled after its last read", GoingIo::When::never, true,
       [](const Rig&, const Outcome& o) {
         EXPECT_TRUE(o.cardChanged.empty()) << o.cardChanged.front();
         EXPECT_TRUE(any_has(o.warnings, kCardTakenOutWarning));
         for (const FileResult& f : o.files)
           for (const DestState& st : f.dests) EXPECT_TRUE(st.is_verified()) << f.rel;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(test::three_file_card(), 2);
    GoingIo io(posix_io(), rig.dests[0], c.drive);
    io.card = rig.card;
    if (c.drive == GoingIo::When::batchFlush) io.offer_drive_flush();
    std::atomic<bool> cancel{false};
    auto o = run_offload(io, rig.plan, rig.tuning, [&](const EngineProgress& p) {
      if (c.pullCard && p.phase == kPhaseCheckingCard) io.cardPulled = true;
    }, cancel);
    ASSERT_TRUE(o) << o.error();
    c.expect(rig, *o);
    EXPECT_FALSE(any_has(o->warnings, "os error")) << "the system's words";
    EXPECT_FALSE(any_has(o->warnings, "; Resume")) << "two advices glued";
    for (const FileResult& f : o->files)
      for (const DestState& st : f.dests) EXPECT_EQ(st.reason.find("os error"), std::string::npos) << st.reason;
  }
}

}  // namespace
}  // namespace mk
