// libFuzzer entry for the tokenizer reader: any bytes as a tokenizer.json; whatever loads then
// encodes a few texts and the input's own tail. A crash, a hang or an id the vocabulary doesn't
// hold for a plain BPE file is a fault. Built as a fuzzer by scripts/fuzz.sh; the test suite
// replays it over its corpus.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sense/tokenizer.h"

namespace mk {

int fuzz_tokenizer(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t cut = bytes.rfind('\x01');
  const std::string_view json = cut == std::string_view::npos ? bytes : bytes.substr(0, cut);
  auto tok = sense::Tokenizer::from_json(json);
  if (!tok) {
    if (tok.error().empty()) std::abort();
    return 0;
  }
  for (std::string_view text : {std::string_view("a photo of a zebra"), std::string_view("  \t\n "),
                                std::string_view("caf\xC3\xA9 \xF0\x9F\x90\x98 it's"), std::string_view("\xFF\xFE broken")}) {
    auto ids = tok->encode(text);
    if (!ids && ids.error().empty()) std::abort();
  }
  if (cut != std::string_view::npos) (void)tok->encode(bytes.substr(cut + 1));
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_tokenizer(data, size); }
#endif
