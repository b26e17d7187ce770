#pragma once
// The picture and text models: which pairs the program knows, how each input is prepared and
// each output read, and the engine that holds one loaded pair.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sense/runtime.h"
#include "sense/tokenizer.h"
#include "tools/pictures.h"

namespace mk::sense {

struct ModelSpec {
  std::string_view id;
  std::string_view label;
  std::string_view folder;  // under the models folder; empty for the folder itself
  std::string_view picture_model;
  std::string_view text_model;
  std::string_view tokenizer;
  std::string_view picture_output;
  std::string_view text_output;
  std::uint32_t width;
  std::uint32_t context;
  std::uint32_t input_size;
  std::array<float, 3> mean;
  std::array<float, 3> std;
  float scale;
  float margin;
  bool squash;
  bool pad;
  bool lower_case;
};

// "siglip2-b16", then "clip-b32".
const std::array<ModelSpec, 2>& model_specs();

// The folder holding the spec's three files when all are existing files there, else none.
std::optional<std::filesystem::path> model_files_present(const ModelSpec& spec);

// Among the installed specs: the one of `id`, else "clip-b32", else the first; none without any.
const ModelSpec* find_model_spec(std::string_view id);

// Divides by the Euclidean length, taken as 1e-9 when smaller.
void normalise(std::vector<float>& v);
// The element-wise sum (as long as the first vector) made unit length; none for no vectors.
std::optional<std::vector<float>> sum_normalise(const std::vector<std::vector<float>>& vectors);

// The picture model's input for one picture, and where it came from.
struct PictureTensor {
  std::vector<float> values;  // 3 x S x S, red plane, then green, then blue
  std::uint32_t resized_width = 0;
  std::uint32_t resized_height = 0;
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
};
Result<PictureTensor> picture_tensor(const ModelSpec& spec, const RgbPicture& picture);

// The ids the text model is given for a trimmed text.
Result<std::vector<std::int64_t>> text_ids(const ModelSpec& spec, const Tokenizer& tokenizer, std::string_view key);

// One loaded model pair. Each session runs under its own lock; the text cache has its own, taken
// after the text session's and never before it. Safe for concurrent use by multiple threads.
struct PictureEngine {
  const ModelSpec* spec = nullptr;
  std::optional<OnnxSession> picture;  // absent for a text-only engine
  std::mutex picture_lock;
  OnnxSession text;
  std::mutex text_lock;
  Tokenizer tokenizer;
  std::vector<float> baseline;
  std::map<std::string, std::vector<float>, std::less<>> text_cache;
  std::mutex cache_lock;
  std::atomic<std::uint64_t> text_runs{0};

  PictureEngine(const ModelSpec* s, std::optional<OnnxSession> p, OnnxSession t, Tokenizer tok)
      : spec(s), picture(std::move(p)), text(std::move(t)), tokenizer(std::move(tok)) {}
};

Result<std::shared_ptr<PictureEngine>> load_picture_engine(std::string_view id, unsigned picture_threads);

Result<std::vector<float>> embed_text(PictureEngine& engine, std::string_view text);
// Blank texts are skipped; the first failure ends the call.
Result<std::vector<std::vector<float>>> embed_texts(PictureEngine& engine, const std::vector<std::string>& texts);
Result<std::vector<float>> embed_picture(PictureEngine& engine, const RgbPicture& picture);

struct ConceptVector {
  std::vector<float> vector;
  float bias = 0;
};
Result<ConceptVector> concept_vector(PictureEngine& engine, const std::vector<std::string>& prompts);

// A frame's technical score, 0 to 100: sharpness and exposure on at most 512 pixels a side.
std::uint8_t picture_quality(const RgbPicture& picture);

}  // namespace mk::sense
