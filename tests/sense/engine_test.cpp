// The picture and text engine on generated models: the tensors and ids the models receive, the
// text cache, concurrent use and every failure a caller sees.
#include "sense/vision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "sense_fixtures.h"
#include "support/temp_dir.h"

namespace mk::sense {
namespace {

namespace fs = std::filesystem;

// Tests how pictures and texts become model input and what the engine makes of the output. The
// first tests call the pure functions with pictures made by ramp and flat, using this lookup to
// pick a model's spec; an unknown id aborts, since no test could go on without it. The Engine
// tests then load generated models from a folder named by MAVIKORD_MODELS, some of which return
// their input as the embedding, so a test can see exactly what was sent. The variable must be set
// before an engine is loaded, and it is cleared after each test.
const ModelSpec& spec(std::string_view id) {
  for (const auto& s : model_specs())
    if (s.id == id) return s;
  std::abort();
}

RgbPicture ramp(std::uint32_t w, std::uint32_t h) {
  RgbPicture p{w, h, std::vector<std::uint8_t>(static_cast<size_t>(w) * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // The cast comes before the multiplication so that the offset is worked out in size_t and
      // not in 32 bits.
      auto* px = p.pixels.data() + (static_cast<size_t>(y) * w + x) * 3;
      // Red follows the column and green the row, both starting again at 0 after 255, so a swapped
      // axis or a shifted crop changes the values.
      px[0] = static_cast<std::uint8_t>(x % 256);
      px[1] = static_cast<std::uint8_t>(y % 256);
      px[2] = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
    }
  return p;
}

RgbPicture flat(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return {w, h, std::vector<std::uint8_t>(static_cast<size_t>(w) * h * 3, v)};
}

TEST(PictureTensor, SizesAndCropsFollowTheSpec) {
  struct Case {
    // The expected numbers are the size after scaling (rw, rh) and the crop's top-left corner in
    // that scaled picture (x0, y0).
    std::string_view model;
    std::uint32_t w, h, rw, rh, x0, y0;
  };
  // For clip-b32 the shorter side becomes 224 and the middle is cut out. 640 x 480 gives 640 * 224
  // / 480 = 298.67, rounded to 299, and (299 - 224) / 2 = 37.5 is cut down to 37. For siglip2-b16
  // the picture is stretched to 224 x 224 with no crop.
  for (const Case& c : {Case{"clip-b32", 640, 480, 299, 224, 37, 0}, Case{"siglip2-b16", 640, 480, 224, 224, 0, 0},
                        Case{"clip-b32", 300, 200, 336, 224, 56, 0}, Case{"clip-b32", 448, 224, 448, 224, 112, 0},
                        Case{"clip-b32", 225, 224, 225, 224, 0, 0}, Case{"clip-b32", 200, 1000, 224, 1120, 0, 448}}) {
    auto t = picture_tensor(spec(c.model), ramp(c.w, c.h));
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(std::tuple(t->resized_width, t->resized_height, t->x0, t->y0), std::tuple(c.rw, c.rh, c.x0, c.y0))
        << c.model << " " << c.w << "x" << c.h;
    EXPECT_EQ(t->values.size(), 3u * 224 * 224);
  }
}

TEST(PictureTensor, SameSizeIsCopiedAndLaidOutPlaneByPlane) {
  const ModelSpec& clip = spec("clip-b32");
  // Both widths have the height 224 already, so no scaling blurs the pixels. Width 448 is cropped
  // from column 112 and width 225 from column 0.
  for (std::uint32_t w : {448u, 225u}) {
    const RgbPicture p = ramp(w, 224);
    auto t = picture_tensor(clip, p);
    ASSERT_TRUE(t);
    for (int c = 0; c < 3; ++c)
      for (std::uint32_t y : {0u, 100u, 223u})
        for (std::uint32_t x : {0u, 57u, 223u}) {
          // The picture stores three bytes together for each pixel, while the tensor holds a full
          // 224 x 224 plane per colour. With w 448 and x 57 the source column is 112 + 57 = 169.
          const std::uint8_t v = p.pixels[(static_cast<size_t>(y) * w + t->x0 + x) * 3 + c];
          EXPECT_FLOAT_EQ(t->values[c * 224 * 224 + y * 224 + x], (v / 255.0f - clip.mean[c]) / clip.std[c])
              << w << " c" << c << " " << x << "," << y;
        }
  }
}

TEST(PictureTensor, WhiteAndBlackPerPlane) {
  const ModelSpec& clip = spec("clip-b32");
  auto white = picture_tensor(clip, flat(30, 20, 255));
  auto black = picture_tensor(clip, flat(30, 20, 0));
  ASSERT_TRUE(white && black);
  // These are the first plane's results for the values 1 and 0 as written-out numbers, so a wrong
  // mean or std in the spec shows up, which the formula check below would miss.
  EXPECT_NEAR(white->values[0], 1.9303361f, 1e-6);
  EXPECT_NEAR(black->values[0], -1.7922626f, 1e-6);
  for (int c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(white->values[c * 224 * 224 + 5000], (1.0f - clip.mean[c]) / clip.std[c]);
    EXPECT_FLOAT_EQ(black->values[c * 224 * 224 + 5000], -clip.mean[c] / clip.std[c]);
  }
  // One side of 0 is enough to count as empty.
  EXPECT_EQ(picture_tensor(clip, RgbPicture{0, 10, {}}).error(), "an empty picture");
}

TEST(PictureQuality, FlatBlackAndTinyFrames) {
  // An even mid-grey has no detail and gets 30, while black gets 0. The 3-pixel-wide picture has
  // the same grey but is too narrow to score.
  EXPECT_EQ(picture_quality(flat(800, 600, 128)), 30);
  EXPECT_EQ(picture_quality(flat(800, 600, 0)), 0);
  EXPECT_EQ(picture_quality(flat(3, 100, 128)), 0);
  EXPECT_GT(picture_quality(ramp(1024, 700)), 30);
}

TEST(Vectors, SumNormaliseAndZero) {
  EXPECT_FALSE(sum_normalise({}));
  // The first vector sets the length: shorter ones add to the front and the surplus of longer ones
  // is ignored. The sum is 3, 4, 9, whose squares add up to 106.
  auto v = sum_normalise({{3, 0, 9}, {0, 4}, {0, 0, 0, 7}});
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 3u);
  EXPECT_NEAR((*v)[0], 3 / std::sqrt(106.0), 1e-6);
  EXPECT_NEAR((*v)[2], 9 / std::sqrt(106.0), 1e-6);
  std::vector<float> zero(4, 0.0f);
  // A zero vector has no direction; it must stay zero rather than become a division by zero.
  normalise(zero);
  EXPECT_EQ(zero, std::vector<float>(4, 0.0f));
}

// Gives each test its own scratch folder plus the shared folder of generated models, and helpers
// that put a models folder together and load it.
class Engine : public ::testing::Test {
 protected:
  // A skip raised here also keeps the test body from running, so the bodies can rely on dir_ and
  // the runtime library.
  void SetUp() override {
    dir_ = test::sense_models(&why_);
    if (dir_.empty()) GTEST_SKIP() << why_;
    if (test::ort_library().empty()) GTEST_SKIP() << "run scripts/setup.sh: the ONNX Runtime stand-in is missing";
    ::setenv("MAVIKORD_ONNXRUNTIME", test::ort_library().c_str(), 1);
    ::unsetenv("ZARIM_ONNXRUNTIME");
  }
  // The environment belongs to the whole process, so a folder left set here would be seen by later
  // tests.
  void TearDown() override { ::unsetenv("MAVIKORD_MODELS"); }

