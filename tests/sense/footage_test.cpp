// Cuts, segments and shots of whole clips, with and without the picture model.
#include "sense/footage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "footage_fixtures.h"
#include "sense/tools.h"
#include "sense_fixtures.h"
#include "support/temp_dir.h"

namespace mk::sense {
namespace {
namespace fs = std::filesystem;

TEST(Histograms, BinsAndCuts) {
  RgbPicture mixed{3, 2, {}};
  // Pixels 0 and 3 are taken: bin 3*16+0*4+0 = 48 and bin 0*16+2*4+3 = 11.
  for (auto px : {std::array<std::uint8_t, 3>{255, 10, 0}, {9, 9, 9}, {9, 9, 9}, {0, 130, 200}, {9, 9, 9}, {9, 9, 9}})
    mixed.pixels.insert(mixed.pixels.end(), px.begin(), px.end());
  auto h = colour_histogram(mixed);
  EXPECT_FLOAT_EQ(h[48], 0.5f);
  EXPECT_FLOAT_EQ(h[11], 0.5f);
  EXPECT_FLOAT_EQ(colour_histogram(RgbPicture{})[0], 0.0f);

  // Half the pixels moved bins between two frames: a distance of exactly 0.45 is no cut.
  std::array<float, 64> a{}, b{}, c{};
  a[0] = 1;
  b[0] = 0.55f;
  b[1] = 0.45f;
  c[5] = 1;
  auto frames_at = [](std::vector<double> times) {
    std::vector<ClipFrame> f;
    for (double t : times) f.push_back({t, {}, {}});
    return f;
  };
  using H = std::optional<std::array<float, 64>>;
  // Completely new colours at 0.5 s are too close to the start; at 10.0 and 10.5 s only the
  // first counts; a frame without a picture neither cuts nor is cut across.
  EXPECT_EQ(cut_marks(frames_at({0, 0.5, 1, 10, 10.5, 11}), {H(a), H(c), H(c), H(a), H(c), H(c)}),
            (std::vector<bool>{false, false, true, false, false, false}));
  EXPECT_EQ(cut_marks(frames_at({0, 5, 10}), {H(a), H(b), std::nullopt}), (std::vector<bool>{false, false, false}));
}

TEST(Samples, EverySegmentBeforeAnySecond) {
  struct Case {
    const char* what;
    std::vector<double> lengths;
    std::vector<bool> pictured;
    std::vector<std::size_t> counts;
  };
  std::vector<double> uneven{100};
  uneven.resize(48, 5.1);
  const Case cases[] = {
      {"one long segment: step 12.5 s", {600}, {true}, {48}},
      {"ten of 20 s: four each", std::vector<double>(10, 20), std::vector<bool>(10, true), std::vector<std::size_t>(10, 4)},
      {"one 100 s and 47 of 5.1 s: one each", uneven, std::vector<bool>(48, true), std::vector<std::size_t>(48, 1)},
      {"a segment without pictures gets none", {100, 5.1, 5.1}, {true, false, true}, {20, 0, 1}},
      {"more segments than the cap: one each", std::vector<double>(60, 1), std::vector<bool>(60, true),
       std::vector<std::size_t>(60, 1)},
      {"the rest goes by length", {400, 100, 100}, {true, true, true}, {32, 8, 8}},
  };
  for (const Case& c : cases) EXPECT_EQ(samples_per_segment(c.lengths, c.pictured), c.counts) << c.what;
}

class Analysis : public ::testing::Test {
 protected:
  FootageInputs inputs(const std::string& clip, double duration) {
    FootageInputs in;
    in.ffmpeg = ffmpeg_;
    in.clip = clips_ / clip;
    in.duration = duration;
    in.work = dir_ / "work";
    return in;
  }
  void SetUp() override {
    clips_ = test::footage_clips(&why_);
    if (clips_.empty()) GTEST_SKIP() << why_;
    ffmpeg_ = test::recording_ffmpeg(dir_ / "res");
  }
  void TearDown() override { ::unsetenv("FAKE_FFMPEG_GARBLE"); }
  std::shared_ptr<PictureEngine> mean_colour_engine(std::string* why) {
    const fs::path models = test::sense_models(why);
    if (models.empty() || test::ort_library().empty()) return nullptr;
    ::setenv("MAVIKORD_ONNXRUNTIME", test::ort_library().c_str(), 1);
    const fs::path folder = dir_ / "models";
    fs::create_directories(folder);
    fs::copy_file(models / "models/mean-picture.onnx", folder / "clip-vision.onnx");
    fs::copy_file(models / "clip/clip-text.onnx", folder / "clip-text.onnx");
    fs::copy_file(models / "clip/clip-tokenizer.json", folder / "clip-tokenizer.json");
    ::setenv("MAVIKORD_MODELS", folder.c_str(), 1);
    auto engine = load_picture_engine("clip-b32", 1);
    EXPECT_TRUE(engine) << engine.error();
    return engine ? *engine : nullptr;
  }

