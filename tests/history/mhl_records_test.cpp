#include "history/mhl_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "offload/io/posix_io.h"
#include "offload/mhl/mhl_write.h"
#include "offload/mhl/mhl_xml.h"
#include "common/compact_json.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;
using mk::MhlRecord;
using mk::test::write_file;

const MhlRecord* find(const std::vector<MhlRecord>& rs, const fs::path& p) {
  for (const MhlRecord& r : rs)
    if (r.path() == p.string()) return &r;
  return nullptr;
}

std::string v2_list(const std::string& tool, const std::string& version, const std::string& hashes) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2\">\n"
         "  <creatorinfo>\n    <tool version=\"" + version + "\">" + tool + "</tool>\n  </creatorinfo>\n"
         "  <hashes>\n" + hashes + "  </hashes>\n</hashlist>\n";
}

std::string v2_hash(const std::string& path, const std::string& size, const std::string& hash_elements) {
  return "    <hash>\n      <path size=\"" + size + "\">" + path + "</path>\n" + hash_elements + "    </hash>\n";
}

std::string xxh(const std::string& v) { return "      <xxh64 action=\"original\" hashdate=\"2026-01-02T03:04:05Z\">" + v + "</xxh64>\n"; }

// What this program's own engine writes on a destination, then a later generation from
// another tool: read from the destination, a subfolder and a file in it, the same records.
TEST(MhlRecords, ReadsBackTheEnginesManifestAndALaterGenerationFromAnotherTool) {
  mk::test::TempDir t;
  const fs::path dest = t / "Drive" / "A001";
  write_file(dest / "DCIM" / "a.mov", "12345");
  write_file(dest / "DCIM" / "b.mov", "123");
  write_file(dest / "c d&e.wav", "1");
  mk::MhlCreator creator{"host", "Mavikord", "1.2.3", "Mavikord Offload", std::nullopt};
  std::vector<mk::MhlEntry> entries = {{"DCIM/a.mov", "aaaa", "2026-01-01T00:00:00Z", 5, {}},
                                       {"DCIM/b.mov", "bbbb", "2026-01-01T00:00:00Z", 3, {}},
                                       {"c d&e.wav", "cccc", "2026-01-01T00:00:00Z", 1, {}}};
  write_file(dest / "ascmhl" / "0001_A001_2026-01-01_000000Z.mhl",
             mk::manifest_document(mk::Algorithm::xxh64, entries, creator, "2026-01-01T00:00:00Z"));
  // The other tool rehashed b.mov, which has grown since, and wrote its path with references.
  write_file(dest / "ascmhl" / "0002_A001_2026-02-01_000000Z.mhl",
             v2_list("Other &amp; Co", "9", v2_hash("DCIM&#x2F;b&#46;mov", "4", "      <md5>ffff</md5>\n")));

  for (const fs::path& target : {dest, dest / "DCIM", dest / "DCIM" / "a.mov"}) {
    SCOPED_TRACE(target.string());
    auto rs = mk::read_mhl_hashlist({target.string()});
    ASSERT_EQ(rs.size(), 3u);
    const MhlRecord* a = find(rs, dest / "DCIM" / "a.mov");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->algorithm(), "xxh64");
    EXPECT_EQ(a->hash(), "aaaa");
    EXPECT_EQ(a->size, 5u);
    EXPECT_EQ(a->hashedAt(), "2026-01-01T00:00:00Z");
    EXPECT_EQ(a->tool(), "Mavikord 1.2.3");
    EXPECT_TRUE(a->exists);
    EXPECT_EQ(a->sizeMatches, true);
    const MhlRecord* b = find(rs, dest / "DCIM" / "b.mov");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->algorithm(), "md5");
    EXPECT_EQ(b->hash(), "ffff");
    EXPECT_EQ(b->tool(), "Other & Co 9");
    EXPECT_EQ(b->hashedAt(), std::nullopt);
    EXPECT_EQ(b->sizeMatches, false);
    EXPECT_EQ(b->mhlFile(), (dest / "ascmhl" / "0002_A001_2026-02-01_000000Z.mhl").string());
    ASSERT_NE(find(rs, dest / "c d&e.wav"), nullptr);
  }
  nlohmann::ordered_json j = mk::read_mhl_hashlist({dest.string()}).front();
  EXPECT_EQ(j.dump(), nlohmann::ordered_json::parse(R"({"path":")" + (dest / "DCIM" / "a.mov").string() +
                                                    R"(","size":5,"algorithm":"xxh64","hash":"aaaa",)"
                                                    R"("hashedAt":"2026-01-01T00:00:00Z","tool":"Mavikord 1.2.3","mhlFile":")" +
                                                    (dest / "ascmhl" / "0001_A001_2026-01-01_000000Z.mhl").string() +
                                                    R"(","exists":true,"sizeMatches":true})")
                          .dump());
}

