// Faces on generated models through the real runtime: a detector of constant outputs checked
// number by number against a numpy transcription, a detector that finds blue squares, a
// recognizer that echoes its crop as the print, broken models, and the clear-face limits.
#include "sense/faces.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <numbers>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "sense_fixtures.h"
#include "support/temp_dir.h"

namespace mk::sense {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One detector cell that decodes to a box with top-left (x, y) and size w x h in input pixels,
// its landmarks spread over the box so each face is told apart by them.
json cell(std::uint32_t stride, std::uint32_t index, float x, float y, float w, float h, float cls = 0.9f,
          float obj = 0.9f, float mark = 0.2f) {
  // The output values are counted in cells from the cell's own column and row, so this turns
  // pixels into that form. For cell(8, 1300, 100, 120, 90, 110) the grid is 80 wide, which gives
  // column 20 and row 16. The box centre (145, 175) becomes 145/8 - 20 = -1.875 and 175/8 - 16 =
  // 5.875, and the size is stored as the logarithms of 90/8 and 110/8.
  const float st = static_cast<float>(stride);
  const float col = static_cast<float>(index % (640 / stride));
  const float row = static_cast<float>(index / (640 / stride));
  json kps = json::array();
  for (int k = 0; k < 5; ++k) {
    // The marks start at the fraction `mark` of the width and move right by 0.15 each time. Two
    // cells with the same box but a different mark can therefore be told apart after one is
    // suppressed.
    kps.push_back((x + w * (mark + 0.15f * k)) / st - col);
    kps.push_back((y + h * (0.3f + 0.1f * k)) / st - row);
  }
  return {{"stride", stride},
          {"index", index},
          {"cls", {cls}},
          {"obj", {obj}},
          {"bbox", {(x + w / 2) / st - col, (y + h / 2) / st - row, std::log(w / st), std::log(h / st)}},
          {"kps", kps}};
}

// The width and height are those of the picture; the boxes in the cells are in pixels of the 640 x
// 640 input.
json detector(const char* name, std::uint32_t w, std::uint32_t h, json cells) {
  return {{"name", name}, {"width", w}, {"height", h}, {"cells", std::move(cells)}};
}

RgbPicture pattern(std::uint32_t w, std::uint32_t h) {
  RgbPicture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* px = p.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 3;
      px[0] = static_cast<std::uint8_t>((x * 3 + y) % 256);
      px[1] = static_cast<std::uint8_t>((y * 5) % 256);
      // Blue stays between 101 and 200, so a 0 in the blue plane of a crop has to come from
      // outside the picture.
      px[2] = static_cast<std::uint8_t>(200 - (x + y) % 100);
    }
  return p;
}

// The template's points turned by `angle`, scaled and moved to `centre`, as picture fractions.
std::array<std::array<float, 2>, 5> turned_face(float angle, float scale, float cx, float cy, std::uint32_t w,
                                                std::uint32_t h) {
  const float t[5][2] = {{38.2946f, 51.6963f}, {73.5318f, 51.5014f}, {56.0252f, 71.7366f}, {41.5493f, 92.3655f},
                         {70.7299f, 92.2041f}};
  std::array<std::array<float, 2>, 5> out{};
  for (int k = 0; k < 5; ++k) {
    // 56.02616 and 71.90078 are the means of the five template points, so the turn and the scale
    // are about the face's own centre and that centre lands on (cx, cy).
    const float dx = (t[k][0] - 56.02616f) * scale, dy = (t[k][1] - 71.90078f) * scale;
    out[k] = {(cx + dx * std::cos(angle) - dy * std::sin(angle)) / static_cast<float>(w),
              (cy + dx * std::sin(angle) + dy * std::cos(angle)) / static_cast<float>(h)};
  }
  return out;
}

// The name is also the raw pixel file's name and the key of the expected crop, so it must be
// unique.
struct WarpCase {
  const char* name;
  RgbPicture picture;
  std::array<std::array<float, 2>, 5> landmarks;
};

const std::vector<WarpCase>& warp_cases() {
  // Built once and shared, so the list written to the case file and the list the tests walk
  // through are the same.
  static const std::vector<WarpCase> cases = {
      {"turned", pattern(300, 200), turned_face(0.45f, 0.9f, 150, 100, 300, 200)},
      // The crop reaches right of the picture and over its last column.
      {"edge", pattern(300, 200), turned_face(-0.3f, 1.2f, 262, 120, 300, 200)},
  };
  return cases;
}

