// The in-process engine behind the keyword and face commands, with the generated models in the
// app's models folder as the pack: chosen afresh on every call by that folder alone, loaded
// once however many calls come first, its keyword set kept for the same words, and a call
// that holds an engine keeps it when the pack goes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "sense/concepts.h"
#include "sense/tokenizer.h"
#include "sense_cmd/sense_state.h"
#include "support/picture_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_host.h"
#include "../sense/sense_fixtures.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test its own home folder and host, with the runtime library named through the
// environment. The generated models under dir_ are shared by other test processes, so tests change
// only the copies in models(). Declaring home_ before host_ means the host is built after the home
// and destroyed before it.
class InProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::sense_models(&why_);
    if (dir_.empty()) GTEST_SKIP() << why_;
    if (test::ort_library().empty()) GTEST_SKIP() << "run scripts/setup.sh: the ONNX Runtime stand-in is missing";
    ::unsetenv("MAVIKORD_MODELS");
    ::unsetenv("MAVIKORD_RESOURCE_DIR");
    ::setenv("MAVIKORD_ONNXRUNTIME", test::ort_library().c_str(), 1);
    // The pack table lives in the host's state, so it is filled here for each test; later tests
    // may call install() again to put a removed pack back.
    install();
    ASSERT_TRUE(test::write_picture(home_.path() / "red.png", 64, 48, [](int, int) { return test::Rgb{220, 20, 20}; }));
    ASSERT_TRUE(test::write_picture(home_.path() / "grey.png", 64, 48, [](int, int) { return test::Rgb{128, 128, 128}; }));
  }
  void TearDown() override { ::unsetenv("MAVIKORD_ONNXRUNTIME"); }

  fs::path models() const { return home_.app_data() / "models"; }
  // The generated pair as the pack: the table lists its three files at their sizes.
  void install() {
    fs::create_directories(models());
    auto& state = sense_state(host_.services());
    // Cleared first, since the rows are appended below and a second install() in the same test
    // would otherwise list each file twice.
    state.pack.clear();
    for (const char* f : {"clip-vision.onnx", "clip-text.onnx", "clip-tokenizer.json"}) {
      fs::copy_file(dir_ / "clip" / f, models() / f, fs::copy_options::overwrite_existing);
      // Sizes are taken from the copies themselves, so the rows agree with the disk until a test
      // replaces a file. The digest stays empty, and the address is never meant to be fetched from
      // in these tests.
      state.pack.push_back({f, std::string("http://127.0.0.1:9/") + f, "", "", fs::file_size(models() / f)});
    }
  }
  std::string picture(const char* name) const { return (home_.path() / name).string(); }

  test::TempHome home_;
  test::TestHost host_;
  fs::path dir_;
  std::string why_;
};