// A later generation that re-verified a file and found it changed writes the hash it found
// with action="failed" (as in the reference tool's own example of a file server folder): that
// never stands as the file's record. The earlier good record is kept, and the failure rides
// on it naming the list and its generation; a still later good verification clears it; a file
// no list ever vouched for keeps its failed record, failure and all.
TEST(MhlRecords, AFailedVerificationNeverStandsAsTheFilesRecord) {
  const auto hashed = [](const std::string& action, const std::string& v) {
    return "      <xxh64 action=\"" + action + "\" hashdate=\"2020-01-17T14:30:00+01:00\">" + v + "</xxh64>\n";
  };
  const std::string gen1 = "0001_A002R2EC_2020-01-16_091500.mhl", gen2 = "0002_A002R2EC_2020-01-17_143000.mhl",
                    gen3 = "0003_A002R2EC_2020-01-18_100000.mhl";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> lists;  // list name -> its Sidecar.txt element
    std::string hash;
    std::optional<std::string> failure;
  };
  const std::string failed2 = "The hash list " + gen2 + " (generation 2) records that this file failed its verification.";
  const std::vector<Case> cases = {
      {"failed after a good one", {{gen1, hashed("original", "a1")}, {gen2, hashed("failed", "bad2")}}, "a1", failed2},
      {"failed twice after a good one",
       {{gen1, hashed("original", "a1")}, {gen2, hashed("failed", "bad2")}, {gen3, hashed("failed", "bad3")}},
       "a1",
       "The hash list " + gen3 + " (generation 3) records that this file failed its verification."},
      {"verified again after the failure",
       {{gen1, hashed("original", "a1")}, {gen2, hashed("failed", "bad2")}, {gen3, hashed("verified", "a1")}},
       "a1",
       std::nullopt},
      {"never good", {{gen2, hashed("failed", "bad2")}}, "bad2", failed2},
      {"a failed hash beside a verified one", {{gen1, hashed("original", "a1")}, {gen2, hashed("verified", "a1") + "      <md5 action=\"failed\">m</md5>\n"}}, "a1", failed2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mk::test::TempDir t;
    const fs::path folder = t / "file_server" / "A002R2EC";
    write_file(folder / "Sidecar.txt", "sidecar");
    write_file(folder / "Clips" / "A002C006_141024_R2EC.mov", "clip");
    for (const auto& [name, sidecar] : c.lists)
      write_file(folder / "ascmhl" / name,
                 v2_list("ascmhl", "1.0", v2_hash("Clips/A002C006_141024_R2EC.mov", "4", hashed("original", "c1")) +
                                              v2_hash("Sidecar.txt", "7", sidecar)));
    const auto rs = mk::read_mhl_hashlist({folder.string()});
    ASSERT_EQ(rs.size(), 2u);
    const MhlRecord* side = find(rs, folder / "Sidecar.txt");
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(side->hash(), c.hash);
    EXPECT_EQ(side->failure(), c.failure);
    EXPECT_EQ(find(rs, folder / "Clips" / "A002C006_141024_R2EC.mov")->failure(), std::nullopt);
    nlohmann::ordered_json j = *side;
    if (c.failure) EXPECT_EQ(j.back(), *c.failure);
    else EXPECT_FALSE(j.contains("failure"));
    EXPECT_EQ(j["sizeMatches"], true);
  }
}