  // A models folder for "clip-b32" from the generated files, any of them replaced.
  fs::path clip_folder(const std::string& vision = "clip/clip-vision.onnx", const std::string& text = "clip/clip-text.onnx",
                       const std::string& tokenizer = "clip/clip-tokenizer.json") {
    // One folder is used for each call within a test, and its files are overwritten. Load an
    // engine before calling this again with other files.
    const fs::path folder = tmp_ / "clip";
    fs::create_directories(folder);
    for (auto [from, to] : {std::pair{vision, "clip-vision.onnx"}, {text, "clip-text.onnx"}, {tokenizer, "clip-tokenizer.json"}})
      fs::copy_file(dir_ / from, folder / to, fs::copy_options::overwrite_existing);
    return folder;
  }
  // Goes through the environment variable as the program does. A failed load is recorded and gives
  // a null pointer, which the caller has to check before use.
  std::shared_ptr<PictureEngine> load(const fs::path& folder, std::string_view id = "clip-b32") {
    ::setenv("MAVIKORD_MODELS", folder.c_str(), 1);
    auto e = load_picture_engine(id, 1);
    EXPECT_TRUE(e) << e.error();
    return e ? *e : nullptr;
  }
  std::uint32_t end_id() {
    return Tokenizer::from_file(dir_ / "clip/clip-tokenizer.json")->token_to_id("<|endoftext|>").value();
  }

