// The bytes of manifests and chains, and the rules that pick names and generations.
#include "offload/mhl/mhl_xml.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <iterator>

#include "offload/io/posix_io.h"
#include "offload/mhl/mhl_write.h"
#include "schema_check.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

// The default `std::nullopt` leaves the `<comment>` element out of the manifest, while an empty
// string is still a comment that is present, so the two are separate cases below.
MhlCreator creator(std::optional<std::string> comment = std::nullopt) {
  return MhlCreator{"host-1", "Mavikord", "0.1.0", "Mavikord Offload", std::move(comment)};
}

// The modification time 1714554307 is 2024-05-01T09:05:07Z, the same moment as the hash date, so
// both dates in an expected manifest read alike. The digest is a fixed text of 16 hex digits, not
// a hash of real bytes.
MhlEntry entry(std::string rel, std::uint64_t size = 3) {
  return MhlEntry{std::move(rel), "0123456789abcdef", "2024-05-01T09:05:07Z", size,
                  UnixTime{1714554307, 0}};
}

// Shared by the exact-text test, the schema test and the set-aside test, where it stands for an
// unlisted manifest that reads well.
std::string one_hash_manifest() {
  return manifest_document(Algorithm::xxh64, {entry("A001/C0001.MOV", 1234)}, creator("day 1"),
                           "2024-05-01T09:05:07Z");
}

// Manifests with awkward names, control characters, bad UTF-8 and no entries, in every
// algorithm.
std::vector<std::string> awkward_manifests() {
  struct Case { std::vector<MhlEntry> entries; std::optional<std::string> comment; };
  // In order: no entries and no comment; XML's special characters, blanks and non-ASCII text with
  // an empty comment; control characters and broken UTF-8 in both names and comment; text that
  // already looks escaped.
  std::vector<Case> cases = {
      {{}, std::nullopt},
      {{entry("a&b<c>d\"e'f.mov"), entry("with blank/Ünïcödé 日本.wav")}, std::string("")},
      {{entry("ctl\x01\x1f\t\r\nname"), entry(std::string("bad\xff\xfe utf8"))}, std::string("x\x02y")},
      {{entry("&lt;already escaped")}, std::nullopt},
  };
  std::vector<std::string> docs;
  for (const auto& c : cases) {
    for (Algorithm a : {Algorithm::xxh64, Algorithm::xxh128, Algorithm::md5, Algorithm::sha1}) {
      docs.push_back(manifest_document(a, c.entries, creator(c.comment), "2024-05-01T09:05:07Z"));
    }
  }
  return docs;
}

// The first block goes through `parse_chain` before the second is added, as it does when a later
// generation extends a chain on disk. If parsing failed, the result would hold the second block
// alone and the comparison with it below would fail.
std::string two_block_chain() {
  ChainBlock first{"1", "0001_A_2024-05-01_090507Z.mhl", "c4abc", {}};
  ChainBlock second{"2", "0002_A&B_2024-05-01_090508Z.mhl", "c4def", {}};
  auto blocks = parse_chain(chain_document({}, first));
  return chain_document(blocks ? *blocks : std::vector<ChainBlock>{}, second);
}

// Written by hand from the schema: a prefixed namespace, other indentation, a comment, and
// attributes on the C4 element.
const std::string kForeignChain =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\r\n"
    "<!-- made elsewhere -->\r\n"
    "<d:ascmhldirectory xmlns:d=\"urn:ASC:MHL:DIRECTORY:v2.0\"><d:hashlist sequencenr=\"7\">"
    "<d:path>0007_Card_2023-01-01_000000Z.mhl</d:path>"
    "<d:c4 action=\"original\" hashdate=\"2023-01-01T00:00:00Z\">c4xyz</d:c4></d:hashlist>"
    "</d:ascmhldirectory>";

// Adds generation 8 to the foreign chain, whose single block is number 7.
std::string merged_foreign_chain() {
  auto blocks = parse_chain(kForeignChain);
  return chain_document(blocks ? *blocks : std::vector<ChainBlock>{}, ChainBlock{"8", "0008_Card_x.mhl", "c4new", {}});
}