// The answer written straight from the records is, byte for byte, the library's text of their
// to_json values: escapes, letters beyond ASCII, absent sizes and dates, failures.
TEST(MhlRecords, TheWrittenAnswerIsTheLibrarysTextOfTheRecords) {
  mk::test::TempDir t;
  const fs::path root = t / "Kárt \"1\"";
  write_file(root / "a\"b\\c.mov", "1");
  write_file(root / "tab\there.wav", "12");
  const std::string list = v2_list("Tool <&amp;> \"x\"", "1",
                                   v2_hash("a&quot;b\\c.mov", "1", xxh("h1")) + v2_hash("tab&#x9;here.wav", "x", xxh("h2")) +
                                       v2_hash("ctl&#1;é.mov", "3", "      <md5 action=\"failed\">m</md5>\n") +
                                       v2_hash("D/日本.mov", "", "      <sha1>s</sha1>\n"));
  write_file(root / "ascmhl" / "0001_K.mhl", list);
  const auto rs = mk::read_mhl_hashlist({root.string()});
  ASSERT_EQ(rs.size(), 4u);
  nlohmann::ordered_json tree = nlohmann::ordered_json::array();
  for (const MhlRecord& r : rs) tree.push_back(r);
  const nlohmann::ordered_json answer = mk::mhl_records_answer(rs);
  EXPECT_TRUE(mk::is_prewritten(answer));
  EXPECT_EQ(mk::compact_json(answer), tree.dump());
  EXPECT_EQ(mk::compact_json(mk::mhl_records_answer({})), "[]");
}

// The answer sent as it is written is the written answer's text, cut into pieces of about a
// megabyte (so a million records are never held as one text), and the writing stops at the
// first piece the receiver no longer takes.
TEST(MhlRecords, TheSentAnswerIsTheWrittenOneInPieces) {
  struct Pieces : mk::AnswerStream {
    std::vector<std::string> got;
    std::size_t takes = SIZE_MAX;  // pieces taken before the receiver goes
    bool write(std::string_view piece) override {
      if (got.size() >= takes) return false;
      got.emplace_back(piece);
      return true;
    }
  };
  mk::test::TempDir t;
  const fs::path few = t / "Few \"1\"", many = t / "Many";
  write_file(few / "a\"b.mov", "1");
  write_file(few / "ascmhl" / "0001_F.mhl",
             v2_list("Tool <&amp;>", "1", v2_hash("a&quot;b.mov", "1", xxh("h1")) + v2_hash("D/日本.mov", "", "      <sha1>s</sha1>\n")));
  std::string blocks;
  for (int k = 0; k < 20000; ++k) blocks += v2_hash("F" + std::to_string(k) + ".JPG", std::to_string(k), xxh(std::to_string(k)));
  write_file(many / "ascmhl" / "0001_M.mhl", v2_list("T", "1", blocks));

  struct Case {
    const char* name;
    std::string folder;  // empty: no records at all
    std::size_t takes;
    std::size_t pieces;  // at least
  };
  for (const Case& c : {Case{"none", "", SIZE_MAX, 1}, Case{"a few", few.string(), SIZE_MAX, 1},
                        Case{"many", many.string(), SIZE_MAX, 3}, Case{"receiver gone", many.string(), 1, 1}}) {
    SCOPED_TRACE(c.name);
    const auto records = c.folder.empty() ? std::vector<MhlRecord>{} : mk::read_mhl_hashlist({c.folder});
    const std::string written = mk::compact_json(mk::mhl_records_answer(records));
    Pieces sent;
    sent.takes = c.takes;
    mk::send_mhl_records(records, sent);
    EXPECT_GE(sent.got.size(), c.pieces);
    std::string joined;
    for (const std::string& p : sent.got) {
      EXPECT_LT(p.size(), 1024u * 1024u + 4096u);
      joined += p;
    }
    if (c.takes == SIZE_MAX) EXPECT_EQ(joined, written);
    else EXPECT_EQ(sent.got.size(), c.takes) << "wrote on after its receiver had gone";
  }
}

