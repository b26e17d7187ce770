/*
 * Turns pictures and texts into unit-length vectors with a pair of ONNX models, builds concept
 * vectors from prompts and scores picture quality. load_picture_engine picks an installed model,
 * opens its sessions and tokenizer, then embeds a few neutral phrases as the baseline that
 * concept_vector later subtracts. Pictures go through picture_tensor and texts through text_ids
 * before a model run. The engine is shared: one lock serialises each model's runs and a third
 * guards the text cache.
 */
#include "sense/vision.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "common/text.h"

namespace mk::sense {

namespace fs = std::filesystem;

const std::array<ModelSpec, 2>& model_specs() {
  // Static storage keeps the entries' addresses valid, as find_model_spec returns pointers to them
  // and the engine holds one. The order counts too, because the first installed entry is the last
  // fallback.
  static const std::array<ModelSpec, 2> specs{{
      {"siglip2-b16", "SigLIP 2 (Google, Apache 2.0)", "siglip2-b16", "vision.onnx", "text.onnx", "tokenizer.json",
       "pooler_output", "pooler_output", 768, 64, 224, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 130.0f, 0.004f, true,
       true, true},
      {"clip-b32", "CLIP ViT-B/32 (OpenAI, MIT)", "", "clip-vision.onnx", "clip-text.onnx", "clip-tokenizer.json",
       "image_embeds", "text_embeds", 512, 77, 224, {0.48145466f, 0.4578275f, 0.40821073f},
       {0.26862954f, 0.26130258f, 0.27577711f}, 130.0f, 0.015f, false, false, false},
  }};
  return specs;
}

namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  // The error code overload makes an unreadable path count as absent instead of throwing. Links
  // are followed, so a link to a file passes.
  const auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

}  // namespace

std::optional<fs::path> model_files_present(const ModelSpec& spec) {
  auto models = models_dir();
  if (!models) return std::nullopt;
  // An empty folder name means the files lie directly in the models directory.
  fs::path folder = spec.folder.empty() ? *models : *models / spec.folder;
  for (auto file : {spec.picture_model, spec.text_model, spec.tokenizer})
    if (!is_file(folder / file)) return std::nullopt;
  return folder;
}

// Considers only models with all three files present: first the asked id, then clip-b32, then the
// first in the table. The result may therefore be another model than the one asked for, so callers
// should read the id from the returned spec. Null means none is complete.
const ModelSpec* find_model_spec(std::string_view id) {
  std::vector<const ModelSpec*> kept;
  for (const auto& s : model_specs())
    if (model_files_present(s)) kept.push_back(&s);
  for (auto* s : kept)
    if (s->id == id) return s;
  for (auto* s : kept)
    if (s->id == "clip-b32") return s;
  return kept.empty() ? nullptr : kept.front();
}

void normalise(std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  // The floor keeps an all-zero vector at zero instead of dividing by zero. For {3, 4} the length
  // is 5 and the result {0.6, 0.8}.
  const float length = std::max(static_cast<float>(std::sqrt(sum)), 1e-9f);
  for (float& x : v) x /= length;
}

// Gives the direction of the mean; dividing by the count first would change nothing after
// normalising. The first vector sets the size: longer ones are cut and shorter ones add nothing to
// the tail.
std::optional<std::vector<float>> sum_normalise(const std::vector<std::vector<float>>& vectors) {
  if (vectors.empty()) return std::nullopt;
  std::vector<float> sum(vectors.front().size(), 0.0f);
  for (const auto& v : vectors)
    for (size_t i = 0; i < std::min(v.size(), sum.size()); ++i) sum[i] += v[i];
  normalise(sum);
  return sum;
}

