// The strict reader's fuzz entry over its corpus and mutations of it: every document reads as
// a tree whose positions nest, or is refused at a place inside the text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/strict_json.h"
#include "fuzz/fuzz_replay.h"
#include "support/temp_dir.h"

namespace mk {
int fuzz_strict_json(const std::uint8_t* data, std::size_t size);
namespace {

TEST(StrictJsonFuzzCorpus, TreesAndRecordReadsSurviveMutations) {
  test::run_mutations(test::fuzz_corpus("strict_json"), fuzz_strict_json, 3000);
}

// The corpus reaches past the syntax into the record rules: most of it parses, and what is
// refused is refused for a reason found at a place.
TEST(StrictJsonFuzzCorpus, TheCorpusParsesExceptWhereItMeansTo) {
  const std::string dir = std::string(MAVIKORD_SOURCE_DIR) + "/tests/fuzz/corpus/strict_json/";
  for (const char* name : {"record.json", "record_array.json", "refusals.json", "journal_line.json", "tagged_start.json",
                           "nested.json", "numbers.json", "lines.json", "list_of_records.json"}) {
    EXPECT_TRUE(strict::parse(test::read_file(dir + name)).has_value()) << name;
  }
  const std::string escapes = test::read_file(dir + "escapes.json");
  auto lone_surrogate = strict::parse(escapes);
  ASSERT_FALSE(lone_surrogate.has_value()) << "a lone surrogate escape is no text";
  EXPECT_LE(lone_surrogate.error().at, escapes.size());
}

}  // namespace
}  // namespace mk