  std::string why_;
  fs::path dir_;
  test::TempDir tmp_;
};

TEST_F(Engine, EchoPictureModelSeesTheTensor) {
  auto engine = load(clip_folder());
  ASSERT_TRUE(engine);
  const RgbPicture p = ramp(640, 480);
  // The vision model returns its input tensor, so the embedding must be that tensor after
  // normalising.
  auto v = embed_picture(*engine, p);
  ASSERT_TRUE(v) << v.error();
  auto t = picture_tensor(*engine->spec, p);
  normalise(t->values);
  ASSERT_EQ(v->size(), t->values.size());
  // Steps of 997 check 151 of the 150528 values. The step shares no factor with 224, so the
  // samples spread over rows, columns and planes.
  for (size_t i = 0; i < v->size(); i += 997) EXPECT_FLOAT_EQ((*v)[i], t->values[i]) << i;
  EXPECT_EQ(embed_picture(*engine, RgbPicture{}).error(), "an empty picture");
}

TEST_F(Engine, TextIdsReachTheModelCutPaddedOrAsTheyAre) {
  auto clip = load(clip_folder("clip/clip-vision.onnx", "models/echo-text.onnx"));
  ASSERT_TRUE(clip);
  std::string long_text;
  // A hundred words are more than the 77 ids that the model takes, so the text must be cut.
  for (int i = 0; i < 100; ++i) long_text += "zebra ";
  auto ids = text_ids(*clip->spec, clip->tokenizer, long_text);
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 77u);
  // Cutting must keep the end mark as the last id rather than simply drop the tail.
  EXPECT_EQ(ids->back(), end_id());
  auto seen = embed_text(*clip, long_text);
  ASSERT_TRUE(seen);
  // The text model echoes its ids as numbers, so normalising the ids gives the vector to expect.
  std::vector<float> sent(ids->begin(), ids->end());
  normalise(sent);
  EXPECT_EQ(*seen, sent);
  const auto short_ids = clip->tokenizer.encode("a photo").value();
  // The echo has one value per id, so 4 values prove that a short text is sent without filling it
  // up to 77.
  EXPECT_EQ(embed_text(*clip, "a zebra")->size(), 4u);
  EXPECT_EQ(text_ids(*clip->spec, clip->tokenizer, "a photo")->size(), short_ids.size());

