// Resuming an interrupted offload: what its earlier run left on a drive (its part files, copies
// already named) is no room it still needs, a drive that stopped for want of room before is not
// held against the card once it has taken every copy, and a card mounted elsewhere since is
// still its card.
#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "offload/engine/run_offload.h"
#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "offload/paths.h"
#include "engine_kit.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::Rig;

using test::run_to_end;
using test::three_file_card;

void plant(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  test::write_file(p, bytes);
}

bool has_prefix(const std::vector<std::string>& texts, const std::string& prefix) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(prefix); });
}

// Drive 0 has exactly the run's margin free: only what the run still has to write beyond what
// is already on the drive may be asked of it.
TEST(ResumeRoom, WhatTheOffloadAlreadyHoldsOnADriveIsNoRoomItStillNeeds) {
  struct Case {
    const char* name;
    std::function<void(const Rig&)> leave;  // what an interrupted run left on drive 0
    bool fits;
  };
  auto part_of = [](const Rig& r, const std::string& rel) { return part_file_path(join_path(r.dests[0], rel), r.plan.id); };
  const std::vector<Case> cases = {
      {"its part files of every file, written in full",
       [&](const Rig& r) {
         for (const auto& [rel, bytes] : r.files) plant(part_of(r, rel), bytes);
       },
       true},
      {"copies named but not yet in the journal",
       [](const Rig& r) {
         for (const auto& [rel, bytes] : r.files) plant(fs::path(r.dests[0]) / rel, bytes);
       },
       true},
      {"the big file named, the others' part files",
       [&](const Rig& r) {
         plant(fs::path(r.dests[0]) / "DCIM/A001.MOV", r.files.at("DCIM/A001.MOV"));
         plant(part_of(r, "DCIM/A002.MOV"), r.files.at("DCIM/A002.MOV"));
         plant(part_of(r, "top.wav"), r.files.at("top.wav"));
       },
       true},
      {"half of one file's part: the rest still needs room",
       [&](const Rig& r) {
         const std::string& bytes = r.files.at("DCIM/A001.MOV");
         plant(part_of(r, "DCIM/A001.MOV"), bytes.substr(0, bytes.size() / 2));
       },
       false},
      {"another offload's part file gives no room back",
       [](const Rig& r) {
         for (const auto& [rel, bytes] : r.files) plant(part_file_path(join_path(r.dests[0], rel), "other-1"), bytes);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(three_file_card(), 2);
    c.leave(rig);
    FaultIo io(posix_io());
    io.fake_free_space(rig.dests[0], rig.tuning.spaceMargin);
    auto r = run_to_end(io, rig);
    ASSERT_TRUE(r) << r.error();
    if (c.fits) {
      EXPECT_FALSE(r->dests[0].stopped) << *r->dests[0].stopped;
      test::expect_all_copied(rig, *r);
      EXPECT_TRUE(test::part_files_under(rig.dests[0]).empty());
    } else {
      ASSERT_TRUE(r->dests[0].stopped);
      EXPECT_TRUE(r->dests[0].stopped->starts_with("Not enough space: ")) << *r->dests[0].stopped;
      EXPECT_EQ(r->dests[1].verifiedFiles, rig.files.size());
    }
  }
}

// A drive of 1 MiB clusters gives each of the card's three files a cluster, and its folder
// one more: a drive with room for the bytes alone would run short, and one with room for the
// clusters must not be refused.
TEST(ResumeRoom, EachFileTakesWholeBlocksOfItsDrive) {
  constexpr std::uint64_t mib = 1 << 20;
  struct Case {
    std::uint64_t beyondMargin;
    bool fits;
  } cases[] = {{4 * mib, true}, {4 * mib - 1, false}, {300 * 1024 + 11 + 90 * 1024 + 70 * 1024, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.beyondMargin);
    Rig rig(three_file_card(), 2);
    FaultIo io(posix_io());
    io.fake_allocation_unit(rig.dests[0], mib);
    io.fake_free_space(rig.dests[0], rig.tuning.spaceMargin + c.beyondMargin);
    auto r = run_to_end(io, rig);
    ASSERT_TRUE(r) << r.error();
    if (c.fits) {
      EXPECT_FALSE(r->dests[0].stopped) << *r->dests[0].stopped;
      test::expect_all_copied(rig, *r);
    } else {
      ASSERT_TRUE(r->dests[0].stopped);
      EXPECT_TRUE(r->dests[0].stopped->starts_with("Not enough space: ")) << *r->dests[0].stopped;
      EXPECT_EQ(r->dests[1].verifiedFiles, rig.files.size());
    }
  }
}

// A drive that stopped for want of room and has since taken every copy: the earlier stop is
// told among the notes, not left as a warning the user must read before the card is Safe. One
// that stops again keeps it.
TEST(ResumeRoom, AnEarlierStopThatNoLongerHoldsIsNoWarning) {
  for (const bool roomNow : {true, false}) {
    SCOPED_TRACE(roomNow ? "room now" : "still no room");
    Rig rig(three_file_card(), 2);
    {
      FaultIo io(posix_io());
      io.fake_free_space(rig.dests[0], 1000);
      auto first = run_to_end(io, rig);
      ASSERT_TRUE(first) << first.error();
      ASSERT_TRUE(first->dests[0].stopped);
    }
    FaultIo io(posix_io());
    if (!roomNow) io.fake_free_space(rig.dests[0], 1000);
    auto again = run_to_end(io, rig);
    ASSERT_TRUE(again) << again.error();
    const std::string before = rig.dests[0] + " had stopped before: Not enough space: ";
    EXPECT_EQ(has_prefix(again->warnings, before), !roomNow);
    EXPECT_EQ(has_prefix(again->notes, before), roomNow);
    if (roomNow) test::expect_all_copied(rig, *again);
  }
  // Both drives stopped before and both take every copy now: each stop moves to the notes in
  // the order they were told, and no other warning goes with them.
  Rig rig(three_file_card(), 2);
  {
    FaultIo io(posix_io());
    io.fake_free_space(rig.dests[0], 1000);
    io.fake_free_space(rig.dests[1], 1000);
    auto first = run_to_end(io, rig);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->dests[0].stopped && first->dests[1].stopped);
  }
  auto again = run_to_end(posix_io(), rig);
  ASSERT_TRUE(again) << again.error();
  for (const auto& w : again->warnings) EXPECT_EQ(w.find(" had stopped before: "), std::string::npos) << w;
  std::vector<std::string> stops;
  for (const auto& t : again->notes)
    if (t.find(" had stopped before: ") != std::string::npos) stops.push_back(t);
  ASSERT_EQ(stops.size(), 2u) << ::testing::PrintToString(again->notes);
  EXPECT_TRUE(stops[0].starts_with(rig.dests[0] + " had stopped before: Not enough space: ")) << stops[0];
  EXPECT_TRUE(stops[1].starts_with(rig.dests[1] + " had stopped before: Not enough space: ")) << stops[1];
  test::expect_all_copied(rig, *again);
}

// The card put back under another mount point: the journal is still this offload's, and only
// what is missing is copied. A different card at the new place is refused by its listing.
TEST(ResumeMoved, ACardMountedElsewhereSinceResumesThere) {
  for (const bool sameCard : {true, false}) {
    SCOPED_TRACE(sameCard ? "the same card" : "another card");
    Rig rig(three_file_card(), 2);
    {
      FaultIo io(posix_io());
      io.fake_free_space(rig.dests[1], 1000);
      auto first = run_to_end(io, rig);
      ASSERT_TRUE(first) << first.error();
      ASSERT_TRUE(first->dests[1].stopped);
    }
    const fs::path moved = rig.dir / "elsewhere" / "A001";
    fs::create_directories(moved.parent_path());
    fs::rename(rig.card, moved);
    fs::create_directories(rig.card);  // the old mount folder, left behind empty
    if (!sameCard) test::write_file(moved / "DCIM/A003.MOV", "shot since");
    rig.plan.source = moved.string();
    auto again = run_to_end(posix_io(), rig);
    if (!sameCard) {
      ASSERT_FALSE(again);
      EXPECT_TRUE(again.error().starts_with("The card has changed since this offload started (")) << again.error();
      continue;
    }
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->source, moved.string());
    EXPECT_TRUE(has_prefix(again->notes, "The card was at " + rig.card + " when this offload began and is at "));
    EXPECT_EQ(again->dests[0].verifiedFiles, rig.files.size());
    EXPECT_EQ(again->dests[1].verifiedFiles, rig.files.size());
  }
}

}  // namespace
}  // namespace mk