  std::string why_;
  fs::path clips_;
  fs::path ffmpeg_;
  test::TempDir dir_;
};

void expect_colour_shots(const FootageAnalysis& a, double duration) {
  EXPECT_DOUBLE_EQ(a.duration, duration);
  ASSERT_EQ(a.shots.size(), 3u);
  const double ends[] = {3.75, 7.75, duration}, reps[] = {2, 5.5, 10};
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_DOUBLE_EQ(a.shots[j].start, j == 0 ? 0 : ends[j - 1]) << j;
    EXPECT_DOUBLE_EQ(a.shots[j].end, ends[j]) << j;
    EXPECT_DOUBLE_EQ(a.shots[j].rep, reps[j]) << j;
    EXPECT_EQ(a.shots[j].motion, "static shot") << j;
    EXPECT_EQ(a.shots[j].quality, 30) << j;
    EXPECT_TRUE(a.shots[j].labels.empty());
  }
  EXPECT_FALSE(a.clipped);
  EXPECT_EQ(a.shake, 0.0f);
}

TEST_F(Analysis, ColourCutsWithAndWithoutFfprobe) {
  // No ffprobe and no length: the last frame + 1, no frame rate.
  auto bare = analyse_clip(inputs("rgb.mp4", 0));
  ASSERT_TRUE(bare) << bare.error();
  expect_colour_shots(*bare, 12.5);
  EXPECT_EQ(bare->fps, 0);
  EXPECT_FALSE(bare->highFrameRate);
  EXPECT_FALSE(fs::exists(dir_ / "work"));

  set_ffprobe_path("/usr/bin/ffprobe");
  for (double given : {12.0, 0.0}) {
    auto a = analyse_clip(inputs("rgb.mp4", given));
    ASSERT_TRUE(a) << a.error();
    expect_colour_shots(*a, 12);
    EXPECT_EQ(a->fps, 24);
  }
  // A garbled frame time loses that frame only: the cuts stay where they are.
  ::setenv("FAKE_FFMPEG_GARBLE", "3", 1);
  auto garbled = analyse_clip(inputs("rgb.mp4", 12));
  ASSERT_TRUE(garbled) << garbled.error();
  expect_colour_shots(*garbled, 12);

  auto broken = analyse_clip(inputs("broken.mp4", 0));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "no frames could be read from the clip");
  EXPECT_FALSE(fs::exists(dir_ / "work"));
}

// The probes' argument lists as the recording ffmpeg saw them.
TEST_F(Analysis, ProbeCommandLines) {
  ::setenv("FAKE_FFMPEG_LOG", (dir_ / "ffmpeg.log").c_str(), 1);
  auto a = analyse_clip(inputs("rgb.mp4", 12));
  ::unsetenv("FAKE_FFMPEG_LOG");
  ASSERT_TRUE(a) << a.error();
  auto runs = test::recorded_runs(dir_ / "ffmpeg.log");
  ASSERT_EQ(runs.size(), 5u);  // keyframes, three shots' motion, the sound
  const std::string clip = (clips_ / "rgb.mp4").string();
  // Shot 2 runs from 7.75 to 12: its window starts 0.6 s before the middle, 9.875 s.
  EXPECT_EQ(runs[3], (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-ss", "9.28", "-i", clip, "-t", "1.2",
                                               "-an", "-sn", "-vf", "fps=10,scale=160:90,format=gray", "-f", "rawvideo",
                                               "-"}));
  EXPECT_EQ(runs[1][4], "1.27");  // 1.875 - 0.6, as printed to two decimals
  EXPECT_EQ(runs[4], (std::vector<std::string>{"-hide_banner", "-nostats", "-loglevel", "info", "-i", clip, "-vn", "-sn",
                                               "-af", "volumedetect", "-f", "null", "-"}));
}

TEST_F(Analysis, WrittenInRecordOrder) {
  FootageAnalysis a;
  a.duration = 12;
  a.fps = 24;
  a.shake = 0.7f;
  a.shots.push_back({0, std::nan(""), 2, "pan", 30, {{"beach", 0.7f}}});
  EXPECT_EQ(to_ordered_json(a).dump(),
            R"({"duration":12.0,"fps":24.0,"highFrameRate":false,"clipped":false,"shake":0.7,)"
            R"("shots":[{"start":0.0,"end":null,"rep":2.0,"motion":"pan","quality":30,"labels":[["beach",0.7]]}]})");
}

TEST_F(Analysis, PictureModelMergesLikeColoursAndKeepsEverySegment) {
  auto engine = mean_colour_engine(&why_);
  if (!engine) GTEST_SKIP() << why_;
  auto concepts = build_concept_set(*engine, {"harbour"});
  ASSERT_TRUE(concepts) << concepts.error();
  auto in = inputs("like.mp4", 12);
  in.engine = engine;
  in.concepts = std::make_shared<const std::vector<Concept>>(std::move(*concepts));

  // Two reds a bin apart cut by histogram, but look alike to the model: one shot; blue apart.
  auto plain = analyse_clip(inputs("like.mp4", 12));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->shots.size(), 3u);
  auto merged = analyse_clip(in);
  ASSERT_TRUE(merged) << merged.error();
  ASSERT_EQ(merged->shots.size(), 2u);
  EXPECT_DOUBLE_EQ(merged->shots[0].end, 7.75);
  EXPECT_DOUBLE_EQ(merged->shots[1].end, 12);
  for (const auto& s : merged->shots) EXPECT_LE(s.labels.size(), 6u);

  // A 100 s segment and 47 of 5.1 s: every segment keeps its own sample and shot, and each shot
  // ends at its cut.
  in.clip = clips_ / "segments.mp4";
  in.duration = 100 + 47 * 5.1;
  auto many = analyse_clip(in);
  ASSERT_TRUE(many) << many.error();
  ASSERT_EQ(many->shots.size(), 48u);
  for (std::size_t j = 0; j + 1 < 48; ++j) {
    const double cut = 100 + 5.1 * static_cast<double>(j);
    EXPECT_NEAR(many->shots[j].end, cut, 1.0) << j;
    EXPECT_DOUBLE_EQ(many->shots[j + 1].start, many->shots[j].end) << j;
  }
  EXPECT_DOUBLE_EQ(many->shots[47].end, in.duration);
}

}  // namespace
}  // namespace mk::sense
