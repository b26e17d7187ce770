// Camera-card layouts and the card search.
#include <gtest/gtest.h>

#include "cards/card_detect.h"
#include "support/temp_dir.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Each case puts its file in a fresh folder. The "DCIM" case writes a plain file of that name, so
// the name alone is enough. A001.MP4 passes only the looser folder check, and take1.wav one level
// down passes neither.
TEST(CardDetect, LayoutsAndMediaFiles) {
  struct Case {
    std::vector<std::string> files;
    bool structures, folder;
  } cases[] = {
      {{"dcim/100/a.jpg"}, true, true},
      {{"DCIM"}, true, true},
      {{"take1.wav"}, true, true},
      {{"sub/take1.wav"}, false, false},
      {{"._A001.mp4"}, false, false},
      {{"A001.MP4"}, false, true},
      {{"mp4"}, false, true},
      {{"A001.RDC/x.r3d"}, true, true},
      {{"notes.txt"}, false, false},
  };
  for (const auto& c : cases) {
    TempDir d;
    for (const auto& f : c.files) test::write_file(d / f, "x");
    EXPECT_EQ(detect_card_structures(d.str()), c.structures) << c.files[0];
    EXPECT_EQ(is_camera_card_folder(d.str()), c.folder) << c.files[0];
  }
  // A path that doesn't exist answers false rather than failing.
  EXPECT_FALSE(detect_card_structures("/no/such/folder"));
}

TEST(CardDetect, SearchDepthOrderAndSkippedFolders) {
  TempDir d;
  // "b" and "B" must be two folders, so this needs a temp folder on a case-sensitive file system.
  test::write_file(d / "b/DCIM/x", "x");
  test::write_file(d / "B/DCIM/x", "x");
  test::write_file(d / "a/1/2/DCIM/x", "x");      // three levels below the start
  test::write_file(d / "a/1/2/3/DCIM/x", "x");    // four: not found
  test::write_file(d / ".Trashes/DCIM/x", "x");
  test::write_file(d / "ascmhl/DCIM/x", "x");
  test::write_file(d / "Mavikord Offload/DCIM/x", "x");
  // Only the lowercase "ascmhl" is skipped; this spelling is searched and found.
  test::write_file(d / "ASCMHL/DCIM/x", "x");
  std::vector<FoundCard> found;
  find_camera_cards(d.str(), kCardSearchDepth, found);
  std::vector<std::string> names;
  for (const auto& f : found) names.push_back(fs::path(f.path).lexically_relative(d.path()).string());
  // Byte order puts capitals first, so "B" comes before "a/1/2" and "b" last.
  EXPECT_EQ(names, (std::vector<std::string>{"ASCMHL", "B", "a/1/2", "b"}));

  // A start folder that is itself a card is reported too.
  std::vector<FoundCard> self;
  find_camera_cards((d / "b").string(), kCardSearchDepth, self);
  ASSERT_EQ(self.size(), 1u);
  EXPECT_EQ(self[0].name, "b");
  EXPECT_EQ(last_component("/"), "");
}

TEST(CardDetect, SearchStopsAtTheLimit) {
  TempDir d;
  // Numbering from 1000 keeps the names equally long, so name order is number order and the 200th
  // card is c1199.
  for (int i = 0; i < 250; ++i) test::write_file(d / ("c" + std::to_string(1000 + i)) / "DCIM", "");
  std::vector<FoundCard> found;
  find_camera_cards(d.str(), kCardSearchDepth, found);
  ASSERT_EQ(found.size(), 200u);
  EXPECT_EQ(found.back().name, "c1199");
}

TEST(CardDetect, SystemVolumeIsNeverACard) {
  TempDir d;  // on the system volume here
  fs::create_directories(d / "DCIM");
  EXPECT_FALSE(is_camera_card((d / "DCIM").string()));
}

}  // namespace
}  // namespace mk
