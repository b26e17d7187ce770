// Where a named folder really lies: the resolution the folder checks compare.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/real_place.h"
#include "support/temp_dir.h"

namespace mk {
namespace {
namespace fs = std::filesystem;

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

}  // namespace
}  // namespace mk
