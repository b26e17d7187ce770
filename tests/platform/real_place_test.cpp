// Where a named folder really lies: the resolution the folder checks compare.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/command_args.h"
#include "platform/real_place.h"
#include "support/hung_mount.h"
#include "support/temp_dir.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The threads of this process.
std::size_t threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The cases the system itself would resolve, and the parts a copy would still make.
TEST(RealPlace, LinksAndParentsResolveAsTheSystemResolvesThemAndWhatIsMissingIsKeptByName) {
  test::TempDir d;
  const std::string root = fs::canonical(d.path()).string();
  fs::create_directories(d / "card/DCIM");
  fs::create_directories(d / "drive");
  fs::create_directory_symlink(d / "card", d / "abs");             // a full link
  fs::create_directory_symlink("../card", d / "drive/rel");        // a link relative to its folder
  fs::create_directory_symlink(d / "drive/rel", d / "chain");      // a link to a link
  fs::create_directory_symlink(d / "card/new", d / "dangling");    // to a folder not made yet
  fs::create_directory_symlink(d / "loop1", d / "loop2");
  fs::create_directory_symlink(d / "loop2", d / "loop1");
  const struct {
    std::string given;
    std::string real;
  } cases[] = {
      {root + "/card/DCIM", root + "/card/DCIM"},
      {root + "/drive/../card", root + "/card"},
      {root + "/abs/DCIM", root + "/card/DCIM"},
      {root + "/drive/rel/DCIM", root + "/card/DCIM"},
      {root + "/chain/DCIM/100", root + "/card/DCIM/100"},
      {root + "/abs/..", root},                              // ".." of a link is the parent of where it leads
      {root + "/dangling/Day 1", root + "/card/new/Day 1"},
      {root + "/drive/new/../../abs", root + "/card"},       // back out of a folder to be made, into a link
      {root + "/drive/new/x/..", root + "/drive/new"},
      {root + "/loop1/x", root + "/loop1/x"},                // a loop of links is left as named
      {"/..", "/"},
      {"relative/../x", "relative/../x"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(real_place(FolderPath(c.given)).str(), c.real) << c.given;
  }
  std::vector<FolderPath> given, want;
  for (const auto& c : cases) {
    given.emplace_back(c.given);
    want.push_back(FolderPath::of_normal(c.real));
  }
  EXPECT_EQ(real_places(given), want);
}

// A path on a drive that has stopped answering: its first look is given up at the limit and
// told with the drive's sentence, every later one at once, and however often it is named the
// drive holds one thread of the program; a healthy path is answered at once meanwhile. A list
// holding it beside a link onto a card still has the link's place: a path whose place is
// unknown is never taken for one outside the card, and the command is refused by its rule.
TEST(RealPlace, AHungDriveIsToldAtOnceHoldsOneThreadAndCostsOnlyItsOwnPaths) {
  test::TempDir d;
  fs::create_directories(d / "card/DCIM");
  fs::create_directory_symlink(d / "card", d / "onto-card");
  const std::string card = fs::canonical(d / "card").string();
  const test::HungMountRun run = test::run_beside_hung_drive(
      [&](const test::HungDrive& hung) -> int {
        const FolderPath on_it((hung.folder / "Day 1").string());
        const std::size_t threads_before = threads();
        const auto began = Clock::now();
        auto first = real_place_known(on_it);
        if (first || Clock::now() - began > kRealPlaceLimit + 3s) return 1;
        if (first.error().words() != hung.folder.string() + " doesn't answer: " + on_it.str() +
                                         " couldn't be looked at in time; try again once it answers.")
          return 2;
        hung.step(3);
        const auto again = Clock::now();
        for (int i = 0; i < 100; ++i)
          if (real_place_known(on_it)) return 3;
        if (Clock::now() - again > 2s) return 4;
        hung.step(5);
        const auto healthy = Clock::now();
        auto place = real_place_known(FolderPath((d / "onto-card/DCIM").string()));
        if (!place || place->str() != card + "/DCIM" || Clock::now() - healthy > 2s) return 5;
        if (threads() > threads_before + 2) return 6;
        hung.step(7);
        FullPaths dests;
        dests.take({(d / "onto-card/Backup").string(), on_it.str()});
        if (dests.reals.size() != 2 || dests.reals[0].str() != card + "/Backup") return 7;
        auto checked = check_full_paths(dests);
        if (checked || checked.error().words() != first.error().words()) return 8;
        if (threads() > threads_before + 2) return 9;
        return 0;
      },
      60s, {.answers_first = true, .type = "fuse.exfat"});
  if (!run.skip_reason.empty()) GTEST_SKIP() << run.skip_reason;
  EXPECT_TRUE(run.ended) << "waited on the hung drive in step " << run.last_step;
  EXPECT_EQ(run.code, 0) << "failed in step " << run.code;
}

}  // namespace
}  // namespace mk
