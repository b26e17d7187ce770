// `frames`: decode scale, frame choice, settings, and pictures close to the box average.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "helper_support.h"
#include "platform/process.h"
#include "support/temp_dir.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wshadow=local"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace mk::rawclip_test {
namespace {

using namespace std::chrono_literals;

// Three bytes for each pixel, row after row with no padding. The vector is empty if the file
// couldn't be read.
struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
};

Picture load_jpeg(const std::string& path) {
  Picture p;
  int n = 0;
  // The final 3 asks for three channels whatever the file holds; n receives the file's own number
  // and isn't used.
  unsigned char* data = stbi_load(path.c_str(), &p.w, &p.h, &n, 3);
  if (data) {
    // The cast comes first so that the whole product is worked out in size_t and not in int.
    p.rgb.assign(data, data + static_cast<std::size_t>(p.w) * p.h * 3);
    stbi_image_free(data);
  }
  return p;
}

// The box average of the stand-in's frame at divisor d, worked out from its formula.
Picture expected_thumbnail(std::uint64_t clip_w, std::uint64_t clip_h, std::uint64_t d, std::uint64_t frame,
                           int ow, int oh) {
  // The size of the decoded frame: 8192 by 4320 at divisor 8 is 1024 by 540.
  const std::uint64_t w = clip_w / d, h = clip_h / d;
  Picture p{ow, oh, std::vector<unsigned char>(static_cast<std::size_t>(ow) * oh * 3)};
  for (std::uint64_t y = 0; y < static_cast<std::uint64_t>(oh); ++y) {
    // Output row y averages source rows y0 up to but not including y1. With 540 rows shrunk to
    // 338, row 0 takes row 0 alone and row 1 takes rows 1 and 2. The max keeps at least one row in
    // each box, so n is never zero.
    std::uint64_t y0 = y * h / oh, y1 = std::max(y0 + 1, (y + 1) * h / oh);
    for (std::uint64_t x = 0; x < static_cast<std::uint64_t>(ow); ++x) {
      std::uint64_t x0 = x * w / ow, x1 = std::max(x0 + 1, (x + 1) * w / ow);
      std::uint64_t r = 0, g = 0, b = 0, n = (x1 - x0) * (y1 - y0);
      for (std::uint64_t sy = y0; sy < y1; ++sy) {
        for (std::uint64_t sx = x0; sx < x1; ++sx) {
          r += standin_red(sx, d, clip_w);
          g += standin_green(sy, d, clip_h);
          b += standin_blue(frame);
        }
      }
      unsigned char* o = &p.rgb[(y * ow + x) * 3];
      // Adding n / 2 before dividing rounds to the nearest value instead of down.
      o[0] = static_cast<unsigned char>((r + n / 2) / n);
      o[1] = static_cast<unsigned char>((g + n / 2) / n);
      o[2] = static_cast<unsigned char>((b + n / 2) / n);
    }
  }
  return p;
}

// Peak signal-to-noise ratio in decibels; higher is closer. The loop runs over a's bytes, so b
// must be at least as large. Equal pictures would divide by zero and get 99 instead.
double psnr(const Picture& a, const Picture& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) {
    double e = double(a.rgb[i]) - double(b.rgb[i]);
    sum += e * e;
  }
  double mse = sum / static_cast<double>(a.rgb.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::string ffprobe_size(const std::string& path) {
  auto r = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=width,height", "-of", "csv=p=0", path},
                       {.time_limit = 30s});
  // The failure text matches no size, so the caller's comparison fails and shows it.
  return r && r->succeeded() ? r->out : "ffprobe failed";
}