namespace {

std::uint32_t saturating_round(float v) {
  const float r = std::round(v);
  // Catches NaN as well as zero and negatives.
  if (!(r > 0)) return 0;
  // The largest 32-bit value rounds up to 2^32 as a float, so this comparison must include
  // equality to keep the cast below in range.
  if (r >= static_cast<float>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

}  // namespace

Result<PictureTensor> picture_tensor(const ModelSpec& spec, const RgbPicture& picture) {
  if (picture.width == 0 || picture.height == 0) return fail("an empty picture");
  const std::uint32_t s = spec.input_size;
  PictureTensor t;
  if (spec.squash) {
    t.resized_width = s;
    t.resized_height = s;
  } else {
    // Scales the shorter side to the input size and crops the middle of the longer one. A 640 by
    // 480 picture at 224 becomes 299 by 224 with x0 = 37 and y0 = 0. The lower bound of s keeps
    // the crop inside the picture if rounding falls short.
    const float f = static_cast<float>(s) / static_cast<float>(std::min(picture.width, picture.height));
    t.resized_width = std::max(saturating_round(static_cast<float>(picture.width) * f), s);
    t.resized_height = std::max(saturating_round(static_cast<float>(picture.height) * f), s);
    t.x0 = (t.resized_width - s) / 2;
    t.y0 = (t.resized_height - s) / 2;
  }
  MK_ASSIGN(sized, resize_linear(picture, t.resized_width, t.resized_height));
  const size_t plane = static_cast<size_t>(s) * s;
  t.values.resize(3 * plane);
  // The pixels interleave their three channels, but the tensor wants one full plane per channel,
  // so each pass starts at byte c and steps by 3. With mean and deviation 0.5, byte 0 becomes -1
  // and 255 becomes 1.
  for (int c = 0; c < 3; ++c) {
    const float mean = spec.mean[c];
    const float dev = spec.std[c];
    float* out = t.values.data() + c * plane;
    for (std::uint32_t y = 0; y < s; ++y) {
      const std::uint8_t* row = sized.pixels.data() + (static_cast<size_t>(t.y0 + y) * sized.width + t.x0) * 3 + c;
      for (std::uint32_t x = 0; x < s; ++x) out[static_cast<size_t>(y) * s + x] = (row[x * 3] / 255.0f - mean) / dev;
    }
  }
  return t;
}

Result<std::vector<std::int64_t>> text_ids(const ModelSpec& spec, const Tokenizer& tokenizer, std::string_view key) {
  const std::string text = spec.lower_case ? full_lower_utf8(key) : std::string(key);
  MK_ASSIGN(raw, tokenizer.encode(text, true));
  std::vector<std::int64_t> ids(raw.begin(), raw.end());
  const size_t context = spec.context;
  if (spec.pad) {
    const std::int64_t pad = tokenizer.token_to_id("<pad>").value_or(0);
    while (ids.size() > 1 && ids.back() == pad) ids.pop_back();
    if (ids.size() > context) ids.resize(context);
    // Every padded text ends up exactly `context` ids long: with 64, ten ids gain 54 pads. A
    // vocabulary without a pad token falls back to id 0.
    ids.resize(context, pad);
  } else if (ids.size() > context && context > 0) {
    // The text model pools at its end-of-text token, so a long text keeps that last id in the
    // final place instead of ending on a word.
    const std::int64_t last = ids.back();
    // With 80 ids and a context of 77, the first 76 stay and the 80th takes the last place.
    ids.resize(context);
    ids.back() = last;
  }
  return ids;
}

Result<std::vector<float>> embed_text(PictureEngine& engine, std::string_view text) {
  // Trimming first lets " cat " and "cat" share a cache entry. Case still separates entries,
  // because lowering happens later in text_ids.
  const std::string key(trim_unicode_white_space(text));
  {
    // Held for the lookup alone, so cached texts don't wait for a running model. Two threads that
    // miss the same text both run it, and the later one overwrites the entry.
    std::lock_guard lock(engine.cache_lock);
    if (auto it = engine.text_cache.find(key); it != engine.text_cache.end()) return it->second;
  }
  MK_ASSIGN(ids, text_ids(*engine.spec, engine.tokenizer, key));
  std::lock_guard session_lock(engine.text_lock);
  MK_ASSIGN(input, make_tensor(ids.data(), ids.size(), {1, static_cast<std::int64_t>(ids.size())}));
  const std::string output(engine.spec->text_output);
  // Counts attempts, failed ones included, but not cache hits.
  engine.text_runs.fetch_add(1, std::memory_order_relaxed);
  auto out = engine.text.run("input_ids", input.get(), output);
  if (!out) return fail("the text model failed: " + out.error());
  MK_ASSIGN(vector, output_floats(out->get(), output));
  normalise(vector);
  // Taken while text_lock is still held, so no code may take text_lock while holding cache_lock,
  // or the two could deadlock.
  std::lock_guard cache(engine.cache_lock);
  engine.text_cache[key] = vector;
  return vector;
}

Result<std::vector<std::vector<float>>> embed_texts(PictureEngine& engine, const std::vector<std::string>& texts) {
  std::vector<std::vector<float>> out;
  for (const auto& t : texts) {
    // Blank texts are skipped, so results can be fewer than the inputs and their positions needn't
    // match.
    if (trim_unicode_white_space(t).empty()) continue;
    MK_ASSIGN(v, embed_text(engine, t));
    out.push_back(std::move(v));
  }
  return out;
}

Result<std::vector<float>> embed_picture(PictureEngine& engine, const RgbPicture& picture) {
  if (picture.width == 0 || picture.height == 0) return fail("an empty picture");
  // An engine may hold no picture session and still embed texts.
  if (!engine.picture) return fail("the picture model failed: this engine has no picture model");
  auto tensor = picture_tensor(*engine.spec, picture);
  // An empty picture was refused above, so any failure here is one of reading it.
  if (!tensor) return fail("couldn't read the picture: " + tensor.error().words());
  const std::int64_t s = engine.spec->input_size;
  // Locked only after the tensor is built, so threads can prepare pictures in parallel and queue
  // just for the model.
  std::lock_guard lock(engine.picture_lock);
  MK_ASSIGN(input, make_tensor(tensor->values.data(), tensor->values.size(), {1, 3, s, s}));
  const std::string output(engine.spec->picture_output);
  auto out = engine.picture->run("pixel_values", input.get(), output);
  if (!out) return fail("the picture model failed: " + out.error());
  MK_ASSIGN(vector, output_floats(out->get(), output));
  normalise(vector);
  return vector;
}

Result<std::shared_ptr<PictureEngine>> load_picture_engine(std::string_view id, unsigned picture_threads) {
  const ModelSpec* spec = find_model_spec(id);
  if (!spec) {
    if (models_dir()) return fail("No picture model is installed");
    return fail("The on-device picture model isn't installed");
  }
  // Looks again for the folder path, and also covers files removed since the model was chosen.
  auto folder = model_files_present(*spec);
  if (!folder) return fail(fmt::format("The picture model {} isn't installed", spec->label));
  MK_ASSIGN(picture, open_onnx_session(*folder / spec->picture_model, picture_threads));
  MK_ASSIGN(text, open_onnx_session(*folder / spec->text_model, 1));
  auto tokenizer = Tokenizer::from_file(*folder / spec->tokenizer);
  if (!tokenizer) return fail("Couldn't read the tokenizer: " + tokenizer.error());
  auto engine = std::make_shared<PictureEngine>(spec, std::move(picture), std::move(text), std::move(*tokenizer));
  // This already runs the text model, so a model that can't embed text fails the load and not a
  // later call.
  MK_ASSIGN(base, embed_texts(*engine, {"a photo", "a picture", "an image"}));
  engine->baseline = sum_normalise(base).value_or(std::vector<float>{});
  return engine;
}

// For a picture vector p, its dot product with this vector plus the bias equals scale × (p·v −
// p·baseline − margin). It is positive only when p is closer to the prompts than to the baseline
// by more than the margin. With scale 130 and margin 0.004, a lead of 0.01 gives 0.78.
Result<ConceptVector> concept_vector(PictureEngine& engine, const std::vector<std::string>& prompts) {
  MK_ASSIGN(vectors, embed_texts(engine, prompts));
  auto v = sum_normalise(vectors);
  if (!v) return fail("no sentences");
  const float scale = engine.spec->scale;
  const size_t n = std::min(v->size(), engine.baseline.size());
  ConceptVector c;
  c.vector.resize(n);
  for (size_t i = 0; i < n; ++i) c.vector[i] = ((*v)[i] - engine.baseline[i]) * scale;
  c.bias = -(scale * engine.spec->margin);
  return c;
}

std::uint8_t picture_quality(const RgbPicture& picture) {
  if (picture.width < 4 || picture.height < 4) return 0;
  // Brings the longer side down to 512 and never enlarges. A 2048 by 8 picture would become 512 by
  // 2, so the height is raised to 4 to leave inner pixels to measure.
  const float f = std::min(512.0f / static_cast<float>(std::max(picture.width, picture.height)), 1.0f);
  RgbPicture small;
  const RgbPicture* p = &picture;
  if (f < 1.0f) {
    const auto w = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::floor(picture.width * f)), 4);
    const auto h = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::floor(picture.height * f)), 4);
    auto r = resize_linear(picture, w, h);
    if (!r) return 0;
    small = std::move(*r);
    p = &small;
  }
  const size_t w = p->width, h = p->height, n = w * h;
  std::vector<float> grey(n);
  size_t clipped = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::uint8_t* px = p->pixels.data() + i * 3;
    grey[i] = 0.299f * px[0] + 0.587f * px[1] + 0.114f * px[2];
    if (grey[i] < 8.0f || grey[i] > 247.0f) ++clipped;
  }
  double sum = 0, sum2 = 0;
  size_t count = 0;
  // Border pixels are left out because each step reads all four neighbours.
  for (size_t y = 1; y + 1 < h; ++y)
    for (size_t x = 1; x + 1 < w; ++x) {
      const size_t i = y * w + x;
      // Zero on flat areas and large at edges, so its variance over the picture measures
      // sharpness.
      const double l = 4.0 * grey[i] - grey[i - 1] - grey[i + 1] - grey[i - w] - grey[i + w];
      sum += l;
      sum2 += l * l;
      ++count;
    }
  double var = 0;
  if (count > 0) {
    const double mean = sum / count;
    var = sum2 / count - mean * mean;
  }
  // Rounding can leave a flat picture's variance slightly below 0, hence the floor before the
  // logarithm. A variance of about 1999 or more gives full sharpness.
  const double sharpness = std::clamp(std::log(1.0 + std::max(var, 0.0)) / 7.600902459542082, 0.0, 1.0);
  // With 10% of pixels near black or white this is 0.6; from a quarter on it is 0.
  const double exposure = std::clamp(1.0 - 4.0 * static_cast<double>(clipped) / static_cast<double>(n), 0.0, 1.0);
  // Exposure 0.6 and sharpness 0.5 give 53; an evenly mid-grey picture still gets 30 from exposure
  // alone.
  return static_cast<std::uint8_t>(std::lround((0.3 * exposure + 0.7 * sharpness) * 100.0));
}

}  // namespace mk::sense