// The whole text is compared, so a change of indentation, element order, attribute order or final
// newline fails here.
TEST(MhlXml, ManifestHasTheExactLinesOfOneHash) {
  std::string doc = one_hash_manifest();
  EXPECT_EQ(doc,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
            "  <creatorinfo>\n"
            "    <creationdate>2024-05-01T09:05:07Z</creationdate>\n"
            "    <hostname>host-1</hostname>\n"
            "    <tool version=\"0.1.0\">Mavikord</tool>\n"
            "    <comment>day 1</comment>\n"
            "  </creatorinfo>\n"
            "  <processinfo>\n"
            "    <process>transfer</process>\n"
            "    <ignore>\n"
            "      <pattern>.DS_Store</pattern>\n"
            "      <pattern>ascmhl</pattern>\n"
            "      <pattern>ascmhl/</pattern>\n"
            "      <pattern>Mavikord Offload/</pattern>\n"
            "    </ignore>\n"
            "  </processinfo>\n"
            "  <hashes>\n"
            "    <hash>\n"
            "      <path size=\"1234\" lastmodificationdate=\"2024-05-01T09:05:07Z\">A001/C0001.MOV</path>\n"
            "      <xxh64 action=\"original\" hashdate=\"2024-05-01T09:05:07Z\">0123456789abcdef</xxh64>\n"
            "    </hash>\n"
            "  </hashes>\n"
            "</hashlist>\n");
}

TEST(MhlXml, ManifestWithNoEntriesHasNoHashes) {
  // Four cases times four algorithms gives 16 documents.
  EXPECT_EQ(awkward_manifests().size(), 16u);
  std::string empty = manifest_document(Algorithm::md5, {}, creator(), "2024-05-01T09:05:07Z");
  // With no entries the `<hashes>` element is left out altogether, not written empty.
  EXPECT_EQ(empty.find("<hashes>"), std::string::npos);
  EXPECT_NE(empty.find("<comment>"), 0u);
  EXPECT_EQ(empty.find("<comment>"), std::string::npos);
}