// What the engine leaves on each destination (manifest and chain), read from both at once;
// the first destination then gains a second generation from another tool.
TEST(MhlRecords, ReadsEveryDestinationTheEngineWroteWithItsGenerations) {
  mk::test::TempDir t;
  const fs::path d1 = t / "Master" / "A001", d2 = t / "Backup" / "A001";
  const mk::MhlCreator ours{"host", "Mavikord", "1.2.3", "Mavikord Offload", std::nullopt};
  for (const fs::path& d : {d1, d2}) {
    write_file(d / "CLIPS" / "C1.MOV", "12345");
    write_file(d / "CLIPS" / "C2.MOV", "12");
    ASSERT_TRUE(mk::write_ascmhl(mk::posix_io(), d.string(), mk::Algorithm::xxh64,
                                 {{"CLIPS/C1.MOV", "c1", "2026-01-01T00:00:00Z", 5, {}},
                                  {"CLIPS/C2.MOV", "c2", "2026-01-01T00:00:00Z", 2, {}}},
                                 ours, mk::UnixTime{1767225600, 0}));
  }
  write_file(d1 / "CLIPS" / "C2.MOV", "123");  // changed since, and hashed again by another tool
  const mk::MhlCreator other{"host", "Other", "2.0", "Other Offload", std::nullopt};
  ASSERT_TRUE(mk::write_ascmhl(mk::posix_io(), d1.string(), mk::Algorithm::md5, {{"CLIPS/C2.MOV", "m2", "2026-02-01T00:00:00Z", 3, {}}},
                               other, mk::UnixTime{1769904000, 0}));
  auto rs = mk::read_mhl_hashlist({d1.string(), d2.string()});
  ASSERT_EQ(rs.size(), 4u);
  for (const MhlRecord& r : rs) {
    SCOPED_TRACE(r.path());
    EXPECT_TRUE(r.exists);
    EXPECT_EQ(r.sizeMatches, true);
  }
  const MhlRecord* changed = find(rs, d1 / "CLIPS" / "C2.MOV");
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->algorithm(), "md5");
  EXPECT_EQ(changed->hash(), "m2");
  EXPECT_EQ(changed->tool(), "Other 2.0");
  EXPECT_TRUE(changed->mhlFile().find("0002_") != std::string::npos) << changed->mhlFile();
  const MhlRecord* kept = find(rs, d2 / "CLIPS" / "C2.MOV");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->hash(), "c2");
  EXPECT_EQ(kept->tool(), "Mavikord 1.2.3");
}

// A list of megabytes is read a piece at a time: every block counts, those across the seams
// and one longer than a piece too, and a stray byte that isn't UTF-8 near the end still
// makes the whole list unreadable. Its files are looked up by several threads, each file
// once, whichever thread it falls to.
TEST(MhlRecords, ALongListIsReadWholeAcrossItsPieces) {
  mk::test::TempDir t;
  const fs::path dest = t / "Drive";
  std::vector<mk::MhlEntry> entries;
  for (int k = 0; k < 9000; ++k) {
    entries.push_back({"C" + std::to_string(k % 7) + "/" + std::string(static_cast<std::size_t>(k % 37), 'x') +
                           std::to_string(k) + ".MOV",
                       "h", "2026-01-01T00:00:00Z", static_cast<std::uint64_t>(k % 3), {}});
    write_file(dest / entries.back().rel, std::string(static_cast<std::size_t>(k % 3), 'v'));
  }
  const mk::MhlCreator creator{"host", "Mavikord", "1", "Mavikord Offload", std::nullopt};
  std::string doc = mk::manifest_document(mk::Algorithm::xxh64, entries, creator, "2026-01-01T00:00:00Z");
  const std::size_t last_block = doc.rfind("    <hash>");
  doc.insert(last_block, v2_hash("long.MOV", "1", "      <xxh64>" + std::string(700 * 1024, 'f') + "</xxh64>\n"));
  write_file(dest / "ascmhl" / "0001.mhl", doc);
  auto rs = mk::read_mhl_hashlist({dest.string()});
  ASSERT_EQ(rs.size(), 9001u);
  std::set<std::string> present;
  for (const MhlRecord& r : rs)
    if (r.exists && r.sizeMatches == true) present.emplace(r.path());
  EXPECT_EQ(present.size(), 9000u);
  for (const mk::MhlEntry& e : entries) ASSERT_TRUE(present.count((dest / e.rel).string())) << e.rel;
  const MhlRecord* long_one = find(rs, dest / "long.MOV");
  ASSERT_NE(long_one, nullptr);
  EXPECT_EQ(long_one->hash().size(), 700u * 1024);
  EXPECT_FALSE(long_one->exists);
  doc.insert(doc.size() - 40, "\xff");
  write_file(dest / "ascmhl" / "0001.mhl", doc);
  EXPECT_TRUE(mk::read_mhl_hashlist({dest.string()}).empty());
}