// The detectors' descriptions, used twice: written out for the script that makes the models, and
// read again by the tests for the picture sizes. A name is both the folder of the model and the
// key of its expected faces. Pictures are scaled so that the longer side is 640: 4000 x 3000 is
// scaled by 0.16 and 320 x 240 by 2. Where cls and obj are equal, the score is that same value.
json detector_cases() {
  return json::array({
      // 320 x 240 grows by 2 to 640 x 480.
      detector("up", 320, 240, {cell(8, 1300, 100, 120, 90, 110)}),
      // s = 0.16: 3.04 input pixels are 19 picture pixels, 3.36 are 21.
      detector("small", 4000, 3000, {cell(8, 2000, 200, 200, 3.04f, 3.04f), cell(8, 4000, 300, 300, 3.36f, 3.36f)}),
      detector("thin", 10000, 5, {cell(16, 10, 160, 0, 60, 40)}),
      // Equal scores: the stride-8 cell beats the same box at stride 16, the lower index the higher.
      detector("ties", 640, 640,
               {cell(16, 30, 100, 10, 80, 80, 0.81f, 0.81f, 0.4f), cell(8, 60, 100, 10, 80, 80, 0.81f, 0.81f),
                cell(8, 3001, 300, 300, 100, 100, 0.9f, 0.9f, 0.4f), cell(8, 3000, 300, 300, 100, 100, 0.9f, 0.9f)}),
      // Overlaps of one half and one tenth with the best box.
      detector("overlap", 640, 640,
               {cell(8, 500, 100, 100, 100, 100, 0.95f, 0.95f), cell(8, 501, 133.3333f, 100, 100, 100, 0.9f, 0.9f),
                cell(8, 502, 181.8182f, 100, 100, 100, 0.85f, 0.85f)}),
      detector("edges", 640, 480,
               {cell(8, 100, 600, 200, 80, 75), cell(8, 200, -20, 300, 80, 70, 0.8f, 0.8f)}),
      // The most confident face is the smallest.
      detector("area", 800, 600,
               {cell(8, 10, 20, 20, 40, 40, 0.99f, 0.99f), cell(8, 20, 300, 300, 200, 150, 0.75f, 0.75f),
                cell(32, 5, 100, 400, 120, 120, 0.85f, 0.85f)}),
      // A crowd of equal faces at equal scores comes back in decoding order.
      detector("crowd", 640, 640, [] {
        json cells = json::array();
        // Places 24 faces in three rows. Three cells are 24 pixels and 800 cells are ten rows, or
        // 80 pixels: k = 4 gives index 12 + 800 = 812, which is column 12 and row 10, at (96, 80).
        // The boxes are 22 wide and 24 or more apart, so none overlap and none may be suppressed.
        for (std::uint32_t k = 0; k < 24; ++k) cells.push_back(cell(8, 3 * k + 800 * (k % 3), 24.0f * k, 80.0f * (k % 3), 22, 22));
        return cells;
      }()),
      {{"name", "no-kps32"}, {"width", 640}, {"height", 640}, {"drop", {"kps_32"}}, {"cells", json::array()}},
      {{"name", "short-bbox8"}, {"width", 640}, {"height", 640}, {"short", {{"bbox_8", 40}}},
       {"cells", {cell(8, 10, 80, 0, 60, 60)}}},
      {{"name", "short-kps8"}, {"width", 640}, {"height", 640}, {"short", {{"kps_8", 109}}},
       {"cells", {cell(8, 10, 80, 0, 60, 60)}}},
  });
}