TEST(MhlXml, EscapingRules) {
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  // Input is taken as raw text: an ampersand is escaped even when it begins something that looks
  // like an entity, so a reader gets back the five characters of `&lt;` and not a single `<`.
  EXPECT_EQ(xml_escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(xml_escape("Ü日本"), "Ü日本");
  // Tab, line feed and carriage return are legal in XML but go out as numeric references, because
  // a parser turns a literal carriage return into a line feed and turns literal tabs and line
  // breaks in attributes into blanks.
  EXPECT_EQ(xml_escape("a\tb\nc\rd"), "a&#9;b&#10;c&#13;d");
  EXPECT_EQ(xml_escape(std::string("a\x01z")), "a\xEF\xBF\xBDz");
  // C3 opens a two-byte sequence, but z can't continue it. The lone byte becomes one U+FFFD (bytes
  // EF BF BD) and the z after it survives.
  EXPECT_EQ(xml_escape(std::string("a\xC3z")), "a\xEF\xBF\xBDz");
  // These three bytes are well-formed UTF-8, yet XML 1.0 excludes the character, so checking the
  // encoding alone isn't enough.
  EXPECT_EQ(xml_escape("\xEF\xBF\xBF"), "\xEF\xBF\xBD");  // U+FFFF
}

// Which names a hash list can carry as they are: every one a reader gets back unchanged, and
// none it would get back as another name.
TEST(MhlXml, HashListsNameOnlyWhatXmlCarries) {
  struct Case {
    // Empty when the name can be carried; otherwise the exact words of the refusal.
    std::string rel;
    std::optional<std::string> why;
  };
  // Tab, carriage return and line feed pass because they can be written as references. The other
  // control characters here have no legal form in XML 1.0, not even as a reference, and U+FFFE is
  // refused although its UTF-8 is sound.
  const Case cases[] = {
      {"DCIM/Ü日本 A&B <1>.JPG", std::nullopt},
      {"DCIM/tab\tcr\rlf\n.JPG", std::nullopt},
      {std::string(255, 'x'), std::nullopt},
      {"DCIM/ctl\x01.JPG", "its name holds the character U+0001, which XML 1.0 can't carry"},
      {"DCIM/esc\x1b.JPG", "its name holds the character U+001B, which XML 1.0 can't carry"},
      {"DCIM/\xEF\xBF\xBE.JPG", "its name holds the character U+FFFE, which XML 1.0 can't carry"},
      {"DCIM/bad\xff\xfe.JPG", "its name isn't UTF-8, and XML 1.0 can't carry such a name"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hash_list_refusal(c.rel), c.why) << c.rel;
    // A refused name has no faithful form in a manifest, so the check of the written document is
    // for accepted names.
    if (c.why) continue;
    // What it can carry is written as itself, never with a stand-in character.
    const std::string doc =
        manifest_document(Algorithm::xxh64, {MhlEntry{c.rel, "0123456789abcdef", "2024-05-01T09:05:07Z", 1, UnixTime{}}},
                          creator(), "2024-05-01T09:05:07Z");
    EXPECT_EQ(doc.find("\xEF\xBF\xBD"), std::string::npos) << c.rel;
  }
}

TEST(MhlXml, GenerationNumbersFromNames) {
  struct Case { const char* name; std::optional<std::uint32_t> gen; };
  // A generation is a number ended by an underscore, in a name ending in .mhl in either case. A
  // leading plus is accepted, a minus isn't. 4294967295 is the largest 32-bit value; one more
  // gives no number instead of wrapping to 0. A name still carrying the part suffix doesn't count
  // as a manifest.
  for (const Case& c : std::vector<Case>{
           {"0003_A001_2024-05-01_090507Z.mhl", 3}, {"0010_x.MHL", 10}, {"ascmhl_chain.xml", {}},
           {"7.mhl", {}}, {"_5.mhl", {}}, {"+12_y.mhl", 12}, {"+_y.mhl", {}}, {"-3_y.mhl", {}},
           {"4294967295_x.mhl", 4294967295u}, {"4294967296_x.mhl", {}}, {".mhl", {}},
           {"12a_x.mhl", {}}, {"0001_x.mhl.mavikord-part", {}}}) {
    EXPECT_EQ(generation_of_name(c.name), c.gen) << c.name;
  }
}

TEST(MhlXml, FileAndRootNames) {
  // The number is padded to four digits, the T of the time becomes an underscore and the colons
  // go: 09:05:07 turns into 090507.
  EXPECT_EQ(manifest_file_name(3, "A001", "2024-05-01T09:05:07Z"), "0003_A001_2024-05-01_090507Z.mhl");
  // Four digits is a minimum width, so 12345 is written whole.
  EXPECT_EQ(manifest_file_name(12345, "A001", "2024-05-01T09:05:07Z"), "12345_A001_2024-05-01_090507Z.mhl");
  EXPECT_EQ(root_name_of("/media/x/Shoot01"), "Shoot01");
  // Trailing slashes are dropped before the last component is taken.
  EXPECT_EQ(root_name_of("/media/x/Shoot01//"), "Shoot01");
  EXPECT_EQ(root_name_of("/"), "root");
  // A last component of `..` isn't resolved to a folder; like a bare slash, it falls back to the
  // fixed name.
  EXPECT_EQ(root_name_of("/media/.."), "root");
}

TEST(MhlXml, OwnChainBlocksComeBackByteForByte) {
  ChainBlock first{"1", "0001_A_2024-05-01_090507Z.mhl", "c4abc", {}};
  // The ampersand in this name would show up as a difference if a second pass through the parser
  // and writer escaped it twice.
  ChainBlock second{"2", "0002_A&B_2024-05-01_090508Z.mhl", "c4def", {}};
  std::string one = chain_document({}, first);
  EXPECT_EQ(one,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n"
            "  <hashlist sequencenr=\"1\">\n"
            "    <path>0001_A_2024-05-01_090507Z.mhl</path>\n"
            "    <c4>c4abc</c4>\n"
            "  </hashlist>\n"
            "</ascmhldirectory>\n");
  auto blocks = parse_chain(one);
  ASSERT_TRUE(blocks) << blocks.error();
  std::string two = chain_document(*blocks, second);
  auto again = parse_chain(two);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 2u);
  // Splitting the parsed blocks and writing them again must give the same bytes, so a chain
  // doesn't drift as generations are added.
  EXPECT_EQ(chain_document({(*again)[0]}, (*again)[1]), two);
  EXPECT_EQ(highest_sequence(*again), 2u);
  // Ties this text to the helper, so the schema test validates the very bytes checked here.
  EXPECT_EQ(two, two_block_chain());
}

