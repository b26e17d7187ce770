// The ASC MHL readers' fuzz entry over its corpus and mutations of it: no record names a file
// outside its list's folder, and every record can be answered as JSON.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "fuzz/fuzz_replay.h"
#include "history/mhl_records.h"
#include "offload/mhl/mhl_xml.h"
#include "support/temp_dir.h"

namespace mk {
int fuzz_ascmhl(const std::uint8_t* data, std::size_t size);
namespace {

namespace fs = std::filesystem;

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

// A list reads the same whatever the size of the pieces it is read in: every corpus list and
// mutations of it, and lists that keep a block or what they are open past the scan's 512 KiB.
TEST(AscMhlFuzzCorpus, AListReadsTheSameInPiecesOfAnySize) {
  test::TempDir dir;
  const std::string root = (dir.path() / "A001").string();
  const std::string filler(600 * 1024, 'x');
  std::vector<std::string> lists = test::fuzz_corpus("ascmhl");
  // A block that doesn't close for 600 KiB.
  lists.push_back("<hashlist version=\"2.0\"><hashes><hash><path>long.mov</path><xxh64>01</xxh64><note>" + filler +
                  "</note></hash><hash><path>next.mov</path><md5>02</md5></hash></hashes></hashlist>");
  // A start tag holding "</hash>" just before the first 512 KiB end.
  const std::string head = "<hashlist version=\"2.0\"><hashes><hash><path>first.mov</path><xxh64>03</xxh64></hash>";
  const std::string odd = "<hash><path size=\"</hash>";
  lists.push_back(head + std::string(512 * 1024 - 3 - head.size() - odd.size(), 'x') + odd +
                  "\">odd.mov</path><md5>04</md5></hash><hash><path>after.mov</path><md5>05</md5></hash></hashes></hashlist>");
  // The v2 namespace only after 600 KiB, and the tool's element open across the first 512 KiB.
  lists.push_back("<hashlist><hashes><hash><path>a.mov</path><md5>06</md5></hash><hash><file>b.mov</file><md5>07</md5>"
                  "</hash></hashes><creatorinfo><tool version=\"1.2\">Late<hash></hash>" + filler +
                  "</tool></creatorinfo><!-- urn:ASC:MHL:v2.0 --></hashlist>");
  std::mt19937 rng(99);
  for (std::size_t n = lists.size(), k = 0; k < n; ++k)
    for (int round = 0; round < 40 && lists[k].size() < 100000; ++round) {
      std::string m = lists[k];
      for (int flips = 0; flips < 3; ++flips) {
        const std::size_t at = rng() % m.size();
        const std::string_view pieces[] = {"</hash>", "<hash>", "<", ">", "\"", "urn:ASC:MHL:v2", "<hashlist version=\"2\">"};
        m.insert(at, pieces[rng() % std::size(pieces)]);
      }
      lists.push_back(std::move(m));
    }
  const auto answered = [](const std::vector<MhlRecord>& records) {
    nlohmann::ordered_json j = nlohmann::ordered_json::array();
    for (const MhlRecord& r : records) j.push_back(r);
    return j.dump();
  };
  for (std::size_t k = 0; k < lists.size(); ++k) {
    const fs::path file = dir.path() / "list.mhl";
    test::write_file(file, lists[k]);
    const MhlCandidate c{file, root};
    const std::string whole = answered(read_mhl_list(c, lists[k].size() + 1));
    if (is_valid_utf8(lists[k])) {
      // Compared, not shown: the long lists' answers run to megabytes.
      EXPECT_TRUE(whole == answered(read_mhl_text(lists[k], root, file.string()))) << "list " << k << " read whole";
    }
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{512 * 1024}})
      EXPECT_TRUE(answered(read_mhl_list(c, piece)) == whole) << "list " << k << " in pieces of " << piece;
  }
  // And what the lists made here hold, read whole: the late namespace makes the last a v2 list.
  const std::size_t made = test::fuzz_corpus("ascmhl").size();
  const auto paths = [&](std::size_t k) {
    std::vector<std::string> out;
    for (const MhlRecord& r : read_mhl_text(lists[k], root, "/l.mhl")) out.push_back(r.path().substr(root.size() + 1));
    return out;
  };
  EXPECT_EQ(paths(made), (std::vector<std::string>{"long.mov", "next.mov"}));
  EXPECT_EQ(paths(made + 1), (std::vector<std::string>{"first.mov", "\">odd.mov", "after.mov"}));
  EXPECT_EQ(paths(made + 2), std::vector<std::string>{"a.mov"});
  const auto late = read_mhl_text(lists[made + 2], root, "/l.mhl");
  ASSERT_EQ(late.size(), 1u);
  EXPECT_TRUE(late[0].tool().starts_with("Late") && late[0].tool().ends_with(" 1.2")) << late[0].tool().substr(0, 20);
}

}  // namespace
}  // namespace mk
