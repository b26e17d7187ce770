// The shot-list command as the page calls it, with Debian's ffmpeg behind the recording one.
#include "sense_cmd/shots.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "../sense/footage_fixtures.h"
#include "../sense/sense_fixtures.h"
#include "sense_cmd/sense_state.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

TEST(ShotJobs, ObjectOrPair) {
  struct Case {
    const char* text;
    const char* path;
    double duration;
    const char* refusal;
  };
  for (const Case& c : {Case{R"({"path":"/a.mp4","duration":12.5,"other":[1]})", "/a.mp4", 12.5, nullptr},
                        {R"({"path":"/a.mp4"})", "/a.mp4", 0, nullptr},
                        {R"(["/a.mp4", 3])", "/a.mp4", 3, nullptr},
                        {R"(["/a.mp4"])", "/a.mp4", 0, nullptr},
                        {R"({"duration":1})", "", 0, "missing field `path` at line 1 column 14"},
                        {R"({"path":"/a.mp4","path":"/b.mp4"})", "", 0, "duplicate field `path` at line 1 column 23"},
                        {R"({"path":"/a.mp4","duration":"12"})", "", 0,
                         "invalid type: string \"12\", expected f64 at line 1 column 32"}}) {
    auto job = strict::from_text<ShotJob>(c.text);
    if (c.refusal) {
      ASSERT_FALSE(job) << c.text;
      EXPECT_EQ(job.error(), c.refusal);
      continue;
    }
    ASSERT_TRUE(job) << c.text << ": " << job.error();
    EXPECT_EQ(job->path, c.path);
    EXPECT_EQ(job->duration, c.duration);
  }
}

class SenseShots : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "tmp");
    test::recording_ffmpeg(dir_ / "res");
    ::setenv("MAVIKORD_RESOURCE_DIR", (dir_ / "res").c_str(), 1);
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    ::setenv("FAKE_FFMPEG_LOG", (dir_ / "ffmpeg.log").c_str(), 1);
    ::unsetenv("MAVIKORD_MODELS");
  }
  void TearDown() override {
    for (const char* v : {"MAVIKORD_RESOURCE_DIR", "TMPDIR", "FAKE_FFMPEG_LOG", "MAVIKORD_MODELS", "MAVIKORD_ONNXRUNTIME"})
      ::unsetenv(v);
  }
  Result<json> shots(json clips, json words = json::array()) {
    return host_.call("sense_shots", {{"clips", std::move(clips)}, {"words", std::move(words)}});
  }
  // The temporary folder, empty before the calls, is empty again: not even the program's own
  // private folder stays. Where the picture model ran, its runtime may keep one session note
  // there, the same file for every start.
  void expect_no_work_left() {
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "tmp"))
      if (e.path() != dir_ / "tmp" / ".ses") ADD_FAILURE() << "left behind: " << e.path();
  }

  test::TempHome home_;
  test::TempDir dir_;
  test::TestHost host_;
};

TEST_F(SenseShots, RefusedBeforeAnyClip) {
  EXPECT_EQ(shots(json::array()).value(), json::array());
  EXPECT_EQ(shots(json::array({{{"path", "/clips/a.mp4"}}, {{"path", "b.mp4"}}})).error(), "Not a full file path: b.mp4");
  EXPECT_NE(shots(json::array({{{"duration", 1}}})).error().find("invalid args `clips` for command `sense_shots`"),
            std::string::npos);
  // No ffmpeg in the resource folder or on PATH.
  fs::create_directories(dir_ / "nothing");
  ::setenv("MAVIKORD_RESOURCE_DIR", (dir_ / "nothing").c_str(), 1);
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (dir_ / "nothing").c_str(), 1);
  auto missing = shots(json::array({{{"path", "/clips/a.mp4"}}}));
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(missing.error(), "ffmpeg isn't available in this copy of Mavikord.");
  EXPECT_FALSE(fs::exists(dir_ / "ffmpeg.log"));
  expect_no_work_left();
}