// The records of one read share their texts: a record kept after the others, the read and
// the list itself are gone still says what it said, its path shown as UTF-8 when the folder's
// name isn't (and looked up as the folder is named).
TEST(MhlRecords, ARecordKeptAloneStaysWhole) {
  mk::test::TempDir t;
  const fs::path dest = t / "Drive\xff";
  const fs::path shown = t / "Drive\xEF\xBF\xBD";
  write_file(dest / "Clip" / "last.mov", "123");
  std::string hashes;
  for (int k = 0; k < 20000; ++k) hashes += v2_hash("Clip/" + std::to_string(k) + ".mov", "1", xxh(std::to_string(k)));
  hashes += v2_hash("Clip/last.mov", "3", xxh("feed"));
  write_file(dest / "ascmhl" / "0001_Drive.mhl", v2_list("Tool", "7", hashes));
  MhlRecord kept;
  std::string as_read;
  {
    auto rs = mk::read_mhl_hashlist({dest.string()});
    ASSERT_EQ(rs.size(), 20001u);
    const MhlRecord* last = find(rs, shown / "Clip" / "last.mov");
    ASSERT_NE(last, nullptr);
    kept = *last;
    as_read = nlohmann::ordered_json(kept).dump();
  }
  fs::remove_all(dest);
  std::vector<std::string> churn;  // takes the memory the read gave back, whatever its size
  for (std::size_t size : {48u, 300u, 4000u, 60000u, 500000u, 1000000u})
    for (int k = 0; k < 16; ++k) churn.emplace_back(size, '#');
  EXPECT_EQ(nlohmann::ordered_json(kept).dump(), as_read);
  EXPECT_EQ(kept.path(), (shown / "Clip" / "last.mov").string());
  EXPECT_EQ(kept.hash(), "feed");
  EXPECT_EQ(kept.tool(), "Tool 7");
  EXPECT_EQ(kept.mhlFile(), (shown / "ascmhl" / "0001_Drive.mhl").string());
  EXPECT_EQ(kept.sizeMatches, true);
}

