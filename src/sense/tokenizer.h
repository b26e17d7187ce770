#pragma once
// A text tokenizer read from the published tokenizer.json format: added tokens, normalizers,
// pre-tokenizers, a BPE model, post-processors, truncation and padding. A component this reader
// doesn't know fails the load naming it, so a model is never fed ids it wasn't trained on.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mk::sense {

class Tokenizer {
 public:
  // Failures are the reason alone ("the pre-tokenizer Metaspace isn't supported").
  static Result<Tokenizer> from_file(const std::filesystem::path& path);
  static Result<Tokenizer> from_json(std::string_view json);

  // The ids of `text`, with the post-processor's special tokens when `add_special`, then the
  // file's truncation and padding. Safe for concurrent use by multiple threads.
  Result<std::vector<std::uint32_t>> encode(std::string_view text, bool add_special = true) const;
  std::optional<std::uint32_t> token_to_id(std::string_view token) const;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
};

}  // namespace mk::sense