// The constant detectors and numpy's answers, made once per build for this set of cases.
const fs::path& face_cases(std::string* why) {
  // Filled in by the initialiser below, so it must be declared before it. It keeps its text, and
  // later calls get the same reason.
  static std::string error;
  static const fs::path dir = [] {
    fs::path root = fs::path(MAVIKORD_BINARY_DIR);
    json cases = {{"detectors", detector_cases()}, {"warps", json::array()}};
    for (const auto& w : warp_cases())
      cases["warps"].push_back({{"name", w.name}, {"width", w.picture.width}, {"height", w.picture.height},
                                {"landmarks", w.landmarks}});
    // The key is taken before the pixel paths are added below. Those contain the process id and
    // would give a new key in each run.
    const std::string key = std::to_string(std::hash<std::string>{}(cases.dump()));
    const fs::path out = root / ("face_cases." + key);
    std::error_code ec;
    // A folder with the expected answers in it is complete, because the work is done elsewhere and
    // moved here in one step.
    if (fs::exists(out / "expected.json", ec)) return out;
    // The process id keeps test programs that run at the same time from writing into one another's
    // folder.
    const fs::path tmp = root / ("face_cases.tmp." + std::to_string(::getpid()));
    fs::remove_all(tmp, ec);
    fs::create_directories(tmp);
    for (std::size_t i = 0; i < warp_cases().size(); ++i) {
      const auto& w = warp_cases()[i];
      const fs::path raw = tmp / (std::string(w.name) + ".rgb");
      test::write_file(raw, std::string(w.picture.pixels.begin(), w.picture.pixels.end()));
      // The index works because the warps were added in the order of warp_cases().
      cases["warps"][i]["pixels"] = raw.string();
    }
    test::write_file(tmp / "cases.json", cases.dump());
    ProcessOptions opts;
    opts.time_limit = std::chrono::seconds(180);
    auto r = run_process({"/usr/bin/python3", std::string(MAVIKORD_SOURCE_DIR) + "/tests/support/make_models.py", "faces",
                          (tmp / "cases.json").string(), tmp.string()},
                         opts);
    // The run can fail in two ways: the process could not be run and r holds the error, or it
    // ended badly and its own error output is the reason.
    if (!r || !r->succeeded()) {
      error = "the face test models couldn't be made: " + (r ? r->err : r.error());
      fs::remove_all(tmp, ec);
      return fs::path();
    }
    // Another process may have put its folder there first. The move then fails, which is no
    // problem: the copy made here is removed and the check below finds the other one.
    fs::rename(tmp, out, ec);
    fs::remove_all(tmp, ec);
    return fs::exists(out / "expected.json", ec) ? out : fs::path();
  }();
  if (why) *why = error;
  return dir;
}

json expected() {
  std::ifstream in(face_cases(nullptr) / "expected.json");
  return json::parse(in);
}

// Gives each test the generated models, a fresh scratch folder and helpers to pair a detector with
// a recognizer. The tests skip when the models or the runtime library cannot be had.
class Faces : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    dir_ = test::sense_models(&why);
    if (dir_.empty()) GTEST_SKIP() << why;
    if (test::ort_library().empty()) GTEST_SKIP() << "run scripts/setup.sh: the ONNX Runtime stand-in is missing";
    ::setenv("MAVIKORD_ONNXRUNTIME", test::ort_library().c_str(), 1);
    ::unsetenv("ZARIM_ONNXRUNTIME");
  }
  void TearDown() override { ::unsetenv("MAVIKORD_MODELS"); }

  // A models folder holding the given detector and recognizer (either may be left out).
  fs::path folder(const fs::path& find, const fs::path& print) {
    // A new numbered folder per call, so opening a second pair leaves the files of the first one
    // untouched.
    const fs::path f = tmp_ / std::to_string(folders_++);
    fs::create_directories(f);
    // Copied under the names that the program looks for, whatever the source file was called.
    if (!find.empty()) fs::copy_file(find, f / kFaceDetectorFile);
    if (!print.empty()) fs::copy_file(print, f / kFacePrintFile);
    return f;
  }
  // Sets the variable before asking for the models. A failure is recorded and gives a null
  // pointer, so callers assert the result before using it.
  std::shared_ptr<FaceModels> open(const fs::path& find, const fs::path& print) {
    ::setenv("MAVIKORD_MODELS", folder(find, print).c_str(), 1);
    auto m = face_models();
    EXPECT_TRUE(m) << m.error();
    return m ? *m : nullptr;
  }
  fs::path echo() const { return dir_ / "faces/echo/face-print.onnx"; }
  fs::path blue() const { return dir_ / "faces/blue/face-find.onnx"; }
  fs::path constant(const char* name) {
    std::string why;
    const fs::path& d = face_cases(&why);
    if (d.empty()) ADD_FAILURE() << why;
    return d / name / kFaceDetectorFile;
  }

  test::TempDir tmp_;
  fs::path dir_;
  int folders_ = 0;
};

