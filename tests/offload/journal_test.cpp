// The journal: exact lines, tolerant reading, the fold, and crashes at any byte.
#include <atomic>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "offload/journal.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

// Journal files held in memory, so a test can cut one at every byte quickly.
class MemoryIo : public IoWrapper {
 public:
  // Wrapping the real Io gives the class a full Io to stand on, while the three overrides below
  // answer from the map, so the cut test can make a fresh journal for each byte without touching a
  // disk.
  MemoryIo() : IoWrapper(posix_io()) {}
  std::map<std::string, std::string> files;
  // A path not in the map fails with Kind::notFound, as a real missing file does. The "missing"
  // case further down relies on this to check that an absent journal reads as no records.
  Result<std::string> read_all(const std::string& p) const override {
    auto it = files.find(p);
    if (it == files.end()) return std::unexpected(Failure("No such file or directory (os error 2)", Kind::notFound));
    return it->second;
  }
  Result<std::optional<std::uint64_t>> metadata(const std::string& p) const override {
    auto it = files.find(p);
    // Absence is a success holding an empty optional, not a failure, so a caller can tell "no file
    // yet" from a lookup that went wrong.
    if (it == files.end()) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{it->second.size()};
  }
  // Io's writing calls are const, so the map is reached through const_cast. That is defined
  // behaviour as long as the MemoryIo object itself isn't declared const, which holds in these
  // tests. The [] lookup creates a missing file empty before appending to it.
  Status append_sync(const std::string& p, std::string_view b) const override {
    const_cast<MemoryIo*>(this)->files[p].append(b);
    return {};
  }
};

// The lines shown for each kind, as the program writes them.
const std::vector<std::string> kLines = {
    R"({"t":"start","id":"67d0a1b2-5e3c9f01","source":"F:\\","dests":["E:\\Shoot01","G:\\Backup\\Shoot01"],"algorithm":"xxh64","fullVerify":false,"time":"2025-03-11T14:22:33Z","files":[{"rel":"DCIM/100CANON/IMG_0001.CR3","size":31457280,"mtime_s":1741702800,"mtime_ns":500000000,"kind":"file"}]})",
    R"({"t":"verified","dest":0,"rel":"DCIM/100CANON/IMG_0001.CR3","size":31457280,"hash":"9f3b2c1d0e4a5b6c","existing":false})",
    R"({"t":"sourceVerified","rel":"DCIM/100CANON/IMG_0001.CR3","hash":"9f3b2c1d0e4a5b6c"})",
    R"({"t":"failed","dest":1,"rel":"DCIM/100CANON/IMG_0001.CR3","reason":"A different file with this name is already on this drive. Nothing was replaced."})",
    R"({"t":"destStopped","dest":1,"reason":"G:\\Backup\\Shoot01 isn't there any more: the drive it was on has gone (unplugged or unmounted)."})",
    R"({"t":"mhl","dest":0,"file":"E:\\Shoot01\\ascmhl\\0001_Shoot01_2025-03-11_142810Z.mhl"})",
    R"({"t":"done","time":"2025-03-11T14:28:12Z"})",
};

// Records come back in the order of kLines, and tests pick them by position: 1 is verified, 2 is
// sourceVerified, 6 is done. A new kind put in the middle would shift those indexes. value()
// throws on a line that doesn't parse, so a parser fault shows up here first.
std::vector<Record> example_records() {
  std::vector<Record> out;
  for (const auto& l : kLines) out.push_back(parse_journal_line(l).value());
  return out;
}