  // The id asked for is not in this folder; the pair that is installed gets loaded instead.
  auto siglip = load(dir_ / "siglip", "clip-b32");
  ASSERT_TRUE(siglip);
  EXPECT_EQ(siglip->spec->id, "siglip2-b16");
  const std::int64_t pad = siglip->tokenizer.token_to_id("<pad>").value();
  auto padded = text_ids(*siglip->spec, siglip->tokenizer, "A Photo");
  ASSERT_TRUE(padded);
  // This model takes a fixed 64 ids, and the places after the text are filled with the pad id.
  ASSERT_EQ(padded->size(), 64u);
  EXPECT_EQ(padded->back(), pad);
  // The ids of the lower-case text stand at the front, which shows that capitals are folded before
  // encoding.
  const auto lower = siglip->tokenizer.encode("a photo").value();
  EXPECT_TRUE(std::equal(lower.begin(), lower.end(), padded->begin()));
  EXPECT_EQ(embed_text(*siglip, "Dog"), embed_text(*siglip, "dog"));
  // The cache is keyed by the text before folding, so the two spellings have an entry each
  // although their vectors are equal.
  EXPECT_EQ(siglip->text_cache.count("Dog") + siglip->text_cache.count("dog"), 2u);
}

TEST_F(Engine, TrimmedTextsShareOneEntryAndOneRun) {
  auto engine = load(clip_folder());
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->text_runs.load(), 3u);  // the baseline's three sentences
  EXPECT_EQ(engine->baseline.size(), 8u);
  // Trimmed, this is one of the three baseline sentences and is already cached. That is why the
  // counts below rise from 3 to just 4, for "zebra".
  auto a = embed_text(*engine, " a photo ");
  auto b = embed_text(*engine, "zebra");
  auto c = embed_text(*engine, "\tzebra\n");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*b, *c);
  EXPECT_EQ(engine->text_runs.load(), 4u);
  EXPECT_EQ(engine->text_cache.size(), 4u);
  // Blank texts are dropped, not embedded, so the result can be shorter than the list passed in.
  EXPECT_EQ(embed_texts(*engine, {"", "  ", "a photo"})->size(), 1u);
  EXPECT_EQ(concept_vector(*engine, {"", "  "}).error(), "no sentences");
  auto one = concept_vector(*engine, {"zebra"});
  ASSERT_TRUE(one);
  // The bias is -(130 * 0.015) = -1.95, and the vector is the text's difference from the baseline
  // times 130.
  EXPECT_FLOAT_EQ(one->bias, -1.95f);
  EXPECT_FLOAT_EQ(one->vector[3], ((*b)[3] - engine->baseline[3]) * 130.0f);
}