// Black pixels are enough for the constant detectors, whose output does not depend on the picture;
// just the size matters, as it sets the scale.
RgbPicture flat(std::uint32_t w, std::uint32_t h) { return {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)}; }

void expect_faces(const std::vector<DetectedFace>& got, const json& want, const char* name) {
  // Faces are compared by position, so the order counts as well as the values. The assertion
  // leaves this helper alone, and the calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto& g = got[i];
    const auto& w = want[i];
    EXPECT_NEAR(g.x, w["x"].get<float>(), 1e-6) << name << " face " << i;
    EXPECT_NEAR(g.y, w["y"].get<float>(), 1e-6) << name << " face " << i;
    EXPECT_NEAR(g.w, w["w"].get<float>(), 1e-6) << name << " face " << i;
    EXPECT_NEAR(g.h, w["h"].get<float>(), 1e-6) << name << " face " << i;
    EXPECT_NEAR(g.score, w["score"].get<float>(), 1e-6) << name << " face " << i;
    for (std::size_t k = 0; k < 5; ++k)
      for (std::size_t a = 0; a < 2; ++a)
        EXPECT_NEAR(g.landmarks[k][a], w["landmarks"][k][a].get<float>(), 1e-6) << name << " face " << i << " mark " << k;
  }
}

TEST_F(Faces, DecodingSuppressionAndMappingMatchTheTranscription) {
  const json want = expected();
  struct Case {
    const char* name;
    std::size_t count;
  };
  for (const Case& c : {Case{"up", 1}, Case{"small", 1}, Case{"thin", 1}, Case{"ties", 2}, Case{"overlap", 2},
                        Case{"edges", 2}, Case{"area", 3}, Case{"crowd", 24}}) {
    auto models = open(constant(c.name), echo());
    ASSERT_TRUE(models);
    const json all = detector_cases();
    // The size has to be the one the expected values were made for, because positions are given as
    // fractions of the picture.
    const json& spec = *std::find_if(all.begin(), all.end(), [&](const json& d) { return d["name"] == c.name; });
    auto faces = detect_faces(models->detector, flat(spec["width"].get<std::uint32_t>(), spec["height"].get<std::uint32_t>()));
    ASSERT_TRUE(faces) << c.name << ": " << faces.error();
    EXPECT_EQ(faces->size(), c.count) << c.name;
    expect_faces(*faces, want["detectors"][c.name], c.name);
    const auto& f = *faces;
    if (std::string_view(c.name) == "up") {
      // The box was placed in input pixels at twice the picture's size, so x = 100 becomes 50 of
      // 320, and the height of 110 becomes 55 of 240.
      EXPECT_NEAR(f[0].x, 100.0f / 2 / 320, 1e-6);
      EXPECT_NEAR(f[0].h, 110.0f / 2 / 240, 1e-6);
    } else if (std::string_view(c.name) == "small") {
      // Of the two boxes just the 21-pixel one is left (3.36 / 0.16 = 21). The 19-pixel one is too
      // small.
      EXPECT_NEAR(f[0].w * 4000, 21, 1e-3);
    } else if (std::string_view(c.name) == "ties") {
      // The survivors are the stride-8 cell 60 (its first mark at 100 + 16) and cell 3000.
      EXPECT_NEAR(f[0].landmarks[0][0] * 640, 300 + 20, 1e-3);
      // The first mark shows which cell won: the suppressed one has its first mark at 0.4 of the
      // 80 pixels, which would be 100 + 32.
      EXPECT_NEAR(f[1].landmarks[0][0] * 640, 100 + 16, 1e-3);
      EXPECT_NEAR(f[1].score, 0.81f, 1e-6);
    } else if (std::string_view(c.name) == "overlap") {
      // The second box is shifted by a third of its width: 66.67 shared of 133.33 covered is one
      // half, and it goes. The third shares 18.18 of 181.82, one tenth, and stays.
      EXPECT_NEAR(f[0].score, 0.95f, 1e-6);
      EXPECT_NEAR(f[1].score, 0.85f, 1e-6);
    } else if (std::string_view(c.name) == "edges") {
      // The box runs from 600 to 680 on an input 640 wide. Its width is not cut, so x + w passes
      // 1, while the marks are held within 0 and 1.
      EXPECT_GT(f[0].x + f[0].w, 1.0f);
      EXPECT_LE(f[0].x, 1.0f);
      for (const auto& face : f)
        for (const auto& m : face.landmarks) EXPECT_TRUE(m[0] >= 0 && m[0] <= 1 && m[1] >= 0 && m[1] <= 1);
      // The left edge at -20 is moved to 0 and the width stays the full 80 pixels; it is not
      // shortened by the 20 that were outside.
      EXPECT_EQ(f[1].x, 0.0f);
      EXPECT_NEAR(f[1].w, 80.0f / 640, 1e-6);
    } else if (std::string_view(c.name) == "crowd") {
      // Cell order: the first row's faces (every third), then the second's, then the third's.
      for (std::size_t p = 0; p < f.size(); ++p) EXPECT_NEAR(f[p].x * 640, 24.0f * (3 * (p % 8) + p / 8), 1e-3) << p;
    } else if (std::string_view(c.name) == "area") {
      // Faces come back by area, largest first, and not by score: 200 x 150 with 0.75 leads and 40
      // x 40 with 0.99 is last.
      EXPECT_NEAR(f[0].score, 0.75f, 1e-6);
      EXPECT_NEAR(f[2].score, 0.99f, 1e-6);
    }
  }
}