TEST(MhlXml, ForeignChainIsReadThroughItsPrefixesAndKeepsItsGenerations) {
  auto blocks = parse_chain(kForeignChain);
  ASSERT_TRUE(blocks) << blocks.error();
  ASSERT_EQ(blocks->size(), 1u);
  EXPECT_EQ((*blocks)[0].path, "0007_Card_2023-01-01_000000Z.mhl");
  EXPECT_EQ((*blocks)[0].c4, "c4xyz");
  // One block but sequence 7: the number comes from the `sequencenr` attribute, not from counting
  // blocks.
  EXPECT_EQ(highest_sequence(*blocks), 7u);
  std::string merged = merged_foreign_chain();
  // The attributes of the foreign C4 element survive the merge, while its closing tag has lost the
  // `d:` prefix, which the new root element doesn't declare.
  EXPECT_NE(merged.find("hashdate=\"2023-01-01T00:00:00Z\">c4xyz</c4>"), std::string::npos);
}

TEST(MhlXml, UnreadableOrForeignChainsAreRefused) {
  // In order: elements left open, bytes that aren't XML, a wrong root element, the right element
  // names without the namespace, and a block without its C4. The explicit length 9 keeps the
  // leading zero byte, which would otherwise end the string at once.
  for (std::string bad : {std::string("<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\"><hashlist>"),
                          std::string("\x00\x01garbage", 9),
                          std::string("<other xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\"/>"),
                          std::string("<ascmhldirectory><hashlist><path>x</path><c4>y</c4></hashlist></ascmhldirectory>"),
                          std::string("<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\"><hashlist sequencenr=\"1\"><path>x</path></hashlist></ascmhldirectory>")}) {
    EXPECT_FALSE(parse_chain(bad)) << bad;
  }
  // A chain file of nothing but white space is a chain with no blocks, not an error.
  auto blank = parse_chain(" \n");
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());
}

// Every document above, against the official schemas.
// A writer that died mid-write leaves its half-written manifest or chain under the lock's
// folder; the next generation clears them and still continues the chain.
TEST(MhlWrite, LeftoversOfADeadWriterAreClearedUnderTheLock) {
  test::TempDir dest;
  const Algorithm a = Algorithm::xxh64;
  // Generation 1 has to succeed first, so that there is a real chain for the next one to continue.
  ASSERT_TRUE(write_ascmhl(posix_io(), dest.str(), a, {entry("A.MOV")}, creator(), UnixTime{1714554307, 0}));
  std::filesystem::path folder = dest / "ascmhl";
  test::write_file(folder / "0002_x_2024-05-01_090508Z.mhl.mavikord-part", "<hal");
  test::write_file(folder / "ascmhl_chain.xml.mavikord-part", "<ascmhldirectory");
  auto second = write_ascmhl(posix_io(), dest.str(), a, {entry("B.MOV")}, creator(), UnixTime{1714554400, 0});
  ASSERT_TRUE(second) << second.error();
  for (const auto& e : std::filesystem::directory_iterator(folder))
    EXPECT_FALSE(e.path().string().ends_with(".mavikord-part")) << e.path();
  auto chain = parse_chain(test::read_file(folder / "ascmhl_chain.xml"));
  ASSERT_TRUE(chain) << chain.error();
  // Two blocks: the old one was kept, and the leftover named 0002 wasn't taken for a generation.
  EXPECT_EQ(chain->size(), 2u);
}

