// The tokenizer reader's fuzz entry over its corpus and deterministic mutations of it (see
// fuzz/fuzz_replay.h), so the suite catches a crash or hang on a damaged tokenizer file.
#include <gtest/gtest.h>

#include "fuzz/fuzz_replay.h"

namespace mk {
int fuzz_tokenizer(const std::uint8_t* data, std::size_t size);
namespace {

TEST(TokenizerFuzzCorpus, DamagedTokenizerFilesFailCleanly) {
  test::run_mutations(test::fuzz_corpus("tokenizer"), fuzz_tokenizer, 1500);
}

}  // namespace
}  // namespace mk