TEST_F(Faces, BlueIsPlaneZeroAndSamplesAreRawBytes) {
  auto models = open(blue(), echo());
  ASSERT_TRUE(models);
  // A square of blue 200 at 256..319 x 320..383 of a 640 x 640 picture, and one of red 255.
  RgbPicture p = flat(640, 640);
  for (std::uint32_t y = 320; y < 384; ++y)
    for (std::uint32_t x = 256; x < 320; ++x) p.pixels[(static_cast<std::size_t>(y) * 640 + x) * 3 + 2] = 200;
  // This square is brighter than the blue one. If the planes were sent as red, green, blue, the
  // detector would find this one instead.
  for (std::uint32_t y = 40; y < 104; ++y)
    for (std::uint32_t x = 40; x < 104; ++x) p.pixels[(static_cast<std::size_t>(y) * 640 + x) * 3 + 0] = 255;
  auto faces = detect_faces(models->detector, p);
  ASSERT_TRUE(faces) << faces.error();
  ASSERT_FALSE(faces->empty());
  for (const auto& f : *faces) {
    // Every found cell lies inside the blue square, and its score is that of 200 / 255.
    EXPECT_NEAR(f.score, std::sqrt(200.0f / 255), 1e-6);
    EXPECT_GE(f.landmarks[0][0] * 640, 256);
    EXPECT_LT(f.landmarks[0][0] * 640, 320);
    EXPECT_GE(f.landmarks[0][1] * 640, 320);
    EXPECT_LT(f.landmarks[0][1] * 640, 384);
  }
  EXPECT_NEAR((*faces)[0].landmarks[0][0] * 640, 256, 1e-3);  // the first cell wins the equal scores

  // A blue 320 x 240 picture grows to 640 x 480: nothing is found in the zero rows below it.
  RgbPicture small = flat(320, 240);
  // Starts at 2 and steps by 3 to touch just the blue byte of each pixel.
  for (std::size_t i = 2; i < small.pixels.size(); i += 3) small.pixels[i] = 255;
  auto grown = detect_faces(models->detector, small);
  ASSERT_TRUE(grown) << grown.error();
  ASSERT_FALSE(grown->empty());
  for (const auto& f : *grown) EXPECT_LT(f.landmarks[0][1] * 480, 480 - 4) << f.landmarks[0][1];

  // Pictures with an empty side answer without a run; a 10000 x 5 one becomes a 640 x 1 row.
  for (auto [w, h] : {std::pair{0u, 10u}, std::pair{10u, 0u}, std::pair{10000u, 5u}}) {
    // The rows with a zero side also have an empty pixel buffer, so they must be answered before a
    // pixel is read.
    auto none = detect_faces(models->detector, flat(w, h));
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
  }
}

