// The crew readers' fuzz entries over their corpora and mutations of them: a phone's signed
// files and a member's state either read or are refused with their sentences, and what reads
// writes back unchanged.
#include <gtest/gtest.h>

#include <cstdint>

#include "crew/shoot_records.h"
#include "crew/signed_files.h"
#include "fuzz/fuzz_replay.h"
#include "support/temp_dir.h"

namespace mk {
int fuzz_signed_json(const std::uint8_t* data, std::size_t size);
int fuzz_member_state(const std::uint8_t* data, std::size_t size);
namespace {

TEST(CrewFuzzCorpus, SignedFilesSurviveMutations) {
  test::run_mutations(test::fuzz_corpus("signed_json"), fuzz_signed_json, 1500);
}

TEST(CrewFuzzCorpus, MemberStatesSurviveMutations) {
  test::run_mutations(test::fuzz_corpus("member_state"), fuzz_member_state, 3000);
}

// The corpus reaches past the form: its signed files verify, so mutations start from the
// message and the signature, and its states read.
TEST(CrewFuzzCorpus, TheCorpusReadsWhereItMeansTo) {
  const std::string dir = std::string(MAVIKORD_SOURCE_DIR) + "/tests/fuzz/corpus/";
  for (const char* name : {"hello.json", "index.json"})
    EXPECT_TRUE(verify_signed_json(test::read_file(dir + "signed_json/" + name), "AxCWp1u3PeCS9ae+6jyjpBEZw4ie6Ee+siA4jHEK2VVK"))
        << name;
  EXPECT_TRUE(verify_signed_json(test::read_file(dir + "signed_json/bare.json"), "AxCWp1u3PeCS9ae+6jyjpBEZw4ie6Ee+siA4jHEK2VVK")
                  .error()
                  .starts_with("Signed file isn't JSON: "));
  for (const char* name : {"full.json", "repeats.json"})
    EXPECT_TRUE(read_member_state(test::read_file(dir + "member_state/" + name))) << name;
  EXPECT_TRUE(read_shoot_json(test::read_file(dir + "member_state/shoot.json")));
  EXPECT_TRUE(read_device_record(test::read_file(dir + "member_state/device.json")));
}

}  // namespace
}  // namespace mk