TEST(Journal, WritesEachKindExactlyAsItReads) {
  auto records = example_records();
  ASSERT_EQ(records.size(), 7u);
  // Parsing and writing back must give the same bytes, which pins field order, spacing and
  // escapes, not just the meaning of each line.
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(journal_line(records[i]), kLines[i]);
  auto& start = std::get<Record::Start>(records[0].v);
  // The raw string in kLines holds the JSON escape, two backslashes for each one in the path;
  // after parsing there is a single one.
  EXPECT_EQ(start.dests.at(1), "G:\\Backup\\Shoot01");
  EXPECT_EQ(start.files.at(0).mtime_ns, 500000000u);

  test::TempDir dir;
  const std::string path = (dir / "j.jsonl").string();
  // An empty batch succeeds without creating the file, so a journal doesn't come into being until
  // there is something to record.
  ASSERT_TRUE(append_journal_record(path, posix_io(), {}));
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(append_journal_record(path, posix_io(), {records[1], records[2], records[6]}));
  // One call writes the whole batch in order, and the last record gets its line feed too; the
  // reader doesn't count a line that lacks one.
  EXPECT_EQ(test::read_file(path), kLines[1] + "\n" + kLines[2] + "\n" + kLines[6] + "\n");
  EXPECT_EQ(read_journal(posix_io(), path), (std::vector<Record>{records[1], records[2], records[6]}));

  Record odd{Record::Failed{std::nullopt, "Caf\xc3\xa9/\"q\"\\\t\x01.MOV", "Bad \"read\"."}};
  const std::string line = journal_line(odd);
  EXPECT_EQ(line, R"({"t":"failed","dest":null,"rel":"Café/\"q\"\\\t\u0001.MOV","reason":"Bad \"read\"."})");
  EXPECT_EQ(parse_journal_line(line).value(), odd);

  // A copy read back through the cache says so; one read past it keeps the usual shape.
  Record cached{Record::Verified{1, "A.MOV", 5, "ab", false, true}};
  EXPECT_EQ(journal_line(cached), R"({"t":"verified","dest":1,"rel":"A.MOV","size":5,"hash":"ab","existing":false,"cached":true})");
  EXPECT_EQ(parse_journal_line(journal_line(cached)).value(), cached);
  EXPECT_EQ(journal_line(Record{Record::Verified{1, "A.MOV", 5, "ab", false, false}}).find("cached"), std::string::npos);

  // What identified the copy rides along where the drive could tell; an older line without it
  // still reads, and the fold keeps only the identity of each pair's last line.
  Record known{Record::Verified{0, "A.MOV", 5, "ab", false, false, FileIdentity{5, -3, 7, 2049, 1234567}}};
  // The seconds are signed: -3 is a time before 1970 and has to survive the round trip.
  EXPECT_EQ(journal_line(known),
            R"({"t":"verified","dest":0,"rel":"A.MOV","size":5,"hash":"ab","existing":false,)"
            R"("identity":{"size":5,"mtime_s":-3,"mtime_ns":7,"device":2049,"inode":1234567}})");
  EXPECT_EQ(parse_journal_line(journal_line(known)).value(), known);
  auto older = parse_journal_line(R"({"t":"verified","dest":0,"rel":"A.MOV","size":5,"hash":"ab","existing":false})");
  ASSERT_TRUE(older);
  EXPECT_FALSE(std::get<Record::Verified>(older->v).identity);
  // An identity with fields missing makes the whole line unreadable; it isn't read as a copy
  // without an identity.
  EXPECT_FALSE(parse_journal_line(R"({"t":"verified","dest":0,"rel":"A.MOV","size":5,"hash":"ab","existing":false,"identity":{"size":5}})"));
  // The first two records name the same pair, destination 0 and A.MOV. The second has no identity,
  // so it clears the one the first set. Destination 1 is a pair of its own, which leaves two
  // verified entries but one identity.
  ResumeState s = replay_journal({known, *older, Record{Record::Verified{1, "A.MOV", 5, "ab", false, false, FileIdentity{5, 1, 0, 9, 9}}}});
  EXPECT_EQ(s.verified.size(), 2u);
  EXPECT_EQ(s.verifiedIdentity, (std::map<std::pair<std::uint64_t, std::string>, FileIdentity>{{{1, "A.MOV"}, FileIdentity{5, 1, 0, 9, 9}}}));
}