TEST_F(Faces, BrokenDetectorsEndWithASentenceAndReleaseTheLock) {
  struct Case {
    const char* name;
    const char* says;
  };
  // The short outputs are cut to miss cell 10. Its box needs values 40 to 43 and there are 40,
  // numbered 0 to 39; its marks need values 100 to 109 and there are 109, the last being number
  // 108.
  for (const Case& c : {Case{"no-kps32", "the face model has no output kps_32"},
                        Case{"short-bbox8", "the face model gave too few box values for stride 8"},
                        Case{"short-kps8", "the face model gave too few landmark values for stride 8"}}) {
    auto models = open(constant(c.name), echo());
    ASSERT_TRUE(models);
    // The second round would hang if the first failure had kept the lock.
    for (int round = 0; round < 2; ++round) {
      auto r = detect_faces(models->detector, flat(64, 64));
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().starts_with(c.says)) << r.error();
    }
    // A successful try takes the lock, so it is given back on the next line before the models are
    // destroyed.
    EXPECT_TRUE(models->detector.lock.try_lock()) << c.name;
    models->detector.lock.unlock();
  }
}

// Scales a vector to length 1, adding in double so that tens of thousands of squares keep their
// precision. The input must hold at least one value other than 0, or this divides by 0.
std::vector<float> unit(std::vector<float> v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  for (float& x : v) x = static_cast<float>(x / std::sqrt(sum));
  return v;
}

DetectedFace with_marks(const std::array<std::array<float, 2>, 5>& m) {
  DetectedFace f;
  f.landmarks = m;
  return f;
}

