// Every algorithm against the Debian tools that users check copies with, fed in random pieces.
#include <gtest/gtest.h>

#include <random>

#include "offload/c4.h"
#include "offload/hashes.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

// Digests are made by a command-line tool reading a file, by a Hasher fed in pieces, and by
// hash_bytes in one call, and all must agree; fixed values then cover empty input and the shape of
// the texts. One seeded generator supplies both the data and the cuts, so the order of calls
// decides what each case sees. A tool that can't run or fails yields a text in parentheses, which
// equals no hex digest, so the comparison fails and names the tool.
std::string tool_digest(const std::vector<std::string>& argv) {
  ProcessOptions opts;
  opts.time_limit = std::chrono::seconds(20);
  auto r = run_process(argv, opts);
  if (!r || !r->succeeded()) return "(" + argv[0] + " failed)";
  return r->out.substr(0, r->out.find(' '));
}

std::string hash_in_pieces(Algorithm a, const std::string& data, std::mt19937& rng) {
  Hasher h(a);
  std::size_t at = 0;
  while (at < data.size()) {
    // Mostly small odd pieces, now and then a large one, and empty updates in between.
    std::size_t n = std::uniform_int_distribution<std::size_t>(0, rng() % 8 == 0 ? 70000 : 97)(rng);
    // Keeps the last piece inside the data; a draw of 0 leaves `at` where it was and the loop
    // draws again.
    n = std::min(n, data.size() - at);
    h.update(std::string_view(data).substr(at, n));
    at += n;
  }
  // For empty data the loop never runs, so this is the only update.
  h.update({});
  return h.finish();
}

TEST(Hashes, EqualTheDebianToolsOverEveryPaddingBoundary) {
  test::TempDir dir;
  std::mt19937 rng(20250311);
  // MD5 and SHA-1 pad each message with one byte and an 8-byte length to 64-byte blocks: 55 + 1 +
  // 8 = 64 still fits one block, 56 needs a second, and 119 and 120 do the same one block later.
  std::vector<std::size_t> sizes = {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 240, 241, 1024, 1'000'003};
  for (std::size_t size : sizes) {
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    auto path = (dir / ("f" + std::to_string(size))).string();
    test::write_file(path, data);
    const std::vector<std::pair<Algorithm, std::vector<std::string>>> tools = {
        {Algorithm::xxh64, {"xxhsum", "-H1", path}},
        {Algorithm::xxh128, {"xxhsum", "-H2", path}},
        {Algorithm::md5, {"md5sum", path}},
        {Algorithm::sha1, {"sha1sum", path}},
    };
    for (const auto& [algorithm, argv] : tools) {
      const std::string expected = tool_digest(argv);
      EXPECT_EQ(hash_in_pieces(algorithm, data, rng), expected) << argv[0] << " " << argv[1] << " size " << size;
      EXPECT_EQ(hash_bytes(algorithm, data), expected);
    }
  }
}

TEST(Hashes, EmptyStreamsAndLeadingZeros) {
  EXPECT_EQ(Hasher(Algorithm::xxh64).finish(), "ef46db3751d8e999");
  EXPECT_EQ(Hasher(Algorithm::xxh128).finish(), "99aa06d3014798d86001c324468d497f");
  EXPECT_EQ(Hasher(Algorithm::md5).finish(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Hasher(Algorithm::sha1).finish(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // Texts keep their width whatever the value: scan for a small xxh64 value.
  bool found_leading_zero = false;
  // About one digest in sixteen starts with 0, so the scan normally ends early.
  for (int i = 0; i < 100000 && !found_leading_zero; ++i) {
    auto text = hash_bytes(Algorithm::xxh64, std::to_string(i));
    ASSERT_EQ(text.size(), 16u);
    found_leading_zero = text[0] == '0';
  }
  EXPECT_TRUE(found_leading_zero);
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(C4Id, PublishedValueAndShape) {
  // The C4 ID of empty input as the standard's reference implementation gives it.
  EXPECT_EQ(c4_id(""),
            "c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75GEmTc1sFT");
  for (int i = 0; i < 200; ++i) {
    auto id = c4_id(std::string(static_cast<std::size_t>(i), 'x'));
    // The prefix and 88 base-58 digits: 87 digits can't hold every 512-bit value.
    ASSERT_EQ(id.size(), 90u);
    ASSERT_TRUE(id.starts_with("c4"));
    ASSERT_EQ(id.find_first_of("0OIl", 2), std::string::npos);
  }
}

}  // namespace
}  // namespace mk
