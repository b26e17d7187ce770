// The motion search on drawn frames, and all three probes on clips Debian's ffmpeg made.
#include "sense/footage_probes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "footage_fixtures.h"
#include "sense/tools.h"

namespace mk::sense {
namespace {
namespace fs = std::filesystem;

// A textured scene seen through a 160 x 90 window whose content sits at (x - ox) * scale
// around the centre: frame k of a move is scene(k * step_x, k * step_y, 1 + k * zoom).
std::string scene_frame(double ox, double oy, double scale = 1.0, bool blank = false) {
  // Blocks of 3 pixels: an odd size, so no shift of the 2-pixel sampling grid matches a wrong one.
  static const std::vector<std::uint8_t> texture = [] {
    std::mt19937 rng(3);
    std::vector<std::uint8_t> blocks(171 * 171);
    for (auto& v : blocks) v = static_cast<std::uint8_t>(rng() & 0xFF);
    std::vector<std::uint8_t> t(512 * 512);
    for (std::size_t y = 0; y < 512; ++y)
      for (std::size_t x = 0; x < 512; ++x) t[y * 512 + x] = blocks[(y / 3) * 171 + x / 3];
    return t;
  }();
  std::string f(kProbeFrameBytes, '\0');
  for (int y = 0; y < kProbeHeight; ++y)
    for (int x = 0; x < kProbeWidth; ++x) {
      const double sx = (x - 80) / scale + 80 + ox + 100, sy = (y - 45) / scale + 45 + oy + 100;
      const auto ix = static_cast<std::size_t>(std::floor(sx)), iy = static_cast<std::size_t>(std::floor(sy));
      f[static_cast<std::size_t>(y * kProbeWidth + x)] = static_cast<char>(blank ? 40 : texture[iy * 512 + ix]);
    }
  return f;
}

std::string move(int frames, double step_x, double step_y, double zoom = 0, bool blank = false) {
  std::string raw;
  for (int k = 0; k < frames; ++k) raw += scene_frame(k * step_x, k * step_y, 1 + k * zoom, blank);
  return raw;
}

TEST(MotionSearch, LabelsFromDrawnMoves) {
  struct Case {
    const char* what;
    std::string raw;
    const char* label;
  };
  std::string shaky;
  for (int k = 0; k < 13; ++k) shaky += scene_frame(k % 2 ? 3 : 0, 0);
  const Case cases[] = {
      {"still", move(12, 0, 0), "static shot"},
      // No texture at all: every shift ties, and the still one wins.
      {"blank wall", move(12, 0, 0, 0, true), "static shot"},
      // The window moving right moves the content left.
      {"pan", move(12, 2, 0), "pan"},
      {"tilt", move(12, 0, 1), "tilt"},
      {"handheld", shaky, "handheld"},
      // Content spreading out from the centre is a push-in; drawing together a pull-out.
      {"push in", move(12, 0, 0, 0.04), "push in"},
      {"pull out", move(12, 0, 0, -0.03), "pull out"},
      {"three frames", move(3, 2, 0), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(motion_of_frames(c.raw + std::string(100, 'x')).label, c.label) << c.what;

  const std::string a = scene_frame(0, 0), b = scene_frame(2, -1);
  auto bytes = [](const std::string& s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  EXPECT_EQ(best_shift(bytes(a), bytes(b), kWholeBand), (Shift{-2, 1}));
  EXPECT_EQ(best_shift(bytes(a), bytes(a), kTopBand), (Shift{0, 0}));
  EXPECT_FLOAT_EQ(motion_of_frames(shaky).shake, 3.0f);
  EXPECT_FLOAT_EQ(motion_of_frames(move(12, 0, 0)).shake, 0.0f);
}

// The search as plainly written: every shift scored over every point, the nearest to still
// taking a tie. The skipping search must find exactly its shifts.
Shift plain_best_shift(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, const Band& band) {
  std::uint64_t best_score = std::numeric_limits<std::uint64_t>::max();
  Shift best{};
  for (int dy = -12; dy <= 12; ++dy)
    for (int dx = -12; dx <= 12; ++dx) {
      std::uint64_t sum = 0, count = 0;
      for (int y = band.first_row; y <= band.last_row; y += 2) {
        if (y + dy < 0 || y + dy >= kProbeHeight) continue;
        for (int c = 0; c < band.columns; ++c) {
          const int x = band.first_column + 2 * c;
          sum += static_cast<std::uint64_t>(std::abs(a[static_cast<std::size_t>(y * kProbeWidth + x)] -
                                                     b[static_cast<std::size_t>((y + dy) * kProbeWidth + x + dx)]));
          ++count;
        }
      }
      if (count <= 200) continue;
      const std::uint64_t score = sum * 1000 / count;
      if (score < best_score || (score == best_score && std::abs(dx) + std::abs(dy) < std::abs(best.dx) + std::abs(best.dy))) {
        best_score = score;
        best = {dx, dy};
      }
    }
  return best;
}

TEST(MotionSearch, SkippingFindsThePlainSearchsShift) {
  std::mt19937 rng(9);
  auto bytes = [](const std::string& s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int k = 0; k < 6; ++k) {
    std::string noise(kProbeFrameBytes, '\0');
    for (char& c : noise) c = static_cast<char>(rng() & 0x0F);  // low contrast: many near-ties
    pairs.emplace_back(noise, scene_frame(0, 0));
    pairs.emplace_back(scene_frame(k, -k), scene_frame(2 * k - 5, k + 3, 1 + 0.01 * k));
  }
  pairs.emplace_back(std::string(kProbeFrameBytes, '\x28'), std::string(kProbeFrameBytes, '\x28'));
  for (const auto& [a, b] : pairs)
    for (const Band& band : {kWholeBand, kLeftBand, kRightBand, kTopBand, kBottomBand})
      EXPECT_EQ(best_shift(bytes(a), bytes(b), band), plain_best_shift(bytes(a), bytes(b), band));
}

TEST(ProbeTexts, FrameRatesAndPeaks) {
  struct Rate {
    const char* text;
    double fps;
  };
  for (const Rate& r : {Rate{"30000/1001", 30000.0 / 1001}, {"25/1", 25}, {"0/0", 0}, {"", 0}, {"24", 24}, {"x/2", 0},
                        {"50/x", 50}, {"1/0.5", 1}})
    EXPECT_DOUBLE_EQ(frame_rate_of_text(r.text), r.fps) << r.text;
  EXPECT_TRUE(clipped_in_log("[Parsed_volumedetect_0 @ 0x1] max_volume: -0.1 dB\n"));
  EXPECT_FALSE(clipped_in_log("[Parsed_volumedetect_0 @ 0x1] max_volume: -0.2 dB\r\nmean_volume: -3 dB\n"));
  EXPECT_TRUE(clipped_in_log("a\n[x] max_volume: 0.0 dB"));
  EXPECT_FALSE(clipped_in_log("[x] max_volume: loud dB\n"));
}

class Probes : public ::testing::Test {
 protected:
  void SetUp() override { set_ffprobe_path("/usr/bin/ffprobe"); }
  const fs::path ffmpeg_ = "/usr/bin/ffmpeg";
};

TEST_F(Probes, CameraMovesOfARealClip) {
  SKIP_WITHOUT_CLIPS(clips);
  struct Case {
    const char* clip;
    const char* label;
  };
  for (const Case& c : {Case{"pan.mp4", "pan"}, {"tilt.mp4", "tilt"}, {"static.mp4", "static shot"},
                        {"zoomin.mp4", "push in"}, {"zoomout.mp4", "pull out"}, {"handheld.mp4", "handheld"}})
    EXPECT_EQ(motion_probe(ffmpeg_, clips / c.clip, 0, 1.2).label, c.label) << c.clip;
  // A clip that can't be read is no motion at all.
  auto none = motion_probe(ffmpeg_, clips / "broken.mp4", 0, 1.2);
  EXPECT_EQ(none.label, "");
  EXPECT_EQ(none.shake, 0.0f);
}

TEST_F(Probes, RatesAndSound) {
  SKIP_WITHOUT_CLIPS(clips);
  EXPECT_DOUBLE_EQ(frame_rate_probe(clips / "fps120.mp4"), 120);
  EXPECT_NEAR(frame_rate_probe(clips / "fps2997.mp4"), 29.97, 0.001);
  EXPECT_EQ(frame_rate_probe(clips / "broken.mp4"), 0);
  EXPECT_TRUE(clipped_sound_probe(ffmpeg_, clips / "loud.wav", 1));
  EXPECT_FALSE(clipped_sound_probe(ffmpeg_, clips / "half.wav", 1));
  EXPECT_FALSE(clipped_sound_probe(ffmpeg_, clips / "static.mp4", 3));
}

}  // namespace
}  // namespace mk::sense