// A FIFO or a device where a clip should be gets the sentence at once, before any ffprobe or
// ffmpeg (which waited on it); the other clips of the call still get theirs.
TEST_F(SenseShots, AFifoOrDeviceIsRefusedBeforeAnyFfmpeg) {
  const fs::path fifo = dir_ / "stream.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto answer = shots(json::array({{{"path", fifo.string()}}, {{"path", "/dev/zero"}}}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer.value(), json::parse(R"([{"path":")" + fifo.string() + R"(","error":"Couldn't read )" + fifo.string() +
                                        R"(: it is not a regular file"},{"path":"/dev/zero","error":"Couldn't read /dev/zero: it is not a regular file"}])"));
  EXPECT_FALSE(fs::exists(dir_ / "ffmpeg.log"));
  expect_no_work_left();
}

TEST_F(SenseShots, EachClipItsAnswerAndNothingLeft) {
  SKIP_WITHOUT_CLIPS(clips);
  const std::string broken = (clips / "broken.mp4").string(), rgb = (clips / "rgb.mp4").string();
  const std::string text = host_.call_text(
      "sense_shots", {{"clips", json::array({json::array({broken}), {{"path", rgb}, {"duration", 12}}})}, {"words", json::array()}});
  auto answer = json::parse(text);
  ASSERT_TRUE(answer.contains("ok")) << text;
  ASSERT_EQ(answer["ok"].size(), 2u);
  EXPECT_EQ(text.substr(0, text.find(',', text.find(',') + 1)),
            R"({"ok":[{"path":")" + broken + R"(","error":"no frames could be read from the clip"})");
  const json& good = answer["ok"][1];
  EXPECT_EQ(good["path"], rgb);
  EXPECT_FALSE(good.contains("error"));
  ASSERT_EQ(good["shots"]["shots"].size(), 3u);
  EXPECT_EQ(good["shots"]["shots"][1]["end"], 7.75);
  EXPECT_EQ(good["shots"]["shots"][0]["labels"], json::array());
  EXPECT_EQ(good["shots"]["fps"], 24.0);
  EXPECT_NE(text.find(R"("shots":{"duration":12.0,"fps":24.0,"highFrameRate":false,"clipped":false,"shake":0.0,"shots":[{"start":0.0,"end":3.75,"rep":2.0,"motion":"static shot","quality":30,"labels":[]})"),
            std::string::npos)
      << text;

  // Each clip worked in its own numbered folder inside one folder of the call's own.
  std::set<fs::path> folders;
  for (const auto& run : test::recorded_runs(dir_ / "ffmpeg.log"))
    if (!run.empty() && run.back().ends_with("k%05d.jpg")) folders.insert(fs::path(run.back()).parent_path().parent_path());
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders.begin()->filename(), "0");
  EXPECT_EQ(std::next(folders.begin())->filename(), "1");
  EXPECT_TRUE(folders.begin()->parent_path().filename().string().starts_with("mavikord-shots-"));
  expect_no_work_left();
}

// Every ffmpeg runs in the idle class of the background lane, so the page and the offloads keep
// their share of the machine. One clip that ffmpeg gives up on at once: in the idle class on a
// machine busy on every core, the work gets only what the machine leaves over.
TEST_F(SenseShots, ClipWorkRunsInTheIdleClass) {
  SKIP_WITHOUT_CLIPS(clips);
  ::setenv("FAKE_FFMPEG_NICE_LOG", (dir_ / "nice.log").c_str(), 1);
  // The priority as the program sets it, not as a loaded test run keeps it.
  ::unsetenv("MAVIKORD_TEST_BACKGROUND_PRIORITY");
  auto answer = shots(json::array({json::array({(clips / "broken.mp4").string()})}));
  ASSERT_TRUE(answer) << answer.error();
  std::ifstream nice(dir_ / "nice.log");
  int runs = 0;
  for (std::string line; std::getline(nice, line); ++runs) EXPECT_EQ(line, "5") << "scheduling policy";
  EXPECT_GE(runs, 1);
  ::unsetenv("FAKE_FFMPEG_NICE_LOG");
}