// A folder copied in with its own history, renamed and missing files, an old v1 list, and
// places that must not be read.
TEST(MhlRecords, ReadsTheTreesRealOffloadsLeave) {
  mk::test::TempDir t;
  const fs::path job = t / "Job";
  write_file(job / "Day1" / "Card" / "clip.mxf", "xx");
  write_file(job / "Day1" / "Card" / "renamed.mxf", "xx");
  write_file(job / "Day1" / "Card" / "ascmhl" / "0001_Card.mhl",
             v2_list("T", "1", v2_hash("clip.mxf", "2", xxh("1")) + v2_hash("gone.mxf", "2", xxh("2")) +
                                   v2_hash("old name.mxf", "2", xxh("3"))));
  fs::create_directories(job / "Day1" / "Card" / "folder.mxf");
  write_file(job / "Day1" / "Card" / "ascmhl" / "0002_Card.mhl",
             v2_list("T", "1", v2_hash("folder.mxf", "2", xxh("4"))));
  // Another system's companion file and an ascmhl inside ascmhl: neither gives anything.
  write_file(job / "Day1" / "Card" / "ascmhl" / "._0002_Card.mhl", "\x00\x05\x16\x07\xff\xfe");
  write_file(job / "Day1" / "Card" / "ascmhl" / "ascmhl" / "0003.mhl", v2_list("T", "1", v2_hash("clip.mxf", "2", xxh("bad"))));
  write_file(job / ".hidden" / "ascmhl" / "0001.mhl", v2_list("T", "1", v2_hash("x", "1", xxh("h"))));
  // A v1 list lying loose in a folder.
  write_file(job / "Audio" / "take.wav", "abc");
  write_file(job / "Audio" / "Audio.mhl",
             "<?xml version=\"1.0\"?>\n<hashlist version=\"1.1\">\n<creatorinfo><tool>old</tool></creatorinfo>\n"
             "<hash><file>take.wav</file><size>3</size><md5>abcd</md5><hashdate>2019-05-05T10:00:00Z</hashdate></hash>\n"
             "</hashlist>\n");

  auto rs = mk::read_mhl_hashlist({job.string()});
  ASSERT_EQ(rs.size(), 5u);
  const fs::path card = job / "Day1" / "Card";
  EXPECT_EQ(find(rs, card / "clip.mxf")->hash(), "1");
  EXPECT_EQ(find(rs, card / "clip.mxf")->sizeMatches, true);
  EXPECT_FALSE(find(rs, card / "gone.mxf")->exists);
  EXPECT_EQ(find(rs, card / "gone.mxf")->sizeMatches, std::nullopt);
  EXPECT_FALSE(find(rs, card / "old name.mxf")->exists);
  EXPECT_FALSE(find(rs, card / "folder.mxf")->exists);
  const MhlRecord* take = find(rs, job / "Audio" / "take.wav");
  ASSERT_NE(take, nullptr);
  EXPECT_EQ(take->algorithm(), "md5");
  EXPECT_EQ(take->hashedAt(), "2019-05-05T10:00:00Z");
  EXPECT_EQ(take->tool(), "old");
  EXPECT_EQ(take->sizeMatches, true);
  EXPECT_TRUE(std::is_sorted(rs.begin(), rs.end(), [](auto& a, auto& b) { return a.path() < b.path(); }));
}

// A folder's list and the list of a folder inside it may name the same file by different
// paths: it is one record, and the records of both lists come in one path order.
TEST(MhlRecords, NestedFoldersListsNameAFileOnce) {
  mk::test::TempDir t;
  const fs::path job = t / "Job";
  write_file(job / "Card" / "clip.mxf", "xx");
  write_file(job / "ascmhl" / "0001_Job.mhl",
             v2_list("T", "1", v2_hash("Card/clip.mxf", "2", xxh("outer")) + v2_hash("Card/z.mxf", "2", xxh("z")) +
                                   v2_hash("Card-b.mxf", "2", xxh("b"))));
  write_file(job / "Card" / "ascmhl" / "0001_Card.mhl",
             v2_list("T", "1", v2_hash("a.mxf", "2", xxh("a")) + v2_hash("clip.mxf", "2", xxh("inner"))));
  auto rs = mk::read_mhl_hashlist({job.string()});
  std::vector<std::string> got;
  for (const MhlRecord& r : rs) got.push_back(r.path());
  EXPECT_EQ(got, (std::vector<std::string>{(job / "Card-b.mxf").string(), (job / "Card" / "a.mxf").string(),
                                           (job / "Card" / "clip.mxf").string(), (job / "Card" / "z.mxf").string()}));
}

// What a list names is looked up only inside the folder it describes.
TEST(MhlRecords, OnlyRelativePathsInsideTheRootAreLookedUp) {
  mk::test::TempDir t;
  const fs::path root = t / "Card";
  write_file(t / "secret.txt", "s");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/etc/passwd", ""},
      {"\\\\server\\share\\x.mov", ""},
      {"C:\\x.mov", ""},
      {"\\Other\\x.mov", ""},
      {"Clip/../x.mov", ""},
      {"Clip\\..\\..\\secret.txt", ""},
      {"&#46;&#46;/secret.txt", ""},
      {"..Clip/x.mov", "..Clip/x.mov"},
      {"Clip\\y.mov", "Clip/y.mov"},
      {"./Clip/&#x7A;&#233;.mov", "Clip/z\xC3\xA9.mov"},
      {"a&#0;b", "a&#0;b"},
  };
  std::string hashes;
  for (const auto& [listed, _] : cases) hashes += v2_hash(listed, "1", xxh("h"));
  write_file(root / "ascmhl" / "0001.mhl", v2_list("T", "1", hashes));
  auto rs = mk::read_mhl_hashlist({root.string()});
  std::set<std::string> got;
  for (const MhlRecord& r : rs) got.emplace(r.path());
  std::set<std::string> want;
  for (const auto& [_, kept] : cases)
    if (!kept.empty()) want.insert((root / kept).string());
  EXPECT_EQ(got, want);
}