TEST(Journal, ReadingSkipsWhatDoesNotReadAndNothingElse) {
  // Each line is paired with whether it should read. Unknown fields, any field order and outer
  // spaces are accepted, and a failed line may lack its dest. A missing required field, a negative
  // or fractional number, a repeated key, an unknown kind, a kind in the wrong case or text after
  // the object refuses the line.
  const std::vector<std::pair<std::string, bool>> lines = {
      {"", false},
      {"plain text", false},
      {R"({"t":"paused"})", false},
      {R"({"rel":"a","hash":"h","note":5,"t":"sourceVerified"})", true},
      {R"({"t":"verified","dest":0,"rel":"a","size":1,"hash":"h"})", false},
      {R"({"t":"verified","dest":-1,"rel":"a","size":1,"hash":"h","existing":true})", false},
      {R"({"t":"verified","dest":0,"rel":"a","size":1.5,"hash":"h","existing":true})", false},
      {R"({"t":"failed","rel":"a","reason":"r"})", true},
      {R"({"t":"failed","dest":null,"rel":"a","reason":"r"})", true},
      {R"({"t":"done","t":"done","time":"x"})", false},
      {R"({"t":"sourceVerified","rel":"a","rel":"a","hash":"h"})", false},
      {R"({"t":"Done","time":"x"})", false},
      {R"({"t":"start","id":"i","source":"s","dests":[],"algorithm":"any","fullVerify":true,"time":"x","files":[{"rel":"a","size":1,"mtime_s":0,"kind":"file"}]})", false},
      {R"({"t":"start","id":"i","source":"s","dests":[],"algorithm":"any","fullVerify":true,"time":"x","files":[{"rel":"a","size":1,"mtime_s":0,"mtime_ns":0,"kind":"dir"}]})", false},
      {R"(  {"t":"done","time":"x"} )", true},
      {R"({"t":"done","time":"x"} x)", false},
  };
  std::string text;
  std::size_t readable = 0;
  for (const auto& [l, ok] : lines) {
    EXPECT_EQ(parse_journal_line(l).has_value(), ok) << l;
    // Lines end in CR LF here, so the carriage return left before each line feed must not spoil a
    // good line or rescue a bad one.
    text += l + "\r\n";
    readable += ok;
  }
  MemoryIo io;
  io.files["j"] = text + kLines[6];  // a last line cut before its line feed
  auto records = read_journal(io, "j");
  EXPECT_EQ(records.size(), readable);
  // Four lines of the table read, and index 1 is the failed line with no dest field at all; it
  // gives the same nullopt as an explicit null.
  auto failed = std::get<Record::Failed>(records.at(1).v);
  EXPECT_EQ(failed.dest, std::nullopt);

  // A complete record with no line feed after it isn't counted, since a reader can't know that the
  // write had finished.
  io.files["one"] = kLines[6];
  EXPECT_TRUE(read_journal(io, "one").empty());
  io.files["empty"] = "";
  EXPECT_TRUE(read_journal(io, "empty").empty());
  EXPECT_TRUE(read_journal(io, "missing").empty());
  io.files["bad-utf8"] = std::string(R"({"t":"done","time":"a)") + "\xff" + "\"}\n";
  ASSERT_EQ(read_journal(io, "bad-utf8").size(), 1u);
  // The stray 0xff turns into U+FFFD (ef bf bd) and the record is kept: one bad byte in a text
  // doesn't cost the line.
  EXPECT_EQ(std::get<Record::Done>(read_journal(io, "bad-utf8")[0].v).time, "a\xef\xbf\xbd");
}

TEST(Journal, FoldKeepsTheLastOfEachAndRemovesNothing) {
  std::vector<Record> records = {
      {Record::Start{"first", "s", {"d"}, "md5", false, "t", {}}},
      {Record::Verified{0, "a", 1, "h1", false}},
      {Record::Failed{0, "a", "x"}},
      {Record::DestStopped{0, "gone"}},
      {Record::Start{"second", "s", {"d"}, "md5", false, "t", {}}},
      {Record::Verified{0, "b", 1, "h1", false}},
      {Record::Verified{0, "b", 2, "h2", true}},
      {Record::SourceVerified{"a", "s1"}},
      {Record::Mhl{0, "m1"}},
      {Record::Mhl{0, "m2"}},
      {Record::Done{"t"}},
  };
  ResumeState s = replay_journal(records);
  ASSERT_TRUE(s.start);
  // The start goes the other way from the rest: the first one stays and "second" is passed over.
  EXPECT_EQ(s.start->id, "first");
  // Neither the later failure of the same file nor the second start takes back a verified copy.
  EXPECT_EQ(s.verified.at({0, "a"}), std::make_pair(std::string("h1"), std::uint64_t{1}));
  EXPECT_EQ(s.verified.at({0, "b"}), std::make_pair(std::string("h2"), std::uint64_t{2}));
  EXPECT_EQ(s.stopped.at(0), "gone");
  EXPECT_EQ(s.mhl.at(0), "m2");
  EXPECT_EQ(s.sourceVerified.at("a"), "s1");
}