TEST_F(Faces, PrintIsTheStraightenedCropInRedGreenBlue) {
  auto models = open(blue(), echo());
  ASSERT_TRUE(models);
  const json want = expected();
  for (const auto& c : warp_cases()) {
    // The recognizer returns its input, so the print is the crop itself scaled to length 1 and can
    // be compared value by value.
    auto print = face_print(*models, c.picture, with_marks(c.landmarks));
    ASSERT_TRUE(print) << print.error();
    const auto crop = want["warps"][c.name].get<std::vector<float>>();
    ASSERT_EQ(print->size(), crop.size());
    const std::vector<float> w = unit(crop);
    float peak = 0;
    std::size_t zeros = 0;
    // The crop has 37632 values, so each is tiny after scaling. The tolerance is therefore taken
    // from the largest one and not fixed.
    for (float v : w) peak = std::max(peak, std::abs(v));
    for (std::size_t i = 0; i < w.size(); ++i) {
      EXPECT_NEAR((*print)[i], w[i], 1e-4 * peak) << c.name << " value " << i;
      zeros += crop[i] == 0;
      // Closeness alone would let a very dark value pass for black. Outside the picture the value
      // must be exactly 0, in the same places as in the expected crop.
      if ((crop[i] == 0) != ((*print)[i] == 0)) ADD_FAILURE() << c.name << " black differs at " << i;
    }
    // Shows that the two cases differ as meant: the crop of "edge" leaves the picture and that of
    // "turned" does not. The limit is well above 0 because the pattern has zeros of its own in red
    // and green.
    EXPECT_EQ(zeros > 3000, std::string_view(c.name) == "edge") << c.name << ": " << zeros << " black values";
  }

  // Coinciding marks: the crop is the picture's top-left corner, red first, black from the
  // picture's last column and row on.
  const RgbPicture p = pattern(100, 80);
  // Five equal points have no spread, so no turn or scale can be worked out from them. The call
  // must still succeed.
  auto corner = face_print(*models, p, with_marks({{{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}}));
  ASSERT_TRUE(corner) << corner.error();
  std::vector<float> want_corner(3 * 112 * 112, 0.0f);
  // Each sample needs a neighbour to the right and one below. In a 100 x 80 picture that leaves
  // columns 0 to 98 and rows 0 to 78. A plane takes 112 * 112 = 12544 values.
  for (std::size_t plane = 0; plane < 3; ++plane)
    for (std::uint32_t j = 0; j < 79; ++j)
      for (std::uint32_t i = 0; i < 99; ++i) want_corner[plane * 12544 + j * 112 + i] = p.pixels[(j * 100 + i) * 3 + plane];
  const auto wc = unit(want_corner);
  for (std::size_t i = 0; i < wc.size(); ++i) ASSERT_NEAR((*corner)[i], wc[i], 1e-6) << "value " << i;

  // A picture one pixel high has no point with a row below it: the crop, and the print, stay 0.
  auto line = face_print(*models, pattern(300, 1), with_marks(turned_face(0, 1, 50, 0, 300, 1)));
  ASSERT_TRUE(line) << line.error();
  // Exactly 0 also shows that scaling an all-black crop to length 1 did not divide by 0.
  EXPECT_TRUE(std::all_of(line->begin(), line->end(), [](float v) { return v == 0; }));
}

TEST_F(Faces, PrintFailures) {
  const RgbPicture p = pattern(200, 200);
  // Marks that fit the template well, so the failures in the loop can come just from the
  // recognizer's output.
  const DetectedFace good = with_marks(turned_face(0, 1, 100, 100, 200, 200));
  struct Case {
    fs::path print;
    const char* says;
  };
  for (const Case& c : {Case{dir_ / "faces/no-fc1/face-print.onnx", "the face print model has no output fc1"},
                        Case{dir_ / "faces/int-fc1/face-print.onnx", "the output fc1 holds elements of type 7"}}) {
    auto models = open(blue(), c.print);
    ASSERT_TRUE(models);
    auto r = face_print(*models, p, good);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.says)) << r.error();
    EXPECT_TRUE(models->print_model.lock.try_lock());
    models->print_model.lock.unlock();
  }
  // Marks spread apart but at right angles to the template in every turn: no scale fits them.
  auto models = open(blue(), echo());
  ASSERT_TRUE(models);
  using C = std::complex<double>;
  // The template's first three points, seen from its centre, as complex numbers. Multiplying by
  // one complex number turns and scales a point, which makes the best fit a single sum.
  const C z0(38.2946 - 56.02616, 51.6963 - 71.90078), z1(73.5318 - 56.02616, 51.5014 - 71.90078),
      z2(56.0252 - 56.02616, 71.7366 - 71.90078);
  const C u(10, 3);
  // The marks are u, v and -u - v around c, so their mean is c. The best turn and scale depend on
  // the sum of z times the conjugate of the mark, which is conj(u)(z0 - z2) + conj(v)(z1 - z2).
  // This v makes the sum 0, so the best scale is 0 although the marks are well apart.
  const C v = std::conj(-std::conj(u) * (z0 - z2) / (z1 - z2));
  const C c(50, 50);
  DetectedFace flat_face;
  const C marks[5] = {c + u, c + v, c - u - v, c, c};
  // Divided by 100, the side of the picture passed below, because marks are stored as fractions.
  for (int k = 0; k < 5; ++k) flat_face.landmarks[k] = {static_cast<float>(marks[k].real() / 100), static_cast<float>(marks[k].imag() / 100)};
  auto r = face_print(*models, pattern(100, 100), flat_face);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "a face too small to straighten");
}

TEST_F(Faces, OpeningTheModels) {
  ::unsetenv("MAVIKORD_MODELS");
  // Clears a folder that an earlier test may have set, since that setting lives as long as the
  // process.
  set_models_folder(std::nullopt);
  EXPECT_EQ(face_models().error(), "The face models aren't installed (download the on-device picture model in Settings)");

  // An empty path leaves that model out of the folder.
  const fs::path only_find = folder(blue(), {});
  ::setenv("MAVIKORD_MODELS", only_find.c_str(), 1);
  EXPECT_EQ(face_models().error(), "The face model face-print.onnx is missing from " + only_find.string());

  const fs::path find_folder = folder({}, echo());
  fs::create_directory(find_folder / kFaceDetectorFile);  // a folder is no model file
  ::setenv("MAVIKORD_MODELS", find_folder.c_str(), 1);
  EXPECT_EQ(face_models().error(), "The face model face-find.onnx is missing from " + find_folder.string());

  const fs::path broken = folder(dir_ / "models/not-a-model.onnx", echo());
  ::setenv("MAVIKORD_MODELS", broken.c_str(), 1);
  const std::string lead = "Couldn't load " + (broken / kFaceDetectorFile).string() + ": ";
  auto r = face_models();
  ASSERT_FALSE(r);
  // The sentence must go on after the colon, so the runtime's reason is shown along with the path.
  EXPECT_TRUE(r.error().starts_with(lead) && r.error().size() > lead.size()) << r.error();

  // The same process can open a good pair after the failures above, so a failed attempt is not
  // remembered.
  EXPECT_TRUE(open(blue(), echo()));
}