TEST(RawclipFrames, EighthScaleDecodeShrinksToMaxPxCloseToTheBoxAverage) {
  Helper h;
  std::string clip = h.clip("A001.R3D", R"({"width":8192,"height":4320,"frames":100})");
  std::string pattern = (h.dir() / "thumb_{n}.jpg").string();
  auto r = h.run({"frames", clip, "640", "4", pattern});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::string list;
  for (int j = 1; j <= 4; ++j) list += std::string(j > 1 ? "," : "") + "\"" + h.dir().string() + "/thumb_" + std::to_string(j) + ".jpg\"";
  EXPECT_EQ(r.out, "{\"ok\":true,\"frames\":[" + list + "]}\n");
  auto frames = lines_of(h.take_log(), "frame");
  ASSERT_EQ(frames.size(), 4u);
  // The clip is cut into four equal parts and the middle of each is taken: 12.5, 37.5, 62.5 and
  // 87.5, rounded down.
  const std::uint64_t indices[] = {12, 37, 62, 87};
  std::set<std::string> buffers;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(log_field(frames[i], "index"), std::to_string(indices[i]));
    EXPECT_EQ(log_field(frames[i], "mode"), "0x44455247");
    EXPECT_EQ(log_field(frames[i], "pixel"), "0x42524138");
    // The eighth-scale frame at four bytes a pixel.
    EXPECT_EQ(log_field(frames[i], "size"), std::to_string(1024 * 540 * 4));
    EXPECT_EQ(log_field(frames[i], "aligned"), "1");
    buffers.insert(log_field(frames[i], "buffer"));
    std::string path = (h.dir() / ("thumb_" + std::to_string(i + 1) + ".jpg")).string();
    // 640 * 540 / 1024 is 337.5, which comes out as 338.
    EXPECT_EQ(ffprobe_size(path), "640,338\n");
    Picture got = load_jpeg(path);
    // Both sizes must match before psnr, which indexes the two pictures alike.
    ASSERT_EQ(got.w, 640);
    ASSERT_EQ(got.h, 338);
    // 35 dB allows a mean squared error of about 20.6, or roughly 4.5 levels out of 255. That
    // leaves room for JPEG loss but not for a wrong frame or scale.
    EXPECT_GE(psnr(got, expected_thumbnail(8192, 4320, 8, indices[i], 640, 338)), 35.0) << path;
  }
  EXPECT_EQ(buffers.size(), 1u) << "one decode buffer serves every frame";
}

TEST(RawclipFrames, ScaleIsTheSmallestThatCoversMaxPxInWidthAndArgumentsAreClamped) {
  Helper h;
  struct Case {
    std::uint64_t w, hgt, frames;
    std::string max_px, count, mode;
    int out_w, out_h;
    std::size_t decoded;
  } cases[] = {
      {4096, 64, 1, "1000", "1", "0x44515247", 1000, 16, 1},
      {8192, 64, 1, "1024", "1", "0x44455247", 1024, 8, 1},  // exactly maxPx wide is enough
      {2048, 64, 1, "4000", "1", "0x44465250", 2048, 64, 1},
      {8192, 16, 61, "9999", "500", "0x44485247", 4000, 8, 60},  // maxPx 4000, count 60
      {2048, 1080, 7, "abc", "0", "0x44455247", 64, 34, 1},       // maxPx 64, count 1
  };
  // A width of 4096 at maxPx 1000 needs a quarter, 1024, since an eighth gives only 512. A width
  // of 2048 can't reach 4000, so it is decoded in full and not enlarged. For 8192 at the clamped
  // 4000, half gives 4096. The clip of 61 frames shows that 60 is the count's own limit and not
  // the clip's length.
  for (const auto& c : cases) {
    std::string clip = h.clip("c.r3d", "{\"width\":" + std::to_string(c.w) + ",\"height\":" +
                                           std::to_string(c.hgt) + ",\"frames\":" + std::to_string(c.frames) + "}");
    auto r = h.run({"frames", clip, c.max_px, c.count, (h.dir() / "f{n}.jpg").string()});
    ASSERT_EQ(r.exit_code, 0) << c.max_px << " " << r.out;
    auto frames = lines_of(h.take_log(), "frame");
    // frames[0] is read next, so an empty log has to stop the test here.
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(log_field(frames[0], "mode"), c.mode) << c.w << " at " << c.max_px;
    Picture got = load_jpeg((h.dir() / "f1.jpg").string());
    EXPECT_EQ(got.w, c.out_w) << c.w << " at " << c.max_px;
    EXPECT_EQ(got.h, c.out_h) << c.w << " at " << c.max_px;
    EXPECT_EQ(frames.size(), c.decoded) << c.count;
  }
}