TEST_F(InProcess, KeywordsComeFromThePictureModelRoundedToThreeDecimals) {
  EXPECT_EQ(*host_.call("vision_version"), "picture model");
  // Three shapes of job: one unreadable picture beside a readable one, no pictures at all, and
  // nothing but unreadable ones. Only the last may carry an error, and the job without pictures
  // still gets its own entry with empty labels.
  const json jobs = json::array({
      json{{"path", "rel/clip.mov"}, {"images", {"/no/such.png", picture("red.png")}}},
      json{{"path", ""}, {"images", json::array()}},
      json{{"path", "/x.jpg"}, {"images", {"/no/such.png", "/no/other.png"}}},
  });
  auto answer = host_.call("vision_classify", {{"jobs", jobs}, {"min", 0.99}, {"words", {"zebra", "  Zebra ", "kudu"}}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 3u);
  const json& first = (*answer)[0];
  EXPECT_EQ(first["path"], "rel/clip.mov");
  EXPECT_FALSE(first.contains("error")) << "one readable picture hides the other's failure";
  for (const auto& l : first["labels"]) {
    const double c = l["confidence"].get<double>();
    // A value with three decimals survives the round trip exactly, as 0.123 becomes 123 and then
    // 0.123 again; 0.1234 would come back as 0.123 and fail.
    EXPECT_EQ(std::round(c * 1000) / 1000, c) << l.dump();
  }
  EXPECT_EQ((*answer)[1], (json{{"path", ""}, {"labels", json::array()}}));
  EXPECT_TRUE((*answer)[2]["error"].get<std::string>().starts_with("couldn't read the picture: ")) << (*answer)[2].dump();
  EXPECT_EQ((*answer)[2]["labels"], json::array());

  // `min` is the helper's: the picture model's answer doesn't change with it.
  auto again = host_.call("vision_classify", {{"jobs", jobs}, {"min", 0.01}, {"words", {"kudu", "zebra"}}});
  ASSERT_TRUE(again);
  // The words differ between the two calls as well: the first list repeats zebra with other case
  // and blanks and has another order. Equal answers therefore also show that neither spelling
  // variants nor order matter.
  EXPECT_EQ(*again, *answer);
  EXPECT_EQ(*host_.call("vision_classify", {{"jobs", json::array()}, {"min", 0.3}}), json::array());
}

// A text model that points every sentence holding "zebra" along one axis and a picture model
// that maps a picture's mean red onto it: a red picture gets the word, a grey one nothing.
TEST_F(InProcess, ARedPictureGetsTheWordItsModelsPointAt) {
  auto tokenizer = sense::Tokenizer::from_file(models() / "clip-tokenizer.json");
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  // These ids tie the real tokenizer to the made-up models: the script gives exactly their rows
  // the zebra direction, so any word sharing one of the ids would lean the same way.
  auto ids = tokenizer->encode("zebra", false);
  ASSERT_TRUE(ids && !ids->empty());
  std::string list;
  for (auto id : *ids) list += (list.empty() ? "" : ",") + std::to_string(id);
  // The table has a row for every id up to the highest in the vocabulary or the added tokens, so
  // the lookup can't run out of range. Ordinary ids point along axis 7 with length 1, zebra ids
  // along axis 0 with length 100. Averaged over ten tokens of which one is zebra, that gives 10 on
  // axis 0 against 0.9 on axis 7, so one token decides the direction. The picture model puts mean
  // red on axis 0 and a constant 1 on axis 7, which keeps a picture with little red near the
  // ordinary sentences.
  auto made = run_process({"/usr/bin/python3", "-c", R"(
import json, sys
import numpy as np, onnx
from onnx import TensorProto, helper, numpy_helper
out, tok, zebra = sys.argv[1], sys.argv[2], [int(i) for i in sys.argv[3].split(",")]
doc = json.load(open(tok, encoding="utf-8"))
n = 1 + max(list(doc["model"]["vocab"].values()) + [t["id"] for t in doc.get("added_tokens", [])])
def save(nodes, name, x, y, inits, path):
    m = helper.make_model(helper.make_graph(nodes, name, [x], [y], inits), opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    onnx.save(m, path)
table = np.zeros((n, 8), np.float32)
table[:, 7] = 1
for i in zebra:
    table[i] = 0
    table[i, 0] = 100
save([helper.make_node("Gather", ["table", "input_ids"], ["rows"], axis=0),
      helper.make_node("ReduceMean", ["rows"], ["text_embeds"], axes=[1], keepdims=0)], "zebra_text",
     helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, None]),
     helper.make_tensor_value_info("text_embeds", TensorProto.FLOAT, [1, 8]),
     [numpy_helper.from_array(table, "table")], out + "/clip-text.onnx")
w = np.zeros((3, 8), np.float32)
w[0, 0] = 1
c = np.zeros((8,), np.float32)
c[7] = 1
save([helper.make_node("ReduceMean", ["pixel_values"], ["m"], axes=[2, 3], keepdims=0),
      helper.make_node("MatMul", ["m", "w"], ["p"]), helper.make_node("Add", ["p", "c"], ["image_embeds"])], "red_picture",
     helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 3, 224, 224]),
     helper.make_tensor_value_info("image_embeds", TensorProto.FLOAT, [1, 8]),
     [numpy_helper.from_array(w, "w"), numpy_helper.from_array(c, "c")], out + "/clip-vision.onnx")
)", models().string(), (models() / "clip-tokenizer.json").string(), list});
  ASSERT_TRUE(made && made->succeeded()) << (made ? made->err : made.error());
  auto& state = sense_state(host_.services());
  // Both models were just overwritten, so the sizes that install() recorded may no longer hold and
  // the table has to be brought in line before the first call.
  for (auto& item : state.pack) item.size = fs::file_size(models() / item.file);

  const json jobs = json::array({json{{"path", "/red"}, {"images", {picture("red.png")}}},
                                 json{{"path", "/grey"}, {"images", {picture("grey.png")}}}});
  // Compared as text rather than as JSON, which also pins the order of the keys and the spelling
  // 1.0.
  auto answer = host_.call_text("vision_classify", {{"jobs", jobs}, {"min", 0.3}, {"words", {"zebra"}}});
  // The built-in "wildlife" row names zebras too; equal scores come in byte order.
  EXPECT_EQ(answer, R"({"ok":[{"path":"/red","labels":[{"label":"wildlife","confidence":1.0},{"label":"zebra","confidence":1.0}]},)"
                    R"({"path":"/grey","labels":[]}]})");
}