TEST(Journal, AppendAfterATornLineKeepsTheNewRecord) {
  test::TempDir dir;
  const std::string path = (dir / "j.jsonl").string();
  test::write_file(path, kLines[0] + "\n" + kLines[1].substr(0, 40));  // power lost mid-line
  auto verified = parse_journal_line(kLines[1]).value();
  ASSERT_TRUE(append_journal_record(path, posix_io(), {verified}));
  auto records = read_journal(posix_io(), path);
  // Two records are the start and the new one. The torn piece has to be closed with a line feed
  // before the append; otherwise the new record would join it on one unreadable line and both
  // would be lost.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1], verified);
}

TEST(Journal, CutAtEveryByteReadsBackNoLaterThanTheCut) {
  // A journal as a run leaves it: a start, batches of results, a manifest, the end.
  std::vector<Record> records = example_records();
  records.insert(records.begin() + 2, Record{Record::Verified{1, "DCIM/100CANON/IMG_0002.CR3", 7, "00ff", true}});
  std::string whole;
  // Offsets just past each record's line feed, so a record counts as complete when its offset is
  // no greater than the cut.
  std::vector<std::size_t> ends;
  for (const auto& r : records) {
    whole += journal_line(r) + "\n";
    ends.push_back(whole.size());
  }
  const Record next{Record::Done{"2025-03-12T09:00:00Z"}};
  // The cut runs from 0, an empty journal, through whole.size(), an undamaged one. Each turn
  // builds its own MemoryIo, so an append made after one cut can't reach the next.
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    MemoryIo io;
    io.files["j"] = whole.substr(0, cut);
    std::size_t complete = 0;
    while (complete < ends.size() && ends[complete] <= cut) ++complete;
    std::vector<Record> expected(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(complete));
    auto got = read_journal(io, "j");
    ASSERT_EQ(got, expected) << "cut at " << cut;
    ASSERT_EQ(replay_journal(got), replay_journal(expected)) << "cut at " << cut;
    // The next run appends after whatever the crash left; its record must count.
    ASSERT_TRUE(append_journal_record("j", io, {next}));
    // A record cut just before its line feed was written whole; once its line is ended it
    // reads again, which is still nothing the cut did not hold.
    const std::size_t from = complete == 0 ? 0 : ends[complete - 1];
    // The text after the last complete line equals the whole next record at one cut:
    // ends[complete] - 1, where just the line feed is missing. The size check comes first because
    // at the full length there is no next record to index.
    if (complete < records.size() && whole.substr(from, cut - from) == journal_line(records[complete]))
      expected.push_back(records[complete]);
    expected.push_back(next);
    ASSERT_EQ(read_journal(io, "j"), expected) << "append after cut at " << cut;
  }
}

// A journal grows with every batch; an append must not read it whole to find its last byte.
TEST(Journal, AnAppendReadsOnlyTheLastByte) {
  class CountingIo : public IoWrapper {
   public:
    CountingIo() : IoWrapper(posix_io()) {}
    // Mutable, because the overrides that count are const.
    mutable std::atomic<std::uint64_t> wholeReads{0}, tailBytes{0};
    Result<std::string> read_all(const std::string& p) const override {
      ++wholeReads;
      return IoWrapper::read_all(p);
    }
    Result<std::string> read_tail(const std::string& p, std::size_t n) const override {
      // Asking the wrapped Io directly keeps a tail read out of this class's own read_all, where
      // it would be counted as a whole read.
      auto r = base().read_tail(p, n);
      if (r) tailBytes += r->size();
      return r;
    }
  } io;
  test::TempDir dir;
  const std::string j = (dir / "j.jsonl").string();
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(append_journal_record(j, io, example_records()));
  EXPECT_EQ(io.wholeReads.load(), 0u);
  EXPECT_EQ(io.tailBytes.load(), 49u);  // the first append found no journal
  // A torn last line still gets its line ended first.
  test::write_file(dir / "j.jsonl", test::read_file(dir / "j.jsonl") + "{\"t\":\"do");
  ASSERT_TRUE(append_journal_record(j, io, {example_records().back()}));
  auto back = read_journal(posix_io(), j);
  // 50 batches of 7 records make 350, and the appended one makes 351; the torn piece becomes a
  // line of its own that reads as nothing.
  ASSERT_EQ(back.size(), 50u * 7 + 1);
  EXPECT_EQ(back.back(), example_records().back());
}

