// The embedded GPS track of a real clip, read by the real exiftool.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "geo/gps_position.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace mk {
namespace {
namespace fs = std::filesystem;

// An MP4 holding one camera-metadata GPS sample per "lat,lon" text.
fs::path camm_clip(const test::TempDir& dir, const std::string& name, const std::vector<std::string>& fixes) {
  fs::path out = dir.path() / name;
  std::vector<std::string> argv = {"python3", MAVIKORD_SOURCE_DIR "/tests/geo/make_camm_mp4.py", out.string()};
  argv.insert(argv.end(), fixes.begin(), fixes.end());
  auto r = run_process(argv, {.time_limit = std::chrono::seconds(30)});
  EXPECT_TRUE(r && r->succeeded());
  return out;
}

TEST(MediaGpsPosition, FirstValidFixOfTheEmbeddedTrack) {
  test::TempDir dir;
  // Doc1 is the null island fix a receiver reports before it has a lock, Doc2 is out of range.
  auto clip = camm_clip(dir, "clip 100%.mp4", {"0,0", "91,10", "48.1375,11.575", "47,12"});
  auto pos = media_gps_position(clip.string());
  ASSERT_TRUE(pos.has_value());
  EXPECT_NEAR(pos->first, 48.1375, 1e-9);
  EXPECT_NEAR(pos->second, 11.575, 1e-9);
}

TEST(MediaGpsPosition, NothingWithoutAUsableFix) {
  test::TempDir dir;
  auto zeros = camm_clip(dir, "zeros.mp4", {"0,0", "0,0"});
  EXPECT_FALSE(media_gps_position(zeros.string()).has_value());
  EXPECT_FALSE(media_gps_position((dir.path() / "missing.mp4").string()).has_value());
  EXPECT_FALSE(media_gps_position("").has_value());
  EXPECT_FALSE(media_gps_position(dir.str() + "/a\nb.mp4").has_value());
}

// Many clips through one run: each answer is its own clip's, whatever stands beside it.
TEST(MediaGpsPosition, ABatchAnswersEachClipAsAlone) {
  test::TempDir dir;
  auto munich = camm_clip(dir, "a & b été.mp4", {"0,0", "48.1375,11.575"});
  auto zeros = camm_clip(dir, "zeros.mp4", {"0,0"});
  auto cape = camm_clip(dir, "-cape.mp4", {"-33.9,18.4"});
  const std::vector<std::string> paths = {munich.string(), (dir.path() / "missing.mp4").string(), zeros.string(),
                                          cape.string(),   dir.str() + "/a\nb.mp4",               munich.string()};
  const auto got = media_gps_positions(paths);
  ASSERT_EQ(got.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(got[i], media_gps_position(paths[i])) << paths[i];
  ASSERT_TRUE(got[3]);
  EXPECT_NEAR(got[3]->first, -33.9, 1e-9);
  EXPECT_TRUE(got[0] && got[5]);
  EXPECT_TRUE(media_gps_positions({}).empty());
}

}  // namespace
}  // namespace mk
