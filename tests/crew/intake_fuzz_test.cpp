// The bundle directory reader and the phone path rule over their corpora and mutations.
#include <gtest/gtest.h>

#include <cstdint>

#include "fuzz/fuzz_replay.h"

namespace mk {
int fuzz_zip_directory(const std::uint8_t* data, std::size_t size);
int fuzz_phone_path(const std::uint8_t* data, std::size_t size);
namespace {

TEST(IntakeFuzzCorpus, ZipDirectoriesSurviveMutations) {
  test::run_mutations(test::fuzz_corpus("zip_directory"), fuzz_zip_directory, 3000);
}

TEST(IntakeFuzzCorpus, PhonePathsSurviveMutations) {
  test::run_mutations(test::fuzz_corpus("phone_path"), fuzz_phone_path, 5000);
}

}  // namespace
}  // namespace mk
