// The ASC MHL readers' fuzz entry over its corpus and mutations of it: no record names a file
// outside its list's folder, and every record can be answered as JSON.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_replay.h"
#include "history/mhl_records.h"
#include "offload/mhl/mhl_xml.h"
#include "support/temp_dir.h"

namespace mk {
int fuzz_ascmhl(const std::uint8_t* data, std::size_t size);
namespace {

TEST(AscMhlFuzzCorpus, HashListAndChainReadsSurviveMutations) {
  test::run_mutations(test::fuzz_corpus("ascmhl"), fuzz_ascmhl, 2000);
}

// The corpus reaches the records and the chain, not only the refusals: each list gives the
// entries that stay below its folder, and the chain reads whole.
TEST(AscMhlFuzzCorpus, TheCorpusListsGiveTheirRecordsBelowTheRoot) {
  const std::string dir = std::string(MAVIKORD_SOURCE_DIR) + "/tests/fuzz/corpus/ascmhl/";
  struct Case {
    const char* file;
    std::vector<std::string> rels;
  };
  for (const Case& c : std::vector<Case>{
           {"v2_manifest.mhl", {"DCIM/a.mov", "DCIM/b.mov"}},
           {"v2_references.mhl", {"DCIM/b.mov", "a/b/c/d.wav", "caf\xc3\xa9 \xe6\x97\xa5.mov"}},
           {"v1_list.mhl", {"take.wav", "Sub/take2.wav"}},
       }) {
    std::vector<std::string> rels;
    for (const MhlRecord& r : read_mhl_text(test::read_file(dir + c.file), "/nowhere/A001", "/nowhere/l.mhl"))
      rels.push_back(r.path().substr(std::string("/nowhere/A001/").size()));
    EXPECT_EQ(rels, c.rels) << c.file;
  }
  auto chain = parse_chain(test::read_file(dir + "chain.xml"));
  ASSERT_TRUE(chain.has_value()) << chain.error();
  EXPECT_EQ(highest_sequence(*chain), 2u);
}

}  // namespace
}  // namespace mk