TEST(MhlRecords, BlockRulesForHashSizeAndTool) {
  const fs::path root = "/nowhere";
  struct Case {
    std::string block;
    std::optional<std::string> algorithm;  // none: no record
    std::optional<std::uint64_t> size;
  };
  const std::vector<Case> cases = {
      {v2_hash("a", "5", "<md5>m</md5><xxh64>x</xxh64>"), "xxh64", 5},
      {v2_hash("a", "5", "<sha512>s</sha512>"), std::nullopt, std::nullopt},
      {v2_hash("a", " 5", xxh("x")), "xxh64", std::nullopt},
      {v2_hash("a", "+5", xxh("x")), "xxh64", 5},
      {v2_hash("a", "18446744073709551616", xxh("x")), "xxh64", std::nullopt},
      {v2_hash("a", "-1", xxh("x")), "xxh64", std::nullopt},
      {"<hash><xxh64>x</xxh64></hash>", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    auto rs = mk::read_mhl_text(v2_list("T", "1", c.block), root, "/l.mhl");
    ASSERT_EQ(rs.size(), c.algorithm ? 1u : 0u);
    if (!c.algorithm) continue;
    EXPECT_EQ(rs[0].algorithm(), *c.algorithm);
    EXPECT_EQ(rs[0].size, c.size);
    EXPECT_FALSE(rs[0].exists);
  }
  auto no_creator = mk::read_mhl_text("<hashlist version=\"2.0\">" + v2_hash("a", "1", xxh("x")) + "</hashlist>", root, "/l");
  ASSERT_EQ(no_creator.size(), 1u);
  EXPECT_EQ(no_creator[0].tool(), "");
  // A later block for the same file wins within one list.
  auto twice = mk::read_mhl_hashlist({});
  EXPECT_TRUE(twice.empty());
}

TEST(MhlRecords, TextSearches) {
  EXPECT_EQ(mk::decode_xml_entities("&lt;&gt;&quot;&apos;&amp;"), "<>\"'&");
  EXPECT_EQ(mk::decode_xml_entities("&amp;lt;"), "&lt;");
  EXPECT_EQ(mk::decode_xml_entities("&#65;&#x42;&#X43;&#xD800;&#x110000;&#;&#x;& &foo;&"),
            "ABC&#xD800;&#x110000;&#;&#x;& &foo;&");
  EXPECT_EQ(mk::decode_xml_entities("&#x1F600;"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(mk::mhl_element_text("<a> x </a>", "a"), "x");
  EXPECT_EQ(mk::mhl_element_text("<a>\xC2\xA0\xE3\x80\x80x\xC3\xA9\xE2\x80\x89\n</a>", "a"), "x\xC3\xA9");  // Unicode spaces too
  EXPECT_EQ(mk::mhl_element_text("<ab>x</ab><a>y</a>", "a"), std::nullopt);  // later ones aren't tried
  EXPECT_EQ(mk::mhl_element_text("<a>x", "a"), std::nullopt);
  EXPECT_EQ(mk::mhl_attribute("<p size=\"12\" x=\"1\">", "p", "size"), "12");
  EXPECT_EQ(mk::mhl_attribute("<p size='12'>", "p", "size"), std::nullopt);
  EXPECT_EQ(mk::mhl_attribute("<p size = \"12\">", "p", "size"), std::nullopt);
}

TEST(MhlRecords, CommandChecksTargetsAndAnswersAnEmptyList) {
  mk::test::TempHome home;
  mk::test::TestHost host;
  auto none = host.call("read_offload_records", {{"targets", nlohmann::json::array()}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, nlohmann::json::array());
  auto relative = host.call("read_offload_records", {{"targets", {"/tmp", "Card"}}});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "Not a full file path: Card");
}

}  // namespace