TEST_F(InProcess, ConcurrentFirstCallsLoadOneEngineAndTheSameWordsReuseTheSet) {
  const json args = {{"jobs", {{{"path", "/v"}, {"images", {picture("grey.png")}}}}}, {"min", 0.3}};
  std::vector<std::future<Result<json>>> calls;
  // The async policy gives each call its own thread; under the default policy the calls could be
  // deferred and run one after another in get(), and the single load below would prove nothing.
  for (int i = 0; i < 8; ++i) calls.push_back(std::async(std::launch::async, [&] { return host_.call("vision_classify", args); }));
  for (auto& c : calls) EXPECT_TRUE(c.get());
  auto& state = sense_state(host_.services());
  EXPECT_EQ(state.engine_loads.load(), 1u);

  auto shared = shared_picture_engine(host_.services());
  ASSERT_TRUE(shared) << shared.error();
  auto first = concepts_for_words(**shared, {"kudu", " impala", "eland"});
  ASSERT_TRUE(first);
  // Taken after the first set was built, so any further run of the text model would show up as a
  // difference even if the set itself looked the same.
  const auto runs = (*shared)->engine->text_runs.load();
  auto reordered = concepts_for_words(**shared, {"eland", "impala ", "kudu", "kudu", ""});
  ASSERT_TRUE(reordered);
  EXPECT_EQ(reordered->get(), first->get()) << "the same words in another order built a new set";
  EXPECT_EQ((*shared)->engine->text_runs.load(), runs);
  // One word is swapped, kudu for oryx. The earlier set is still held by `first`, so a newly built
  // one can't end up at the same address and pass for it.
  auto changed = concepts_for_words(**shared, {"eland", "impala", "oryx"});
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->get(), first->get());

  std::vector<std::string> many;
  // The words go in from w400 down to w000. A cap that simply kept the first 400 would lose w000,
  // so the checks below tell sorting before the cut from cutting before the sort.
  for (int i = 400; i >= 0; --i) many.push_back(fmt::format("w{:03}", i));
  auto capped = concepts_for_words(**shared, many);
  ASSERT_TRUE(capped);
  auto has = [&](const char* k) {
    return std::any_of((*capped)->begin(), (*capped)->end(), [&](const auto& c) { return c.keyword == k; });
  };
  EXPECT_TRUE(has("w000"));
  EXPECT_TRUE(has("w399"));
  EXPECT_FALSE(has("w400")) << "401 words: the last in byte order goes";
}

