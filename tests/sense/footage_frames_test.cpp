// Keyframes and fallback grabs through the recording ffmpeg in front of Debian's.
#include "sense/footage_frames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "footage_fixtures.h"
#include "support/temp_dir.h"

namespace mk::sense {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Gives each test its own folder, ffmpeg link and log. The tests steer the ffmpeg processes
// through environment variables, which hold for the whole test process.
class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    ffmpeg_ = test::recording_ffmpeg(dir_ / "res");
    ::setenv("FAKE_FFMPEG_LOG", (dir_ / "ffmpeg.log").c_str(), 1);
  }
  void TearDown() override {
    // A fault left set here would carry over into the next test in the same process.
    for (const char* v : {"FAKE_FFMPEG_LOG", "FAKE_FFMPEG_FAIL", "FAKE_FFMPEG_HANG_ON", "FAKE_FFMPEG_GARBLE"}) ::unsetenv(v);
  }
  // Covers everything logged since the test began or last removed the log, so counts add up across
  // calls.
  std::vector<Args> runs() { return test::recorded_runs(dir_ / "ffmpeg.log"); }

  test::TempDir dir_;
  fs::path ffmpeg_;
};

// Caps the longer side at 768 without enlarging: 1920x1080 becomes 768x432, 1080x1920 becomes
// 432x768, and a 640 wide landscape picture stays 640. The -2 keeps the shape with an even size,
// and the inner quotes stop the commas from splitting the filter.
Args grab_scale() { return {"-vf", "scale='if(gt(iw,ih),min(768,iw),-2)':'if(gt(iw,ih),-2,min(768,ih))'"}; }

// Every argument list and limit as written, for a clip ffmpeg can't give a single frame of.
TEST_F(Frames, CommandLinesForEachLength) {
  ::setenv("FAKE_FFMPEG_FAIL", ".jpg", 1);
  struct Case {
    double duration;
    const char* interval;
    std::uint64_t limit;
    std::size_t grabs;
    const char* first;
    const char* second;
  };
  // The intervals match duration / 240 with a floor of 0.5 (600 gives 2.5), and the limits match
  // 60 + 2 * duration capped at 1800 (1000 would give 2060). Grab times are the middles of equal
  // parts: 600 s in 60 parts of 10 s gives 5, 15 and so on to 595.
  for (const Case& c : {Case{0, "0.500", 60, 3, "0.00", "0.00"}, {600, "2.500", 1260, 60, "5.00", "15.00"},
                        {1000, "4.167", 1800, 60, "8.33", "25.00"}}) {
    // Without this the earlier case's runs would shift every index into `seen`.
    fs::remove(dir_ / "ffmpeg.log");
    const fs::path work = dir_ / fmt::format("w{}", c.duration);
    EXPECT_EQ(keyframe_limit(c.duration), c.limit);
    auto frames = clip_frames(ffmpeg_, "/clips/a b.mp4", c.duration, work, GrabLimits{5, 0, 5});
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(), "no frames could be read from the clip");
    auto seen = runs();
    // Rounds up: 3 grabs need 1 batch and 60 need 3. With the keyframe pass and one retry a grab,
    // that makes 5 and 64 runs.
    const std::size_t batches = (c.grabs + 19) / 20;
    ASSERT_EQ(seen.size(), 1 + batches + c.grabs) << c.duration;
    EXPECT_EQ(seen[0], (Args{"-hide_banner", "-nostats", "-loglevel", "info", "-y", "-skip_frame", "nokey", "-i",
                             "/clips/a b.mp4", "-an", "-sn", "-dn", "-vf",
                             fmt::format("select='isnan(prev_selected_t)+gte(t-prev_selected_t\\,{})',scale=448:-2,showinfo",
                                         c.interval),
                             "-fps_mode", "vfr", "-q:v", "4", (work / "k" / "k%05d.jpg").string()}));
    // Batches of up to 20 inputs, output j from input j.
    std::vector<std::string> times;
    for (std::size_t b = 0; b < batches; ++b) {
      const Args& batch = seen[1 + b];
      const std::size_t n = std::min<std::size_t>(20, c.grabs - 20 * b);
      // Four leading arguments, four for each input (-ss, time, -i, clip) and nine for each
      // output, from -map to the path.
      ASSERT_EQ(batch.size(), 4 + 4 * n + 9 * n);
      EXPECT_EQ(Args(batch.begin(), batch.begin() + 4), (Args{"-hide_banner", "-loglevel", "error", "-y"}));
      for (std::size_t j = 0; j < n; ++j) {
        EXPECT_EQ(batch[4 + 4 * j], "-ss");
        times.push_back(batch[5 + 4 * j]);
        EXPECT_EQ(batch[6 + 4 * j], "-i");
        EXPECT_EQ(batch[7 + 4 * j], "/clips/a b.mp4");
        Args out(batch.begin() + static_cast<long>(4 + 4 * n + 9 * j), batch.begin() + static_cast<long>(4 + 4 * n + 9 * (j + 1)));
        Args want{"-map", fmt::format("{}:v:0", j), "-frames:v", "1"};
        for (auto& a : grab_scale()) want.push_back(a);
        for (auto a : {"-q:v", "5"}) want.push_back(a);
        want.push_back((work / "e" / fmt::format("f{:02d}.jpg", 20 * b + j)).string());
        EXPECT_EQ(out, want);
      }
    }
    ASSERT_EQ(times.size(), c.grabs);
    EXPECT_EQ(times[0], c.first);
    EXPECT_EQ(times[1], c.second);
    // Each grab that wrote nothing is tried once more alone.
    Args retry{"-hide_banner", "-loglevel", "error", "-y", "-ss", times[0], "-i", "/clips/a b.mp4", "-frames:v", "1"};
    for (auto& a : grab_scale()) retry.push_back(a);
    for (auto a : {"-q:v", "5"}) retry.push_back(a);
    retry.push_back((work / "e" / "f00.jpg").string());
    // Retries start only after the last batch. With a single input they need no -map.
    EXPECT_EQ(seen[1 + batches], retry);
    if (c.grabs == 60) {
      // Position 23 of the grid: the second batch's fourth input and output.
      EXPECT_EQ(seen[2][4 + 4 * 3 + 1], times[23]);
      // Outputs start at 4 + 80 = 84, so output 3 starts at 111, with its map value at 112 and its
      // path at 119.
      EXPECT_EQ(seen[2][4 + 4 * 20 + 9 * 3 + 1], "3:v:0");
      EXPECT_EQ(seen[2][4 + 4 * 20 + 9 * 3 + 8], (work / "e" / "f23.jpg").string());
      EXPECT_EQ(times[59], c.duration == 600 ? "595.00" : "991.67");
    }
  }
  EXPECT_EQ(fallback_times(1000)[2], 41.67);
  EXPECT_EQ(fallback_times(7), (std::vector<double>{1.17, 3.5, 5.83}));
  // A negative length counts as zero, which still asks for three grabs.
  EXPECT_EQ(fallback_times(-4), (std::vector<double>{0, 0, 0}));
}

