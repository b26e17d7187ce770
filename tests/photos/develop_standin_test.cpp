// The develop stand-in as the program starts it, on fixture DNGs: what each setting does to
// the pixels, that its white-balance model holds both ways, and that bad input is answered.
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include <gtest/gtest.h>

#include "app/develop_helper.h"
#include "photos/develop_client.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kResources = fs::path(MAVIKORD_BINARY_DIR) / "src/main/resources";

// Runs each test against the built program in kResources, and skips when it has not been built.
// Raw files and renders go into a temporary folder of the test's own.
class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kResources / "vision/mavikord-vision")) GTEST_SKIP() << "no develop stand-in beside the tests: build it first";
    // Stopped before the variable changes, so that no helper started under another resource folder
    // carries over into this test.
    stop_develop_helper_on_exit();
    ::setenv("MAVIKORD_RESOURCE_DIR", kResources.c_str(), 1);
  }
  void TearDown() override {
    stop_develop_helper_on_exit();
    ::unsetenv("MAVIKORD_RESOURCE_DIR");
  }
  // A failed script marks the test as failed but the path is still returned, so later steps may
  // fail too; the first message is the one to read.
  std::string dng(const std::string& name, int w = 64, int h = 48, int orientation = 1, bool spots = false) {
    fs::path p = dir_ / name;
    std::vector<std::string> args{"/usr/bin/python3", MAVIKORD_SOURCE_DIR "/tests/photos/make_raw_dng.py", p.string(),
                                  std::to_string(w), std::to_string(h), std::to_string(orientation)};
    if (spots) args.push_back("spots");
    auto r = run_process(args);
    EXPECT_TRUE(r && r->succeeded());
    return p.string();
  }
  // Checks only that an answer arrived. A refusal with "ok" false is an answer too and is handed
  // back for the test to judge; a failed request gives a null value.
  json ask(json request) {
    auto r = develop_helper_request(request);
    EXPECT_TRUE(r) << r.error();
    return r ? json(*r) : json();
  }
  // Renders at full size and answers the written JPEG's path.
  std::string render(const std::string& raw, json params, const std::string& name) {
    std::string out = (dir_ / name).string();
    json a = ask({{"op", "render"}, {"path", raw}, {"params", params}, {"maxPx", 0}, {"draft", false}, {"out", out}});
    EXPECT_EQ(a["ok"], true) << a.dump();
    return out;
  }
  test::TempDir dir_;
};

// Reads one pixel as red, green and blue on a scale of 0 to 255. The values are fractions scaled
// up, so they need not be whole numbers.
std::array<double, 3> pixel(const std::string& jpeg, int x, int y) {
  auto r = run_process({"convert", jpeg, "-format", "%[fx:255*p{" + std::to_string(x) + "," + std::to_string(y) +
                                                          "}.r] %[fx:255*p{" + std::to_string(x) + "," + std::to_string(y) +
                                                          "}.g] %[fx:255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.b]",
                        "info:"});
  std::array<double, 3> v{};
  std::istringstream in(r->out);
  in >> v[0] >> v[1] >> v[2];
  return v;
}

std::pair<int, int> size_of(const std::string& jpeg) {
  auto r = run_process({"identify", "-format", "%w %h", jpeg});
  int w = 0, h = 0;
  std::istringstream(r->out) >> w >> h;
  return {w, h};
}

