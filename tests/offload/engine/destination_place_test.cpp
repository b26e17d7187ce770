// A copy writes only inside the folders it was given, and only on the drive each was on: a
// link another user put in a shared destination, a destination swapped for a link after the
// start, or the empty mount folder a gone drive left behind never takes a byte.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "offload/engine/run_offload.h"
#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "engine_kit.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::Rig;

std::size_t files_under(const fs::path& p) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_directory(ec)) ++n;
  return n;
}

// A link as another local user would leave it in a folder open to the crew (nobody's, where
// this test may give it away).
void others_link(const fs::path& link, const fs::path& target) {
  fs::create_directory_symlink(target, link);
  if (::geteuid() == 0) (void)::lchown(link.c_str(), 65534, 65534);
}

const FileResult& file_of(const Outcome& o, const std::string& rel) {
  for (const auto& f : o.files)
    if (f.rel == rel) return f;
  throw std::runtime_error("no row for " + rel);
}

TEST(DestinationPlace, ALinkAtAFolderOfTheCopyOrInTheDestinationsPlaceLeadsNothingOutOfIt) {
  struct Case {
    const char* name;
    bool destinationItself;  // the link stands in the destination's place, else at its DCIM
  };
  for (const Case& c : {Case{"at a folder of the copy", false}, Case{"as the destination itself", true}}) {
    SCOPED_TRACE(c.name);
    Rig rig({{"DCIM/authorized_keys", "ssh-ed25519 AAAA key"}, {"top.mov", test::bytes_of(5000, 1)}}, 2);
    const fs::path outside = rig.dir / "home" / ".ssh";
    fs::create_directories(outside);
    fs::create_directories(fs::path(rig.dests[0]).parent_path());
    std::string link;
    if (c.destinationItself) {
      link = rig.dests[0];
      others_link(link, outside);
    } else {
      fs::create_directories(rig.dests[0]);
      link = rig.dests[0] + "/DCIM";
      others_link(link, outside);
    }
    auto o = test::run_to_end(posix_io(), rig);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(files_under(outside), 0u) << "nothing written where the link leads";
    EXPECT_FALSE(file_of(*o, "DCIM/authorized_keys").dests[0].is_verified());
    // The link is named where the copy stopped short of it.
    std::string said = o->dests[0].stopped.value_or("") + file_of(*o, "DCIM/authorized_keys").dests[0].reason;
    EXPECT_NE(said.find(link + " is a link"), std::string::npos) << said;
    // The other drive takes the whole card.
    for (const auto& f : o->files) EXPECT_TRUE(f.dests[1].is_verified()) << f.rel;
  }
}

// The destination is swapped for a link onto the card once the run has set it up (the moment
// after the start's answer): the folder the run holds is no longer there, and not one file
// lands on the card.
TEST(DestinationPlace, ADestinationSwappedForALinkOntoTheCardAfterTheStartTakesNoFile) {
  std::map<std::string, std::string> card;
  for (int i = 0; i < 12; ++i) card["sub/IMG_" + std::to_string(i) + ".JPG"] = test::bytes_of(3000, i);
  card["top.mov"] = test::bytes_of(4000, 99);
  Rig rig(card, 2);
  const std::size_t onCard = files_under(rig.card);
  std::atomic<bool> cancel{false};
  bool swapped = false;
  auto o = run_offload(posix_io(), rig.plan, rig.tuning, [&](const EngineProgress& p) {
    if (swapped || p.phase != "copying") return;
    swapped = true;
    fs::rename(rig.dests[0], rig.dests[0] + ".real");
    fs::create_directory_symlink(fs::path(rig.card) / "sub", rig.dests[0]);
  }, cancel);
  ASSERT_TRUE(swapped);
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(files_under(rig.card), onCard) << "no copy, part file or record on the card";
  EXPECT_EQ(o->dests[0].verifiedFiles, 0u);
  EXPECT_TRUE(o->dests[0].stopped.has_value());
  EXPECT_EQ(o->dests[1].verifiedFiles, card.size());
}

// Makes the destination's drive look gone, or mounted again, to a later run: the folder it was
// mounted on answers for another device, and the volume id says which volume that is.
class MovedDrive : public IoWrapper {
 public:
  MovedDrive(const Io& base, std::string mount, std::uint64_t shift, std::string volumeId)
      : IoWrapper(base), mount_(std::move(mount)), shift_(shift), volumeId_(std::move(volumeId)) {}
  Result<std::optional<FileIdentity>> identity(const std::string& p) const override {
    auto id = IoWrapper::identity(p);
    if (below(p) && id && *id) (*id)->device += shift_;
    return id;
  }
  VolumeInfo volume_info(const std::string& p) const override {
    VolumeInfo v = IoWrapper::volume_info(p);
    if (below(p)) v.volumeId = volumeId_;
    return v;
  }

 private:
  bool below(const std::string& p) const { return p == mount_ || p.starts_with(mount_ + "/"); }
  std::string mount_;
  std::uint64_t shift_;
  std::string volumeId_;
};

// A resume, and every later run, writes only on the drive each destination was on when the
// offload first started. A drive gone since leaves its empty mount folder on the computer's
// own disk: the resume makes nothing there and says the drive is gone. The same drive mounted
// again under another device number keeps its volume id and takes the rest of the copy.
TEST(DestinationPlace, AResumeWritesOnlyOnTheDriveTheOffloadFirstStartedOn) {
  struct Case {
    const char* name;
    const char* volumeNow;
    bool gone;
  };
  for (const Case& c : {Case{"the drive gone, its mount folder empty", "vol:system", true},
                        Case{"the drive mounted again", "vol:drive-1", false}}) {
    SCOPED_TRACE(c.name);
    Rig rig(test::three_file_card(), 2);
    rig.tuning.maxBatchFiles = 1;
    const std::string mount = fs::path(rig.dests[1]).parent_path().string();
    {
      MovedDrive first(posix_io(), mount, 0, "vol:drive-1");
      std::atomic<bool> cancel{false};
      auto o = run_offload(first, rig.plan, rig.tuning, [&](const EngineProgress& p) {
        if (p.doneFiles >= 1) cancel = true;
      }, cancel);
      ASSERT_TRUE(o) << o.error();
      ASSERT_TRUE(o->cancelled);
    }
    if (c.gone) fs::remove_all(rig.dests[1]);  // the drive's own files went with it
    MovedDrive later(posix_io(), mount, 1, c.volumeNow);
    auto o = test::run_to_end(later, rig);
    ASSERT_TRUE(o) << o.error();
    if (c.gone) {
      EXPECT_TRUE(fs::is_empty(mount)) << "nothing made in the empty mount folder";
      ASSERT_TRUE(o->dests[1].stopped.has_value());
      EXPECT_NE(o->dests[1].stopped->find("the drive it was on has gone"), std::string::npos) << *o->dests[1].stopped;
      for (const auto& f : o->files) EXPECT_FALSE(f.dests[1].is_verified()) << f.rel;
    } else {
      EXPECT_FALSE(o->dests[1].stopped.has_value()) << o->dests[1].stopped.value_or("");
      for (const auto& f : o->files) EXPECT_TRUE(f.dests[1].is_verified()) << f.rel;
    }
    for (const auto& f : o->files) EXPECT_TRUE(f.dests[0].is_verified()) << f.rel;
  }
}

}  // namespace
}  // namespace mk