TEST_F(Faces, RuntimeStartFailureIsPassedOnUnchanged) {
  // A fresh run of this test alone: the runtime is never started before the child asks.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the threadsafe style the child runs this test from its start, so it goes through SetUp and
  // makes a folder of its own before it reaches the block below.
  const fs::path both = folder(blue(), echo());
  // The child unsets the library path, asks for the models and then compares the error with the
  // one from starting the runtime directly. It prints "same" when they match and otherwise the
  // text it got, so a failure shows what was said instead.
  EXPECT_EXIT(
      {
        ::unsetenv("MAVIKORD_ONNXRUNTIME");
        ::setenv("MAVIKORD_MODELS", both.c_str(), 1);
        auto models = face_models();
        const std::string got = models ? "opened" : models.error();
        std::cerr << (got == init_onnxruntime().error() && !got.empty() ? "same" : got);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "same");
}

TEST(FaceIsClear, LimitsPass) {
  // A 1024-pixel square picture keeps every product below exact; eyes 40 apart, 30 pixels in
  // height between them give a distance of 50.
  auto face = [](float width_px, float score, float e0x, float e0y, float e1x, float e1y, float nose_x) {
    // Sets just the fields these cases are about; the mouth marks and the height keep their
    // defaults.
    DetectedFace f;
    f.w = width_px / 1024;
    f.score = score;
    f.landmarks[0] = {e0x / 1024, e0y / 1024};
    f.landmarks[1] = {e1x / 1024, e1y / 1024};
    f.landmarks[2] = {nose_x / 1024, 500.0f / 1024};
    return f;
  };
  struct Case {
    const char* what;
    DetectedFace f;
    bool clear;
  };
  // The pairs sit on both sides of each limit. With eyes 40 across and 30 in height d is 50, so
  // the nose must be at least 5 inside either eye: 505 passes and 504.9 fails, 535 passes and
  // 535.1 fails. The tilt of 30 is exactly 0.6 * 50, while 31 with 39 across gives d of about 49.8
  // and a limit of 29.9. In the last check the same face in a picture 1000 wide measures 60 * 1000
  // / 1024 = 58.6 pixels, below 60.
  for (const Case& c : {
           Case{"59 pixels wide", face(59, 0.9f, 500, 500, 540, 500, 520), false},
           Case{"60 pixels wide", face(60, 0.9f, 500, 500, 540, 500, 520), true},
           Case{"score 0.79", face(100, 0.79f, 500, 500, 540, 500, 520), false},
           Case{"score 0.8", face(100, 0.8f, 500, 500, 540, 500, 520), true},
           Case{"eyes 14 apart", face(60, 0.9f, 500, 500, 514, 500, 507), false},
           Case{"eyes 15 apart", face(60, 0.9f, 500, 500, 515, 500, 507.5f), true},
           Case{"nose a tenth in from the left eye", face(100, 0.9f, 500, 500, 540, 530, 505), true},
           Case{"nose short of a tenth", face(100, 0.9f, 500, 500, 540, 530, 504.9f), false},
           Case{"nose a tenth in from the right eye", face(100, 0.9f, 540, 530, 500, 500, 535), true},
           Case{"nose past the right eye's tenth", face(100, 0.9f, 500, 500, 540, 530, 535.1f), false},
           Case{"tilt of exactly 0.6 d", face(100, 0.9f, 500, 500, 540, 530, 520), true},
           Case{"tilt above 0.6 d", face(100, 0.9f, 500, 500, 539, 531, 520), false},
       })
    EXPECT_EQ(face_is_clear(c.f, 1024, 1024), c.clear) << c.what;
  // The width counts in the picture's own pixels.
  EXPECT_FALSE(face_is_clear(face(60, 0.9f, 500, 500, 540, 500, 520), 1000, 1024));
}

}  // namespace
}  // namespace mk::sense