// Undoes the sRGB curve, turning an 8-bit level into linear light from 0 to 1. For example 118 /
// 255 = 0.463 lies above the straight part of the curve and gives about 0.18.
double linear(double v8) {
  double v = v8 / 255;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

TEST_F(StandIn, UprightSizeAndOrientationSixRendersPortrait) {
  std::string raw = dng("six.dng", 64, 48, 6);
  json p = ask({{"op", "probe"}, {"path", raw}});
  EXPECT_EQ(p["ok"], true);
  EXPECT_EQ(p["nr"], true);
  // The file stores 64 by 48 and orientation 6 means a quarter turn, so the probe must give the
  // sides swapped, in agreement with the render below.
  EXPECT_EQ(p["width"], 48);
  EXPECT_EQ(p["height"], 64);
  EXPECT_EQ(size_of(render(raw, json::object(), "six.jpg")), (std::pair{48, 64}));
}

TEST_F(StandIn, ExposureSaturationAndCropDoWhatTheySay) {
  std::string raw = dng("a.dng");
  auto base = pixel(render(raw, json::object(), "base.jpg"), 8, 8);
  EXPECT_NEAR(base[0], 118, 3);  // the grey card, as shot, is mid grey
  EXPECT_NEAR(base[0], base[2], 3);
  auto brighter = pixel(render(raw, {{"exposure", 1}}, "plus1.jpg"), 8, 8);
  // One stop doubles linear light, not the stored level: from 118 the level rises to about 162,
  // not 236. That is why the ratio is taken after linear().
  EXPECT_NEAR(linear(brighter[1]) / linear(base[1]), 2.0, 0.2);
  auto grey = pixel(render(raw, {{"saturation", -1}}, "grey.jpg"), 56, 8);
  EXPECT_NEAR(grey[0], grey[1], 2);
  EXPECT_NEAR(grey[1], grey[2], 2);
  // The crop is in fractions of the frame: half of 64 by 48 is 32 by 24.
  EXPECT_EQ(size_of(render(raw, {{"crop", {{"x", 0}, {"y", 0}, {"w", 0.5}, {"h", 0.5}}}}, "crop.jpg")), (std::pair{32, 24}));
  std::string straight = render(raw, {{"straighten", 10}}, "straight.jpg");
  auto [sw, sh] = size_of(straight);
  // A turned frame has to be cut narrower to leave out the empty corners.
  EXPECT_LT(sw, 64);
  EXPECT_GT(pixel(straight, 0, sh - 1)[1], 60);  // no empty corner: the grey card reaches it
  std::string small = (dir_ / "small.jpg").string();
  // maxPx limits the longer side: 64 shrinks to 16, a quarter, and 48 follows to 12.
  ask({{"op", "render"}, {"path", raw}, {"params", json::object()}, {"maxPx", 16}, {"draft", true}, {"out", small}});
  EXPECT_EQ(size_of(small), (std::pair{16, 12}));
  std::string big = (dir_ / "big.jpg").string();
  ask({{"op", "render"}, {"path", raw}, {"params", json::object()}, {"maxPx", 5000}, {"draft", false}, {"out", big}});
  EXPECT_EQ(size_of(big), (std::pair{64, 48}));  // never enlarged
}

TEST_F(StandIn, ProbesWhiteBalanceReproducesTheShotAndNeutralGreysThePickedPatch) {
  std::string raw = dng("wb.dng");
  json p = ask({{"op", "probe"}, {"path", raw}});
  // Passing the probed values explicitly must look like passing none: the grey card stays neutral.
  auto as_shot = pixel(render(raw, {{"temp", p["temp"]}, {"tint", p["tint"]}}, "shot.jpg"), 8, 8);
  EXPECT_NEAR(as_shot[0], as_shot[1], 3);
  EXPECT_NEAR(as_shot[2], as_shot[1], 3);
  // The spot is given in fractions too: 0.875 of 64 is column 56 and 0.75 of 48 is row 36. The
  // render is then read in the same column, four rows lower.
  json n = ask({{"op", "neutral"}, {"path", raw}, {"params", json::object()}, {"x", 0.875}, {"y", 0.75}});
  ASSERT_EQ(n["ok"], true) << n.dump();
  auto picked = pixel(render(raw, {{"temp", n["temp"]}, {"tint", n["tint"]}}, "neutral.jpg"), 56, 40);
  // Ratios to green test for neutral colour whatever the brightness of the patch.
  EXPECT_NEAR(picked[0] / picked[1], 1.0, 0.03);
  EXPECT_NEAR(picked[2] / picked[1], 1.0, 0.03);
  json a = ask({{"op", "auto"}, {"path", raw}, {"params", {{"temp", p["temp"]}, {"tint", p["tint"]}}}});
  EXPECT_EQ(a["ok"], true);
  for (const char* k : {"exposure", "shadows", "highlights", "contrast", "vibrance"}) ASSERT_TRUE(a[k].is_number()) << k;
  // Automatic exposure must stay within three stops either way, and highlights may only be pulled
  // down.
  EXPECT_LE(std::abs(a["exposure"].get<double>()), 3);
  EXPECT_LE(a["highlights"].get<double>(), 0);
}

// A clipped spot has lost its colour and a black one has none: neither gives a white balance,
// and a grey spot beside them still does.
TEST_F(StandIn, NeutralRefusesAClippedOrBlackSpot) {
  std::string raw = dng("spots.dng", 64, 48, 1, true);
  struct Case { double x, y; bool ok; const char* error; };
  // On the 64 by 48 frame these spots are the pixels 4,12 and 12,36 and 24,12.
  for (const Case& c : {Case{0.0625, 0.25, false, "That spot is too bright to read a white balance."},
                        Case{0.1875, 0.75, false, "That spot is too dark to read a white balance."},
                        Case{0.375, 0.25, true, nullptr}}) {
    json n = ask({{"op", "neutral"}, {"path", raw}, {"params", json::object()}, {"x", c.x}, {"y", c.y}});
    EXPECT_EQ(n["ok"], c.ok) << c.x << "," << c.y << " " << n.dump();
    if (c.error) EXPECT_EQ(n.value("error", ""), c.error);
    else EXPECT_TRUE(n["temp"].is_number() && n["tint"].is_number()) << n.dump();
  }
}

TEST_F(StandIn, ExportIsFullSizeAtTheAskedQuality) {
  std::string raw = dng("e.dng", 80, 60);
  std::string out = (dir_ / "e.jpg").string();
  // The request has no maxPx, and sharpening and noise reduction are switched on to show that they
  // leave the size alone.
  json a = ask({{"op", "export"}, {"path", raw}, {"params", {{"sharpen", 0.5}, {"noise", 0.5}}}, {"out", out}, {"quality", 0.8}});
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(size_of(out), (std::pair{80, 60}));
  auto q = run_process({"identify", "-format", "%Q", out});
  // The quality runs from 0 to 1 in the request, and identify reports it on the JPEG scale to 100,
  // so 0.8 reads as 80.
  EXPECT_EQ(q->out, "80");
}

TEST_F(StandIn, BadInputIsAnsweredNeverFatal) {
  std::string junk = (dir_ / "junk.CR3").string();
  // The fixed seed gives the same junk bytes in every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string bytes(4096, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  test::write_file(junk, bytes);
  // A failure answer names its kind beside the sentence when the kind isn't other.
  struct Case {
    json req;
    const char* kind;  // nullptr: no "kind"
  };
  // A missing input and a missing output folder both answer "notFound". Unreadable content, an
  // unknown op and a request without an op carry no kind at all.
  for (const Case& c : {Case{{{"op", "probe"}, {"path", junk}}, nullptr},
                        Case{{{"op", "probe"}, {"path", (dir_ / "gone.dng").string()}}, "notFound"},
                        Case{{{"op", "render"}, {"path", junk}, {"params", {}}, {"maxPx", 10}, {"draft", true}, {"out", junk + ".jpg"}},
                             nullptr},
                        Case{{{"op", "render"}, {"path", dng("m.dng")}, {"params", {}}, {"maxPx", 10}, {"draft", true},
                              {"out", "/no/such/folder/x.jpg"}},
                             "notFound"},
                        Case{{{"op", "fly"}}, nullptr}, Case{{{"path", 5}}, nullptr}}) {
    json a = ask(c.req);
    EXPECT_EQ(a["ok"], false) << c.req.dump();
    EXPECT_TRUE(a["error"].is_string() && !a["error"].get<std::string>().empty()) << a.dump();
    if (c.kind) EXPECT_EQ(a.value("kind", ""), c.kind) << a.dump();
    else EXPECT_FALSE(a.contains("kind")) << a.dump();
  }
  // The refused render must not leave an output file behind.
  EXPECT_FALSE(fs::exists(junk + ".jpg"));
  // Started with an argument it does not know, the program must end by itself with code 2 and
  // print nothing on standard output.
  auto usage = run_process({(kResources / "vision/mavikord-vision").string(), "other"});
  EXPECT_EQ(usage->exit_code, 2);
  EXPECT_EQ(usage->out, "");
}

}  // namespace
}  // namespace mk