TEST(RawclipFrames, FrameChoiceFailuresAndNumbering) {
  Helper h;
  std::string dir = h.dir().string();
  // A single picture comes from the middle, frame 50 of 100, and a count above the clip's length
  // takes each frame once. A failed frame keeps its number, so g1 is followed by g3. Without a
  // placeholder both pictures go to the same path, which is listed twice.
  struct Case {
    std::string clip, count, pattern;
    std::vector<std::string> indices;  // decoded, in order
    std::string out;
  } cases[] = {
      {R"({"width":256,"height":128,"frames":100})", "1", "one{n}.jpg", {"50"},
       "{\"ok\":true,\"frames\":[\"" + dir + "/one1.jpg\"]}\n"},
      {R"({"width":256,"height":128,"frames":3})", "10", "t{n}.jpg", {"0", "1", "2"},
       "{\"ok\":true,\"frames\":[\"" + dir + "/t1.jpg\",\"" + dir + "/t2.jpg\",\"" + dir + "/t3.jpg\"]}\n"},
      {R"({"width":256,"height":128,"frames":3,"faults":{"failing_frames":[1]}})", "3", "g{n}.jpg",
       {"0", "1", "2"}, "{\"ok\":true,\"frames\":[\"" + dir + "/g1.jpg\",\"" + dir + "/g3.jpg\"]}\n"},
      {R"({"width":256,"height":128,"frames":2})", "2", "same.jpg", {"0", "1"},
       "{\"ok\":true,\"frames\":[\"" + dir + "/same.jpg\",\"" + dir + "/same.jpg\"]}\n"},
      {R"({"width":256,"height":128,"frames":1})", "1", "a{n}{n}.jpg", {"0"},
       "{\"ok\":true,\"frames\":[\"" + dir + "/a1{n}.jpg\"]}\n"},
      {R"({"width":256,"height":128,"frames":0})", "4", "z{n}.jpg", {},
       "{\"ok\":false,\"error\":\"R3D SDK couldn't decode a frame\"}\n"},
      {R"({"width":256,"height":128,"frames":2,"faults":{"failing_frames":[0,1]}})", "2", "z{n}.jpg", {"0", "1"},
       "{\"ok\":false,\"error\":\"R3D SDK couldn't decode a frame\"}\n"},
      {R"({"width":256,"height":128,"frames":1})", "1", "no folder/z{n}.jpg", {"0"},
       "{\"ok\":false,\"error\":\"R3D SDK couldn't decode a frame\"}\n"},
      // No pixels, or more than memory can hold: refused before any decode.
      {R"({"width":0,"height":128,"frames":2})", "2", "z{n}.jpg", {},
       "{\"ok\":false,\"error\":\"R3D SDK couldn't decode a frame\"}\n"},
      {R"({"width":8192,"height":5,"frames":2})", "2", "z{n}.jpg", {},
       "{\"ok\":false,\"error\":\"R3D SDK couldn't decode a frame\"}\n"},
      {R"({"width":4611686018427387904,"height":4611686018427387904,"frames":2})", "2", "z{n}.jpg", {},
       "{\"ok\":false,\"error\":\"out of memory\"}\n"},
      {R"({"width":1099511627776,"height":8192,"frames":2})", "2", "z{n}.jpg", {},
       "{\"ok\":false,\"error\":\"out of memory\"}\n"},
  };
  // At 8192 by 5 an eighth leaves no rows. Sides of 2^62 would overflow a 64-bit byte count, so
  // the size has to be checked before it is multiplied. The 2^40 by 2^13 clip needs 2^49 bytes at
  // an eighth, which fits the type but not memory.
  for (const auto& c : cases) {
    auto r = h.run({"frames", h.clip("c.r3d", c.clip), "64", c.count, dir + "/" + c.pattern});
    EXPECT_EQ(r.out, c.out) << c.clip;
    EXPECT_EQ(r.exit_code, c.out.find("\"ok\":true") != std::string::npos ? 0 : 1) << c.clip;
    std::vector<std::string> got;
    // Failing frames are logged too, so this compares what was asked of the decoder, not what was
    // written.
    for (const auto& l : lines_of(h.take_log(), "frame")) got.push_back(log_field(l, "index"));
    EXPECT_EQ(got, c.indices) << c.clip;
  }
  EXPECT_FALSE(std::filesystem::exists(h.dir() / "g2.jpg"));
}

TEST(RawclipFrames, SettingsTakeTheClipsOwnValuesWithThreeChanges) {
  Helper h;
  struct Case {
    int version;
    std::string s40, s13c;
  } cases[] = {{2, "1", "5"}, {3, "15", "1"}, {4, "15", "5"}};
  // The clip starts with 7 at 0x40, 9 at 0x44 and 5 at 0x13C. 0x44 becomes 1 every time, 0x40
  // becomes 1 for version 2 and 15 for versions 3 and 4, and 0x13C becomes 1 for version 3 alone.
  // The version at 0x0C passes through unchanged.
  for (const auto& c : cases) {
    std::string clip = h.clip("c.r3d", "{\"width\":128,\"height\":64,\"frames\":2,\"settings\":{\"0x0C\":" +
                                           std::to_string(c.version) +
                                           ",\"0x40\":7,\"0x44\":9,\"0x13C\":5}}");
    auto r = h.run({"frames", clip, "64", "2", (h.dir() / "s{n}.jpg").string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto frames = lines_of(h.take_log(), "frame");
    // Two frames are decoded to show that the second gets the same settings as the first.
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& f : frames) {
      EXPECT_EQ(log_field(f, "s0C"), std::to_string(c.version));
      EXPECT_EQ(log_field(f, "s44"), "1") << c.version;
      EXPECT_EQ(log_field(f, "s40"), c.s40) << c.version;
      EXPECT_EQ(log_field(f, "s13C"), c.s13c) << c.version;
    }
  }
}

}  // namespace
}  // namespace mk::rawclip_test