// The page's length of a clip may be wrong either way: the shots still lie on the clip, each
// with a length, and a stated length past the clip's end gives way to ffprobe's.
TEST_F(SenseShots, AStatedLengthThatDoesNotFitTheClip) {
  SKIP_WITHOUT_CLIPS(clips);
  struct Case {
    double stated;
    double duration;       // the analysis' length
    std::size_t shots;
  };
  // rgb.mp4: 12 s in three colours, cut at 4 and 8 s.
  for (const Case& c : {Case{12, 12, 3}, {3.5, 3.5, 1}, {6, 6, 2}, {12.6, 12, 3}, {100'000, 12, 3}, {1e300, 12, 3},
                        {0, 12, 3}, {-4, 12, 3}}) {
    const std::string label = "stated " + std::to_string(c.stated);
    auto got = shots(json::array({{{"path", (clips / "rgb.mp4").string()}, {"duration", c.stated}}}));
    ASSERT_TRUE(got) << label << ": " << got.error();
    const json& answer = (*got)[0];
    ASSERT_TRUE(answer.contains("shots")) << label << ": " << answer.dump();
    const json& a = answer["shots"];
    EXPECT_EQ(a["duration"], c.duration) << label;
    ASSERT_EQ(a["shots"].size(), c.shots) << label << ": " << a.dump();
    double at = 0;
    for (const json& shot : a["shots"]) {
      EXPECT_EQ(shot["start"], at) << label << ": the shots follow each other";
      EXPECT_GT(shot["end"].get<double>(), shot["start"].get<double>()) << label << ": " << shot.dump();
      EXPECT_GE(shot["rep"].get<double>(), shot["start"].get<double>()) << label;
      EXPECT_LE(shot["rep"].get<double>(), shot["end"].get<double>()) << label;
      at = shot["end"];
    }
    EXPECT_EQ(at, c.duration) << label << ": the last shot ends with the clip";
  }
  expect_no_work_left();
}

TEST_F(SenseShots, OverlappingCallsAnswerAsEachAlone) {
  SKIP_WITHOUT_CLIPS(clips);
  const json one = json::array({{{"path", (clips / "rgb.mp4").string()}, {"duration", 12}}});
  const json two = json::array({{{"path", (clips / "like.mp4").string()}, {"duration", 12}}});
  auto alone_one = shots(one), alone_two = shots(two);
  ASSERT_TRUE(alone_one && alone_two);
  Result<json> a = fail("not run"), b = fail("not run");
  std::thread first([&] { a = shots(one); });
  std::thread second([&] { b = shots(two); });
  first.join();
  second.join();
  EXPECT_EQ(a, alone_one);
  EXPECT_EQ(b, alone_two);
  expect_no_work_left();
}

TEST_F(SenseShots, PictureModelWhenItIsThere) {
  SKIP_WITHOUT_CLIPS(clips);
  std::string why;
  const fs::path models = test::sense_models(&why);
  if (models.empty()) GTEST_SKIP() << why;
  if (test::ort_library().empty()) GTEST_SKIP() << "run scripts/setup.sh: the ONNX Runtime stand-in is missing";
  const json like = json::array({{{"path", (clips / "like.mp4").string()}, {"duration", 12}}});
  EXPECT_EQ(shots(like).value()[0]["shots"]["shots"].size(), 3u);

  // A picture model whose vector is the mean colour: two reds a histogram bin apart are one shot.
  const fs::path folder = home_.app_data() / "models";
  fs::create_directories(folder);
  fs::copy_file(models / "models/mean-picture.onnx", folder / "clip-vision.onnx");
  fs::copy_file(models / "clip/clip-text.onnx", folder / "clip-text.onnx");
  fs::copy_file(models / "clip/clip-tokenizer.json", folder / "clip-tokenizer.json");
  ::setenv("MAVIKORD_ONNXRUNTIME", test::ort_library().c_str(), 1);
  // The pack as this test installs it in the app's models folder: its table lists the three files at their sizes.
  auto& pack = sense_state(host_.services()).pack;
  pack.clear();
  for (const char* f : {"clip-vision.onnx", "clip-text.onnx", "clip-tokenizer.json"})
    pack.push_back({f, std::string("http://127.0.0.1:9/") + f, "", "", fs::file_size(folder / f)});
  auto with_model = shots(like, json::array({"harbour", " harbour ", ""}));
  ASSERT_TRUE(with_model) << with_model.error();
  const json& list = with_model.value()[0]["shots"]["shots"];
  ASSERT_EQ(list.size(), 2u) << list;
  EXPECT_EQ(list[0]["end"], 7.75);
  for (const auto& s : list) EXPECT_LE(s["labels"].size(), 6u);
  expect_no_work_left();
}

}  // namespace
}  // namespace mk
