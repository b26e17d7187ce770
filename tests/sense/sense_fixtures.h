#pragma once
// The generated models and tokenizers the on-device AI tests run, the runtime library from the
// npm stand-in, and the reference tokenizer's ids.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mk::test {

// The folder make_models.py wrote (made on first use, shared by every test process of a build);
// empty when the generator can't run, with the reason in `why`.
std::filesystem::path sense_models(std::string* why = nullptr);

// MAVIKORD_BINARY_DIR/`name`, made once by `argv` followed by the folder to write (within
// `limit` seconds) and shared by every test process of a build; empty when it can't be made,
// with `failed` and the reason in `why`.
std::filesystem::path made_once(const std::string& name, const std::vector<std::string>& argv, int limit,
                                const std::string& failed, std::string* why);

// The runtime library the tests load; empty when setup.sh hasn't installed it.
std::filesystem::path ort_library();

// The reference tokenizer's ids for each text; empty with `why` set when node or the package is
// missing.
std::vector<std::vector<std::uint32_t>> oracle_ids(const std::filesystem::path& tokenizer,
                                                   const std::vector<std::string>& texts, std::string* why);

}  // namespace mk::test

#define SKIP_WITHOUT_MODELS(dir)                                         \
  std::string dir##_why;                                                 \
  const std::filesystem::path dir = ::mk::test::sense_models(&dir##_why); \
  if (dir.empty()) GTEST_SKIP() << dir##_why;                            \
  if (::mk::test::ort_library().empty()) GTEST_SKIP() << "run scripts/setup.sh: the ONNX Runtime stand-in is missing"