TEST_F(Engine, EightThreadsGiveTheOneThreadVectors) {
  const fs::path folder = clip_folder();
  auto reference = load(folder);
  // A second engine with an empty cache of its own; using the reference engine would just read
  // back the cached answers.
  auto shared = load(folder);
  ASSERT_TRUE(reference && shared);
  std::vector<std::string> texts;
  for (int i = 0; i < 24; ++i) texts.push_back("a photo of " + std::to_string(i) + " zebras");
  std::vector<std::vector<float>> expected;
  // Worked out in full before a thread starts, so the threads merely read these vectors.
  for (const auto& t : texts) expected.push_back(embed_text(*reference, t).value());
  const auto pictures = std::vector{ramp(300, 200), ramp(640, 480), flat(50, 50, 200)};
  std::vector<std::vector<float>> expected_pictures;
  for (const auto& p : pictures) expected_pictures.push_back(embed_picture(*reference, p).value());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k)
    threads.emplace_back([&, k] {
      for (size_t i = 0; i < texts.size(); ++i) {
        // Each thread starts 5 texts further on, so the same text is asked for at different
        // moments, sometimes while another thread may be computing it.
        const size_t j = (i + k * 5) % texts.size();
        // A failed call becomes an empty vector, which differs from the expected one and so counts
        // as wrong.
        if (embed_text(*shared, texts[j]).value_or(std::vector<float>{}) != expected[j]) ++wrong;
      }
      const size_t p = k % pictures.size();
      if (embed_picture(*shared, pictures[p]).value_or(std::vector<float>{}) != expected_pictures[p]) ++wrong;
    });
  // The threads use local variables by reference, so they must have ended before the count is read
  // or the function returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Engine, FailuresReadAsTheCallerShowsThem) {
  const fs::path empty = tmp_ / "empty";
  fs::create_directories(empty);
  ::setenv("MAVIKORD_MODELS", empty.c_str(), 1);
  // A folder that exists but is empty has its own sentence, different from the one for a folder
  // that does not exist, checked next.
  EXPECT_EQ(load_picture_engine("clip-b32", 1).error(), "No picture model is installed");
  ::unsetenv("MAVIKORD_MODELS");
  set_models_folder(tmp_ / "nowhere");
  EXPECT_EQ(load_picture_engine("clip-b32", 1).error(), "The on-device picture model isn't installed");

  struct Case {
    std::string vision, text, tokenizer, starts;
  };
  const std::string v = "clip/clip-vision.onnx", t = "clip/clip-text.onnx", k = "clip/clip-tokenizer.json";
  // Written into the generated models folder because clip_folder copies its sources from there.
  test::write_file(dir_ / "models" / "metaspace.json",
                   R"({"model":{"type":"BPE","vocab":{"a":0},"merges":[]},"pre_tokenizer":{"type":"Metaspace"}})");
  // One file is bad per row and the other two are good, so the error can come from that file
  // alone. The bad text outputs are noticed while loading because the baseline sentences are run
  // then.
  for (const Case& c : {
           Case{v, "models/not-a-model.onnx", k, "Couldn't load " + (tmp_ / "clip" / "clip-text.onnx").string() + ": "},
           Case{v, t, "models/metaspace.json", "Couldn't read the tokenizer: the pre-tokenizer Metaspace isn't supported"},
           Case{v, "models/no-output.onnx", k, "the text model failed: the model has no output named text_embeds"},
           Case{v, "models/int-output.onnx", k, "the output text_embeds holds elements of type 7, not 32-bit floats"},
       }) {
    ::setenv("MAVIKORD_MODELS", clip_folder(c.vision, c.text, c.tokenizer).c_str(), 1);
    auto e = load_picture_engine("clip-b32", 1);
    ASSERT_FALSE(e) << c.text << " " << c.tokenizer;
    // Just the beginning is compared, since what follows may be the runtime's own wording.
    EXPECT_TRUE(e.error().starts_with(c.starts)) << e.error();
  }
  // A wrong input name in the picture model does not stop the load, as no picture is run until
  // embed_picture is called.
  auto misnamed = load(clip_folder("models/misnamed-input.onnx"));
  ASSERT_TRUE(misnamed);
  auto run = embed_picture(*misnamed, flat(10, 10, 3));
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().starts_with("the picture model failed: ")) << run.error();
}

TEST_F(Engine, ModelChoiceAmongInstalledPairs) {
  const fs::path both = tmp_ / "both";
  fs::create_directories(both);
  fs::copy(clip_folder(), both);
  fs::copy(dir_ / "siglip", both, fs::copy_options::recursive);
  ::setenv("MAVIKORD_MODELS", both.c_str(), 1);
  // With both pairs installed an unknown id gives clip-b32, and a known id gives its own pair.
  // With one pair installed, that pair is the answer whatever was asked.
  EXPECT_EQ(find_model_spec("no-such-model")->id, "clip-b32");
  EXPECT_EQ(find_model_spec("siglip2-b16")->id, "siglip2-b16");
  ::setenv("MAVIKORD_MODELS", (dir_ / "siglip").c_str(), 1);
  EXPECT_EQ(find_model_spec("clip-b32")->id, "siglip2-b16");
  ::setenv("MAVIKORD_MODELS", (tmp_ / "missing").c_str(), 1);
  // The variable now names a folder that does not exist, and the folder set in code is the answer.
  set_models_folder(both);
  EXPECT_EQ(models_dir(), both);
  // Puts a directory in the place of the tokenizer file, under the same name. The name alone must
  // not be enough for the files to count as present.
  fs::create_directories(both / "clip-tokenizer.json.d");
  fs::remove(both / "clip-tokenizer.json");
  fs::rename(both / "clip-tokenizer.json.d", both / "clip-tokenizer.json");
  EXPECT_FALSE(model_files_present(model_specs()[1]));
  // The folder set in code outlives the test, so it is cleared for the tests that follow.
  set_models_folder(std::nullopt);
}

}  // namespace
}  // namespace mk::sense