// A card's name is the bytes the card gave: one that isn't UTF-8 rides in hex beside its
// readable form and reads back exactly, in every kind of line that names a file; lines of older
// journals (no bytes field) read as they always did.
TEST(Journal, NamesThatArentUtf8ReadBackAsTheirBytes) {
  const std::string bad = "DCIM/bad\xff\xfe.JPG";
  const std::vector<Record> records = {
      Record{Record::Start{"id-1", "/media/CARD", {"/d"}, "xxh64", false, "t", {Entry{bad, 3, 1, 2, EntryKind::file}}}},
      Record{Record::Verified{0, bad, 3, "ab", false}},
      Record{Record::SourceVerified{bad, "ab"}},
      Record{Record::Failed{0, bad, "why"}},
  };
  for (const Record& r : records) {
    std::string line;
    ASSERT_NO_THROW(line = journal_line(r));
    EXPECT_NE(line.find(R"("relBytes":"4443494d2f626164fffe2e4a5047")"), std::string::npos) << line;
    // Each bad byte gets its own replacement mark, so ff fe shows as two.
    EXPECT_NE(line.find("\"rel\":\"DCIM/bad\xef\xbf\xbd\xef\xbf\xbd.JPG\""), std::string::npos) << line;
    // Equality here shows that the reader takes the name from relBytes: the readable form has lost
    // the original bytes and couldn't give them back.
    EXPECT_EQ(parse_journal_line(line).value(), r) << line;
  }
  test::TempDir dir;
  const std::string path = (dir / "j.jsonl").string();
  ASSERT_TRUE(append_journal_record(path, posix_io(), records));
  EXPECT_EQ(read_journal(posix_io(), path), records);
  // The fold is keyed by the raw bytes too, so a resumed run can look the file up by the name the
  // card gives.
  EXPECT_EQ(replay_journal(records).verified.count({0, bad}), 1u);
  // An older line names the file by its text alone.
  auto older = parse_journal_line(R"({"t":"sourceVerified","rel":"DCIM/A.JPG","hash":"ab"})");
  ASSERT_TRUE(older);
  EXPECT_EQ(std::get<Record::SourceVerified>(older->v).rel, "DCIM/A.JPG");
  // Hex of odd length, or with characters that aren't hex digits, refuses the line; the reader
  // doesn't fall back to the readable rel, which could name a different file.
  EXPECT_FALSE(parse_journal_line(R"({"t":"sourceVerified","rel":"x","relBytes":"4","hash":"ab"})"));
  EXPECT_FALSE(parse_journal_line(R"({"t":"sourceVerified","rel":"x","relBytes":"zz","hash":"ab"})"));
}

TEST(Journal, FailedAppendReportsTheSystemError) {
  test::TempDir dir;
  FaultIo io(posix_io());
  io.add_fault(PlannedFault{FaultOp::append, "j.jsonl", 1, false, Failure("No space left on device (os error 28)", Kind::storageFull)});
  auto s = append_journal_record((dir / "j.jsonl").string(), io, example_records());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().words(), "No space left on device (os error 28)");
  Record bad{Record::Done{"\xff"}};
  // The real Io is used here, so the failure comes from the record: a time has no hex field to
  // carry a byte that isn't UTF-8. It is refused before anything is written, and no file is left
  // behind.
  EXPECT_FALSE(append_journal_record((dir / "k.jsonl").string(), posix_io(), {bad}));
  EXPECT_FALSE(std::filesystem::exists(dir / "k.jsonl"));
}

}  // namespace
}  // namespace mk