TEST_F(Frames, KeyframesAndTheirTimes) {
  SKIP_WITHOUT_CLIPS(clips);
  auto frames = clip_frames(ffmpeg_, clips / "rgb.mp4", 12, dir_ / "w");
  ASSERT_TRUE(frames) << frames.error();
  ASSERT_EQ(frames->size(), 24u);
  for (std::size_t i = 0; i < 24; ++i) {
    EXPECT_DOUBLE_EQ((*frames)[i].time, 0.5 * static_cast<double>(i));
    EXPECT_EQ((*frames)[i].path, dir_ / "w" / "k" / fmt::format("k{:05d}.jpg", i + 1));
  }
  // A single run shows that enough keyframes came back for the grid to be left alone.
  EXPECT_EQ(runs().size(), 1u);
  load_frame_pictures(*frames);
  ASSERT_TRUE((*frames)[0].picture);
  EXPECT_EQ((*frames)[0].picture->width, 448u);
  EXPECT_EQ((*frames)[0].picture->height, 252u);

  // A garbled time loses its own frame and no other keyframe moves.
  ::setenv("FAKE_FFMPEG_GARBLE", "3", 1);
  auto garbled = extract_keyframes(ffmpeg_, clips / "rgb.mp4", 12, dir_ / "g");
  ASSERT_EQ(garbled.size(), 23u);
  EXPECT_DOUBLE_EQ(garbled[1].time, 0.5);
  // The third time, 1.0 s, is lost along with k00003, so index 2 now holds k00004 at 1.5 s.
  // Matching times to files by their order alone would pair it with the wrong picture.
  EXPECT_DOUBLE_EQ(garbled[2].time, 1.5);
  EXPECT_EQ(garbled[2].path.filename(), "k00004.jpg");

  // A file that doesn't decode keeps its frame's place and time, without a picture.
  test::write_file(garbled[3].path, "not a picture");
  load_frame_pictures(garbled);
  ASSERT_EQ(garbled.size(), 23u);
  EXPECT_FALSE(garbled[3].picture);
  EXPECT_DOUBLE_EQ(garbled[3].time, 2.0);
  EXPECT_TRUE(garbled[4].picture);
}

TEST_F(Frames, OneKeyframeTakesTheGridAndHungGrabsStop) {
  SKIP_WITHOUT_CLIPS(clips);
  auto frames = clip_frames(ffmpeg_, clips / "one_key.mp4", 2, dir_ / "w");
  ASSERT_TRUE(frames) << frames.error();
  ASSERT_EQ(frames->size(), 3u);
  // Two seconds in three parts puts the first middle at 0.33.
  EXPECT_EQ((*frames)[0].time, 0.33);
  EXPECT_EQ((*frames)[2].path, dir_ / "w" / "e" / "f02.jpg");
  EXPECT_EQ(runs().size(), 2u);  // the keyframe pass and one batch

  // Every grab hangs: each batch and each retry is stopped at its limit.
  ::setenv("FAKE_FFMPEG_HANG_ON", "-frames:v", 1);
  // The keyframe pass has no -frames:v argument, so only the batch and the three retries hang.
  const auto start = std::chrono::steady_clock::now();
  auto hung = clip_frames(ffmpeg_, clips / "one_key.mp4", 2, dir_ / "h", GrabLimits{1, 1, 1});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "no frames could be read from the clip");
  // The log still holds the first call's two runs; the second adds a keyframe pass, one batch and
  // three retries, 7 in all.
  EXPECT_EQ(runs().size(), 2u + 1 + 1 + 3);
  EXPECT_EQ(grab_batch_limit(GrabLimits{}, 20), 70u);
  EXPECT_EQ(GrabLimits{}.retry_seconds, 30u);
}

}  // namespace
}  // namespace mk::sense