TEST_F(InProcess, APackRemovedBetweenCallsMovesTheNextCallAndAHeldEngineLives) {
  auto held = shared_picture_engine(host_.services());
  ASSERT_TRUE(held);
  ASSERT_TRUE(host_.call("sense_remove"));
  EXPECT_EQ(*host_.call("vision_version"), nullptr);
  // Even an empty list of jobs fails without a pack, although the same call with a pack answers an
  // empty array: the engine is chosen before the jobs are looked at.
  auto none = host_.call("vision_classify", {{"jobs", json::array()}, {"min", 0.3}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "This copy of Mavikord has no on-device keyword helper.");
  // The engine a job took still works after the pack's caches were dropped.
  auto set = concepts_for_words(**held, {"kudu"});
  EXPECT_TRUE(set) << set.error();

  install();
  EXPECT_EQ(*host_.call("vision_version"), "picture model");
  ASSERT_TRUE(host_.call("vision_classify", {{"jobs", json::array()}, {"min", 0.3}}));
  // One load was for the engine held since the start and one for the call after the pack came
  // back. Using the held engine in between added none.
  EXPECT_EQ(sense_state(host_.services()).engine_loads.load(), 2u) << "the next use after removal loads anew";
}

// install() puts no face models in the folder, so this covers the answer without them: one entry
// for each picture, in the order asked, each with an error and no faces. The readable grey picture
// gets an error too, since the cause is not the picture.
TEST_F(InProcess, FacesAreAnsweredPerPictureWithKindSface) {
  EXPECT_EQ(*host_.call("vision_faces", {{"images", json::array()}}), json::array());
  auto answer = host_.call("vision_faces", {{"images", {"/no/such.png", picture("grey.png")}}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*answer)[i]["kind"], "sface");
    EXPECT_EQ((*answer)[i]["faces"], json::array());
    EXPECT_FALSE((*answer)[i]["error"].get<std::string>().empty()) << "without face models every picture says so";
  }
  EXPECT_EQ((*answer)[0]["image"], "/no/such.png");
}

TEST_F(InProcess, FacesFromInstalledFaceModelsCarryTheirBoxPrintAndClearFlag) {
  // The generated detector finds blue squares; the print model echoes its crop.
  fs::copy_file(dir_ / "faces/blue/face-find.onnx", models() / "face-find.onnx");
  fs::copy_file(dir_ / "faces/echo/face-print.onnx", models() / "face-print.onnx");
  // The square covers x from 256 to 319 and y from 320 to 383 of 640, so its centre is at 288/640
  // = 0.45 and 352/640 = 0.55. The bounds below allow 0.1 to either side of that.
  ASSERT_TRUE(test::write_picture(home_.path() / "blue.png", 640, 640, [](int x, int y) {
    return x >= 256 && x < 320 && y >= 320 && y < 384 ? test::Rgb{0, 0, 200} : test::Rgb{0, 0, 0};
  }));
  auto answer = host_.call("vision_faces", {{"images", {picture("blue.png"), picture("grey.png")}}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 2u);
  const json& found = (*answer)[0];
  EXPECT_TRUE(!found.contains("error") || found["error"].is_null()) << found["error"];
  // Only presence is required, not a count, so the detector may report the square more than once
  // as long as each box is centred near it.
  ASSERT_FALSE(found["faces"].empty());
  for (const json& f : found["faces"]) {
    // Boxes are fractions of the picture: each centre lies on the blue square.
    const double cx = f["x"].get<double>() + f["w"].get<double>() / 2, cy = f["y"].get<double>() + f["h"].get<double>() / 2;
    EXPECT_GE(cx, 0.35);
    EXPECT_LE(cx, 0.55);
    EXPECT_GE(cy, 0.45);
    EXPECT_LE(cy, 0.65);
    EXPECT_FALSE(f["print"].empty());
    EXPECT_TRUE(f["clear"].is_boolean());
  }
  EXPECT_EQ((*answer)[1]["faces"], json::array()) << "no blue, no face";
}

}  // namespace
}  // namespace mk