// A manifest no chain lists whose bytes never reached the drive (empty, or zeros of its full
// size) makes every reader of the folder fail: the next generation and a check of the folder
// move it aside, say so, and take its number again; a listed manifest and an unlisted one
// that reads stay as they are.
TEST(MhlWrite, AManifestNoChainListsThatDoesntReadIsSetAside) {
  const Algorithm a = Algorithm::xxh64;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {{"empty", ""}, {"zeros of its size", std::string(900, '\0')}, {"cut short", "<?xml vers"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool next : {true, false}) {
      SCOPED_TRACE(next ? "by the next generation" : "by a check of the folder");
      // Each way of settling starts from a fresh folder, since the first would already have moved
      // the broken manifest.
      test::TempDir dest;
      auto first = write_ascmhl(posix_io(), dest.str(), a, {entry("A.MOV")}, creator(), UnixTime{1714554307, 0});
      ASSERT_TRUE(first) << first.error();
      const std::filesystem::path folder = dest / "ascmhl";
      const std::string broken = "0002_x_2024-05-01_090508Z.mhl";
      const std::string reads = "0007_other_2024-05-01_090508Z.mhl";
      test::write_file(folder / broken, c.bytes);
      test::write_file(folder / reads, one_hash_manifest());
      if (next) {
        auto second = write_ascmhl(posix_io(), dest.str(), a, {entry("B.MOV")}, creator(), UnixTime{1714554400, 0});
        ASSERT_TRUE(second) << second.error();
        // The readable but unlisted manifest 0007 still holds its number, so the next one is 0008,
        // although the chain itself lists just generation 1.
        EXPECT_TRUE(second->find("/0008_") != std::string::npos) << *second;
      } else {
        auto state = settle_ascmhl_folder(posix_io(), dest.str());
        ASSERT_TRUE(state) << state.error();
        ASSERT_EQ(state->setAside.size(), 1u);
        EXPECT_EQ(state->setAside[0], broken + " (set aside as " + broken + ".unreadable)");
        EXPECT_FALSE(state->unreadable);
        // A second check reports nothing, because the renamed file no longer ends in .mhl.
        auto again = settle_ascmhl_folder(posix_io(), dest.str());
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->setAside.empty());
      }
      EXPECT_FALSE(std::filesystem::exists(folder / broken));
      // The file is renamed with its bytes intact, not deleted or rewritten.
      EXPECT_EQ(test::read_file(folder / (broken + ".unreadable")), c.bytes);
      EXPECT_TRUE(std::filesystem::exists(*first));
      EXPECT_EQ(test::read_file(folder / reads), one_hash_manifest());
      for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".mhl") {
          EXPECT_TRUE(manifest_reads(test::read_file(e.path()))) << e.path();
        }
    }
  }
  // A chain that can't be read leaves the folder unreadable, and says why.
  test::TempDir dest;
  test::write_file(dest / "ascmhl" / "ascmhl_chain.xml", "<ascmhldirectory");
  auto state = settle_ascmhl_folder(posix_io(), dest.str());
  // The call itself succeeds; the bad chain is reported inside the state, whereas `write_ascmhl`
  // returns an error for a chain it can't read.
  ASSERT_TRUE(state) << state.error();
  ASSERT_TRUE(state->unreadable);
  EXPECT_TRUE(state->unreadable->starts_with("its chain file ascmhl_chain.xml isn't readable XML")) << *state->unreadable;
}

// A chain larger than any real one (another user's sparse file of 1 GiB) is refused by its
// size, with the words for a chain that can't be read, and never read into memory.
TEST(MhlWrite, AChainLargerThanAnyRealOneIsRefusedByItsSize) {
  test::TempDir dest;
  const std::filesystem::path chain = dest / "ascmhl" / "ascmhl_chain.xml";
  std::filesystem::create_directories(chain.parent_path());
  test::write_file(chain, "");
  // Growing the file by its size alone writes no data; 1 << 30 is the 1073741824 bytes named in
  // the error below.
  std::filesystem::resize_file(chain, std::uint64_t{1} << 30);
  struct rusage before {}, after {};
  ::getrusage(RUSAGE_SELF, &before);
  auto w = write_ascmhl(posix_io(), dest.str(), Algorithm::xxh64, {entry("A.MOV")}, creator(), UnixTime{1714554307, 0});
  ::getrusage(RUSAGE_SELF, &after);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "its chain file ascmhl_chain.xml couldn't be read (it holds 1073741824 bytes, more than any "
                       "ASC MHL chain), so it was left as it is");
  // `ru_maxrss` is the peak of the process so far, in kilobytes on Linux. Reading the chain whole
  // would need about 1048576 of them, far above the 65536 allowed here.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes more at the peak";
  EXPECT_EQ(std::filesystem::file_size(chain), std::uint64_t{1} << 30);
  // The one entry is the chain itself, so the refusal came before a manifest or a part file was
  // made.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(chain.parent_path()), {}), 1) << "nothing written";
  auto state = settle_ascmhl_folder(posix_io(), dest.str());
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->unreadable);
}

TEST(MhlXmlSchemas, ManifestsAndChainsValidate) {
  // Has to come first: without the schemas the checks below answer false, which would read as
  // failures.
  MK_SKIP_WITHOUT_SCHEMAS();
  std::string doc = one_hash_manifest();
  EXPECT_TRUE(test::valid_manifest(doc)) << doc;
  for (const auto& m : awkward_manifests()) EXPECT_TRUE(test::valid_manifest(m)) << m;
  EXPECT_TRUE(test::valid_chain(two_block_chain()));
  // Shows that the handwritten chain is valid input, so the tests that read and merge it rest on a
  // legitimate document.
  EXPECT_TRUE(test::valid_chain(kForeignChain));
  EXPECT_TRUE(test::valid_chain(merged_foreign_chain()));
}

}  // namespace
}  // namespace mk
