// Outcome, progress, timestamps, system entries and listing changes.
#include <gtest/gtest.h>

#include <cstdint>

#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "offload/listing.h"
#include "offload/outcome.h"
#include "offload/paths.h"
#include "offload/system_entry.h"
#include "offload/timestamp.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

// Checks the pieces an offload reports and plans with: the JSON of outcomes and volumes, summary
// sentences, speeds and progress, timestamps, name rules, listing differences and room estimates.
// Cases mostly pass hand-built values to one function and compare the exact result, so a changed
// key order, wording or rounding shows up here. drive and outcome_with supply the common volumes
// and outcomes, and a test then alters just the fields it is about. Real files are touched only by
// the test that writes report copies, in a temporary directory.
VolumeInfo drive(const char* device) {
  VolumeInfo v;
  v.device = device;
  v.physical = true;
  v.fsType = "ext4";
  return v;
}

// Puts the same state on every file for every destination, keeping f.dests in step with o.dests by
// index. The tallies inside each DestResult are taken as given and not worked out from the state,
// so a caller sets both.
Outcome outcome_with(std::size_t files, std::vector<DestResult> dests, DestState state) {
  Outcome o;
  o.id = "id";
  o.dests = std::move(dests);
  for (std::size_t i = 0; i < files; ++i) {
    FileResult f{"F" + std::to_string(i), 1, "h", false, {}};
    for (std::size_t d = 0; d < o.dests.size(); ++d) f.dests.push_back(state);
    o.files.push_back(f);
  }
  return o;
}

TEST(OutcomeRecord, PrettyFormRoundTripsWithKeysInOrder) {
  Outcome o;
  o.id = "67d0a1b2-5e3c9f01";
  o.source = "/media/u/CARD";
  o.algorithm = Algorithm::xxh128;
  o.started = "2025-03-11T14:22:33Z";
  o.finished = "2025-03-11T14:28:12Z";
  // The quotes and the tab in the name exercise JSON escaping, and the three states stand in the
  // same order as the three destinations below.
  o.files.push_back(FileResult{"DCIM/A \"q\"\t.MP4", 5, "ab", true,
                               {DestState::verified("ab", false), DestState::failed("No space."), DestState::pending()}});
  VolumeInfo net;
  net.network = true;
  net.device = net.volumeId = "net://srv/share";
  net.mount = "/mnt/share/";
  o.dests = {DestResult{"/d1", drive("/dev/sdb"), std::nullopt, "/d1/ascmhl/0001.mhl", 1, 0},
             DestResult{"/d2", net, "gone.", std::nullopt, 0, 2}, DestResult{"/d3", VolumeInfo{}, std::nullopt, std::nullopt, 0, 0}};
  o.notes = {"Resumed from the journal."};
  o.speeds = Speeds{67.1, {DestSpeed{80.0, std::nullopt}}, true};
  const std::string text = outcome_to_json(o);
  // 60 is the exact length of the expected opening: 2 characters for the brace line and 29 for
  // each of the two key lines.
  EXPECT_EQ(text.substr(0, 60), "{\n  \"id\": \"67d0a1b2-5e3c9f01\",\n  \"source\": \"/media/u/CARD\",\n");
  EXPECT_NE(text.find(R"("rel": "DCIM/A \"q\"\t.MP4")"), std::string::npos);
  EXPECT_NE(text.find("\"dests\": [\n        {\n          \"state\": \"verified\",\n          \"hash\": \"ab\",\n"),
            std::string::npos);
  EXPECT_NE(text.find("\"links\": [],"), std::string::npos);
  // A whole number keeps its decimal in the text, 80.0 and not 80.
  EXPECT_NE(text.find("\"writeMbS\": 80.0,"), std::string::npos);
  EXPECT_NE(text.find("\"stopped\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"volume\": {\n        \"device\": null,\n        \"physical\": false,\n        \"network\": false,\n        \"fsType\": null\n      }"),
            std::string::npos);
  EXPECT_NE(text.back(), '\n');
  // Reading the text back must give an equal record, which covers the fields the searches above
  // don't look at, absent optionals included.
  auto back = strict::from_text<Outcome>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, o);
}

// A failed state carries its kind after its sentence, so a reader acts on the kind and never
// on the words; a failure of no named kind is stored as it always was, and a kind this version
// doesn't know reads as none.
TEST(OutcomeRecord, AFailedStateKeepsItsKind) {
  struct Case {
    DestState state;
    std::string json;
  };
  const Case cases[] = {
      {DestState::failed("No space."), R"({"state":"failed","reason":"No space."})"},
      {DestState::failed("x", Kind::cardRead), R"({"state":"failed","reason":"x","kind":"cardRead"})"},
      {DestState::failed("x", Kind::readBack), R"({"state":"failed","reason":"x","kind":"readBack"})"},
      {DestState::failed("x", Kind::nameTaken), R"({"state":"failed","reason":"x","kind":"nameTaken"})"},
      {DestState::failed("x", Kind::differentFileThere), R"({"state":"failed","reason":"x","kind":"differentFileThere"})"},
      {DestState::failed("x", Kind::writtenIntoSinceCopied),
       R"({"state":"failed","reason":"x","kind":"writtenIntoSinceCopied"})"},
      {DestState::failed("x", Kind::driveGone), R"({"state":"failed","reason":"x","kind":"driveGone"})"},
      {DestState::failed("x", Kind::differsFromCard), R"({"state":"failed","reason":"x","kind":"differsFromCard"})"},
      {DestState::failed("x", Kind::badPath), R"({"state":"failed","reason":"x","kind":"badPath"})"},
      // Kinds of the one list that a copy never fails with are stored as none, as before.
      {DestState::failed("x", Kind::notFound), R"({"state":"failed","reason":"x"})"},
      {DestState::failed("x", Kind::engineFault), R"({"state":"failed","reason":"x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(nlohmann::ordered_json(c.state).dump(), c.json);
    auto back = strict::from_text<DestState>(c.json);
    ASSERT_TRUE(back) << back.error();
    // For notFound and engineFault the JSON holds no kind, yet the state read back must still
    // equal the one built with that kind.
    EXPECT_EQ(*back, c.state);
  }
  for (const char* name : {"someday", "other", "notFound", "storageFull"}) {
    SCOPED_TRACE(name);
    // Here kind comes before state, the reverse of the written order, so reading must not depend
    // on the order of keys.
    const std::string json = std::string(R"({"kind":")") + name + R"(","state":"failed","reason":"x"})";
    auto unknown = strict::from_text<DestState>(json);
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_EQ(*unknown, DestState::failed("x"));
    EXPECT_EQ(unknown->kind, Kind::other);
    EXPECT_EQ(nlohmann::ordered_json(*unknown).dump(), R"({"state":"failed","reason":"x"})");
  }
  // An unknown name is tolerated, but a kind of the wrong type fails the whole parse.
  EXPECT_FALSE(strict::from_text<DestState>(R"({"state":"failed","reason":"x","kind":3})"));
}

TEST(OutcomeRecord, SpeedsNeedSixtyFourMebibytes) {
  // Megabytes are decimal and rounded to one place: 67108864 bytes in one second is 67.108864,
  // shown as 67.1. The limit itself counts as enough; one byte less gives no speed.
  EXPECT_EQ(mb_per_second(67108864, 1'000'000'000), 67.1);
  EXPECT_EQ(mb_per_second(67108863, 1'000'000'000), std::nullopt);
  // Enough bytes but no elapsed time also gives no speed, which avoids dividing by zero.
  EXPECT_EQ(mb_per_second(1ULL << 30, 0), std::nullopt);
  EXPECT_EQ(mb_per_second(100'050'000'000ULL, 1'000'000'000), 100050.0);
  RunCounters c(2, 0);
  // 200 MB in 2 s makes 100.0 for the card. Only the second destination gets write figures, so the
  // first must come out with no speed rather than 0.
  c.cardBytes = 200'000'000;
  c.cardNanos = 2'000'000'000;
  c.write[1].add(100'000'000, 1'000'000'000);
  Speeds s = speeds_from_counters(c);
  EXPECT_EQ(s.cardReadMbS, 100.0);
  ASSERT_EQ(s.dests.size(), 2u);
  EXPECT_EQ(s.dests[0].writeMbS, std::nullopt);
  EXPECT_EQ(s.dests[1].writeMbS, 100.0);
  EXPECT_FALSE(s.overlapped);
}

TEST(OutcomeSummary, SentencesInOrder) {
  auto verified = DestState::verified("h", false);
  auto three = outcome_with(2, {DestResult{"/a", drive("/dev/sda"), {}, "m", 2, 0}, DestResult{"/b", drive("/dev/sdb"), {}, "m", 2, 0},
                                DestResult{"/c", drive("/dev/sdc"), {}, "m", 2, 0}},
                            verified);
  EXPECT_EQ(describe_outcome(three, 2), std::nullopt);

  // Both copies are complete but share /dev/sda, so they count as one separate drive where two are
  // needed.
  auto same_drive = outcome_with(1, {DestResult{"/a", drive("/dev/sda"), {}, "m", 1, 0}, DestResult{"/b", drive("/dev/sda"), {}, "m", 1, 0}},
                                 verified);
  EXPECT_EQ(describe_outcome(same_drive, 2),
            (std::vector<std::string>{"1 complete verified copy on separate drives; 2 needed."}));

  VolumeInfo net = drive("net:x");
  net.network = true;
  VolumeInfo unknown;
  // Each copy drops out for its own reason: the first is on a network volume, the second has no
  // known device, and the third has no manifest path. net keeps physical true from drive, so being
  // on a network is enough to rule it out.
  auto none_count = outcome_with(1, {DestResult{"/a", net, {}, "m", 1, 0}, DestResult{"/b", unknown, {}, "m", 1, 0},
                                     DestResult{"/c", drive("/dev/sdc"), {}, std::nullopt, 1, 0}},
                                 verified);
  EXPECT_EQ(describe_outcome(none_count, 2),
            (std::vector<std::string>{"0 complete verified copies on separate drives; 2 needed."}));

  auto cancelled = outcome_with(3, {DestResult{"/a", drive("/dev/sda"), {}, {}, 0, 0}}, DestState::pending());
  cancelled.cancelled = true;
  // With fullVerify set, the false flag that outcome_with puts in each file is reported as not
  // re-read; the cases above carry the same flag and get no such sentence.
  cancelled.fullVerify = true;
  cancelled.cardChanged = {"+ x", "- y"};
  EXPECT_EQ(describe_outcome(cancelled, 2),
            (std::vector<std::string>{"The offload was stopped before it finished.", "3 files not verified on any drive.",
                                      "3 files not re-read from the card.",
                                      "0 complete verified copies on separate drives; 2 needed.",
                                      "The card changed while it was copied (2)."}));

  // One file takes the singular wording. Just the first sentence is compared, which also shows
  // that unverified files are named before any shortage of copies.
  auto one = outcome_with(1, {DestResult{"/a", drive("/dev/sda"), {}, "m", 0, 0}}, DestState::failed("x"));
  EXPECT_EQ(describe_outcome(one, 1)->front(), "1 file not verified on any drive.");
}

TEST(OutcomeRecord, ReportCopiesAreWrittenAtomicallyUnderTheirNames) {
  test::TempDir dir;
  FaultIo io(posix_io());
  ASSERT_TRUE(write_outcome_copy(io, dir.str(), "abc", "{}"));
  ASSERT_TRUE(write_journal_copy(io, dir.str(), "abc", "line\n"));
  EXPECT_EQ(test::read_file(dir / "offload-abc.json"), "{}");
  EXPECT_EQ(test::read_file(dir / "offload-abc.journal.jsonl"), "line\n");
  // The contents alone couldn't tell how the files were written; the count shows that both went
  // through the atomic operation of the wrapped Io.
  EXPECT_EQ(io.calls(FaultOp::atomic), 2u);
  EXPECT_EQ(journal_write_error(Failure("No space left on device (os error 28)", Kind::storageFull)),
            "Couldn't write the offload journal: No space left on device (os error 28)");
  // A file that can't be read gives empty text here instead of an error.
  EXPECT_EQ(bytes_or_empty(io.read_all((dir / "missing").string())), "");
}

TEST(Progress, SnapshotsCapWorkAndAlertsNameStoppedDrives) {
  RunCounters c(1, 0);
  EngineProgress p;
  p.totalBytes = 100;
  p.workTotal = 200;
  c.copiedBytes = 150;  // one counter may run ahead of the other
  c.readBackBytes = 30;
  // Copied bytes are capped at totalBytes before the read-back is added: min(150, 100) + 30 = 130.
  EXPECT_EQ(progress_snapshot(c, p).workDone, 130u);
  EngineProgress empty;
  // With all totals at zero the cap brings the work done to 0, whatever the counters say.
  EXPECT_EQ(progress_snapshot(c, empty).workDone, 0u);
  p.doneBytes = 100;
  // Once doneBytes reaches totalBytes the work done is the full 200, although the counters alone
  // still give 130.
  EXPECT_EQ(progress_snapshot(c, p).workDone, 200u);

  Plan plan;
  plan.dests = {"/d1", "/d2"};
  // The reason's trailing dots shrink to one full stop in the sentence. The second drive has no
  // reason and so gets no alert, and the final true adds the card's alert after those of the
  // drives.
  auto alerts = stopped_alerts(plan, {std::string("It was unplugged..."), std::nullopt}, true);
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0],
            "/d1 has stopped: It was unplugged. The copies to the other drives carry on; this one can be resumed when it's back.");
  EXPECT_EQ(alerts[1],
            "The card was taken out (or its reader unplugged). Copying stops after the files already read; put it back and Resume.");
  plan.dests = {"/d1"};
  // When the only destination has stopped, the ending changes, since no other copy can carry on.
  EXPECT_EQ(stopped_alerts(plan, {std::string("Full.")}, false).at(0),
            "/d1 has stopped: Full. No drive is left to copy to, so nothing more is copied; Resume once the drives are sorted out.");

  EXPECT_EQ(join_path("/media/E", "DCIM/100CANON/IMG_0001.CR3"), "/media/E/DCIM/100CANON/IMG_0001.CR3");
  // A root that already ends in a slash must not get a second one.
  EXPECT_EQ(join_path("/", "A.MP4"), "/A.MP4");
}

TEST(Timestamp, CivilDatesOverTheWholeRange) {
  // The two 1900 rows lie 86400 seconds apart, from 28 February to 1 March, so that year has no
  // 29th, while 2000 and 2024 do. Years past 9999 are written with all five digits.
  const std::vector<std::pair<UnixTime, const char*>> cases = {
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{-1, 0}, "1969-12-31T23:59:59Z"},
      {{-2, 500000000}, "1969-12-31T23:59:59Z"},  // 1.5 s before 1970
      {{1709164800, 0}, "2024-02-29T00:00:00Z"},
      {{951825600, 0}, "2000-02-29T12:00:00Z"},
      {{-2203891200, 0}, "1900-03-01T00:00:00Z"},
      {{-2203977600, 0}, "1900-02-28T00:00:00Z"},
      {{1741702953, 999999999}, "2025-03-11T14:22:33Z"},
      {{-11644473600, 0}, "1601-01-01T00:00:00Z"},
      {{253402300800, 0}, "10000-01-01T00:00:00Z"},
      {{1833029933770, 0}, "60056-05-28T05:36:10Z"},
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(utc_timestamp(t), text) << t.secs;
  // A fraction is dropped towards 1970: 1.5 s before it becomes 1 s before, 23:59:59. This is the
  // same instant as the row {-2, 500000000}, where the seconds are rounded down and the
  // nanoseconds count forward from there.
  EXPECT_EQ(utc_timestamp(std::chrono::system_clock::time_point{} - std::chrono::milliseconds(1500)), "1969-12-31T23:59:59Z");
}

TEST(SystemEntries, ComponentsAreMatchedExactly) {
  // One matching component anywhere in the path is enough, so a file inside a system folder counts
  // as well; a bare "._" already matches the prefix.
  for (const char* yes : {"._CLIP0001.MP4", "DCIM/._x", "._", "a/.DS_Store/b", "System Volume Information/IndexerVolumeGuid",
                          ".Trashes", ".fseventsd", "$RECYCLE.BIN/S-1", ".Spotlight-V100"})
    EXPECT_TRUE(is_system_entry(yes)) << yes;
  // Case matters, and a backslash doesn't separate components, so "a\.DS_Store" is one ordinary
  // name. Empty paths and empty components match nothing.
  for (const char* no : {".", "_x", ".ds_store", ".trashes", "$Recycle.Bin", "a\\.DS_Store", "", "//", "DCIM/A.MP4"})
    EXPECT_FALSE(is_system_entry(no)) << no;
}

// A name as sentences show it: itself where it reads, each byte that isn't UTF-8 and each
// control character as \xNN.
TEST(CardNames, ShownFormTellsEveryByte) {
  // The last four rows look like UTF-8 but aren't valid: a sequence cut short, an overlong form, a
  // surrogate, and a code point above U+10FFFF. Each of their bytes is escaped by itself. A tab
  // counts as a control character too.
  const std::pair<std::string, std::string> cases[] = {
      {"DCIM/Ü日本 A.JPG", "DCIM/Ü日本 A.JPG"},
      {"DCIM/bad\xff\xfe.JPG", "DCIM/bad\\xFF\\xFE.JPG"},
      {"ctl\x01\t\x7f.JPG", "ctl\\x01\\x09\\x7F.JPG"},
      {"cut\xc3", "cut\\xC3"},
      {"over\xc0\xaf", "over\\xC0\\xAF"},
      {"sur\xed\xa0\x80", "sur\\xED\\xA0\\x80"},
      {"far\xf4\x90\x80\x80", "far\\xF4\\x90\\x80\\x80"},
  };
  for (const auto& [rel, shown] : cases) EXPECT_EQ(shown_name(rel), shown) << shown;
}

// A part file sits beside its target under a name the folder can hold: the target's name with
// the offload's tail, or, where that would pass 255 bytes, a short name made from the target's
// bytes, the same at every run.
TEST(CardNames, APartAtTheNameLimitGetsAShortNameOfItsOwn) {
  const std::string tail = ".id-1.mavikord-part";
  // The tail is 19 bytes, so a name of 236 bytes gives exactly 255 and is kept whole. The loop
  // below starts at 237, the first length that needs a short name.
  const std::string fits(255 - tail.size(), 'a');
  EXPECT_EQ(part_file_path("/d/DCIM/" + fits, "id-1"), "/d/DCIM/" + fits + tail);
  for (const std::string& name : {std::string(255 - tail.size() + 1, 'a'), std::string(255, 'b')}) {
    const std::string part = part_file_path("/d/DCIM/" + name, "id-1");
    EXPECT_TRUE(part.starts_with("/d/DCIM/mavikord-")) << part;
    EXPECT_TRUE(part.ends_with(tail)) << part;
    // The limit applies to a single name and not to the path, so the folder's part is taken off
    // first.
    EXPECT_LE(part.size() - std::string("/d/DCIM/").size(), 255u);
    EXPECT_EQ(part, part_file_path("/d/DCIM/" + name, "id-1"));
  }
  // Two long names in one folder must not end up sharing a part file.
  EXPECT_NE(part_file_path("/d/" + std::string(255, 'b'), "id-1"), part_file_path("/d/" + std::string(255, 'c'), "id-1"));
}

TEST(ListingChanges, LinesBySignThenName) {
  std::vector<Entry> before = {{"b", 1, 10, 0, EntryKind::file}, {"a", 1, 10, 5, EntryKind::file},
                               {"c", 1, 10, 0, EntryKind::file}, {"d", 1, 10, 0, EntryKind::file}};
  std::vector<Entry> after = {{"a", 1, 10, 9, EntryKind::file},  // nanoseconds only
                              {"c", 2, 10, 0, EntryKind::file},  {"d", 0, 10, 0, EntryKind::link},
                              {"e", 1, 10, 0, EntryKind::file},  {"B", 1, 10, 0, EntryKind::file}};
  // "a" has no line because a change in nanoseconds alone doesn't count. "c" differs in size, and
  // "d" became a link. Signs sort by byte value, + before - before ~, and names do too, which puts
  // "B" ahead of "e".
  EXPECT_EQ(listing_changes(before, after), (std::vector<std::string>{"+ B", "+ e", "- b", "~ c", "~ d"}));
  // Entries are matched by name, so the order in which a listing arrives makes no difference.
  std::vector<Entry> shuffled(before.rbegin(), before.rend());
  EXPECT_TRUE(listing_changes(before, shuffled).empty());
}

TEST(RoomOnDrive, SizesRoundUpToWholeBlocks) {
  // A unit of 0 or 1 leaves the size as it is. One byte over a block takes a whole further block:
  // 131073 becomes 262144. Rounding UINT64_MAX up would reach 2^64, which wraps to 0, so the
  // maximum is returned instead.
  struct Case {
    std::uint64_t size, unit, room;
  } cases[] = {
      {0, 131072, 0},            {1, 131072, 131072},        {131072, 131072, 131072},
      {131073, 131072, 262144},  {4097, 4096, 8192},         {5'000'000, 1, 5'000'000},
      {5'000'000, 0, 5'000'000}, {UINT64_MAX, 131072, UINT64_MAX},  // no wrap to a small figure
  };
  for (const auto& c : cases) EXPECT_EQ(room_on_drive(c.size, c.unit), c.room) << c.size << " in " << c.unit;
}

TEST(RoomOnDrive, ACopyTakesItsFilesRoundedAndABlockPerFolderNotThere) {
  const std::vector<Entry> card = {{"DCIM/100/A.JPG", 1000, 0, 0, EntryKind::file},
                                   {"DCIM/100/B.JPG", 200'000, 0, 0, EntryKind::file},
                                   {"DCIM/101/C.JPG", 0, 0, 0, EntryKind::file},
                                   {"DCIM/101/L.JPG", 0, 0, 0, EntryKind::link},
                                   {"TOP.XML", 10, 0, 0, EntryKind::file}};
  std::vector<const Entry*> all;
  // The pointers refer to elements of card, which therefore has to outlive them and stay unchanged
  // in size.
  for (const auto& e : card) all.push_back(&e);
  constexpr std::uint64_t k = 131072;
  // Files: 1 + 2 + 0 + 1 blocks; folders DCIM, DCIM/100, DCIM/101.
  EXPECT_EQ(room_of_copy(all, k), 4 * k + 3 * k);
  // The callback tells which folders are already there, leaving a block for DCIM/101 alone.
  EXPECT_EQ(room_of_copy(all, k, [](const std::string& f) { return f == "DCIM" || f == "DCIM/100"; }), 4 * k + k);
  // With a unit of 1 and every folder there, the result is the plain sum 1000 + 200000 + 10.
  EXPECT_EQ(room_of_copy(all, 1, [](const std::string&) { return true; }), 201'010u);
}

// Two sizes that read alike ("0.6 GB needed, 0.6 GB free") still say how much room to make:
// the shortfall, rounded up so it is never "0 MB", in MB below a GB and in tenths of a GB above.
TEST(RoomOnDrive, ALackOfRoomSaysTheShortfall) {
  // The needed and free figures round to the nearest tenth of a GB, but the shortfall rounds up:
  // 12,000,001 bytes become 13 MB. A shortfall of 999,000,001 bytes would round up to 1000 MB, so
  // it moves to the other unit and reads 1.0 GB.
  struct Case {
    std::uint64_t needed, free;
    const char* text;
  } cases[] = {
      {600'000'001, 600'000'000, "Not enough space: 0.6 GB needed, 0.6 GB free; it needs 1 MB more."},
      {812'000'000, 800'000'000, "Not enough space: 0.8 GB needed, 0.8 GB free; it needs 12 MB more."},
      {812'000'001, 800'000'000, "Not enough space: 0.8 GB needed, 0.8 GB free; it needs 13 MB more."},
      {1'999'000'000, 1'000'000'000, "Not enough space: 2.0 GB needed, 1.0 GB free; it needs 999 MB more."},
      {1'999'000'001, 1'000'000'000, "Not enough space: 2.0 GB needed, 1.0 GB free; it needs 1.0 GB more."},
      {2'000'000'000, 1'000'000'000, "Not enough space: 2.0 GB needed, 1.0 GB free; it needs 1.0 GB more."},
      {5'067'108'864, 1'000'000'000, "Not enough space: 5.1 GB needed, 1.0 GB free; it needs 4.1 GB more."},
  };
  for (const auto& c : cases) EXPECT_EQ(not_enough_space(c.needed, c.free), c.text) << c.needed << " " << c.free;
}

TEST(VolumeRecord, JsonFormLeavesMountAndIdOutWhenAbsent) {
  // Four keys are written even when nothing is known, as null or false, while mount and volumeId
  // appear only once they are set.
  EXPECT_EQ(nlohmann::ordered_json(VolumeInfo{}).dump(), R"({"device":null,"physical":false,"network":false,"fsType":null})");
  VolumeInfo v = drive("/dev/sdb");
  v.mount = "/media/u/CARD/";
  v.volumeId = "vol:1a2b-3c4d";
  EXPECT_EQ(nlohmann::ordered_json(v).dump(),
            R"({"device":"/dev/sdb","physical":true,"network":false,"fsType":"ext4","mount":"/media/u/CARD/","volumeId":"vol:1a2b-3c4d"})");
  auto back = strict::from_text<VolumeInfo>(nlohmann::ordered_json(v).dump());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, v);
  // FAT goes by several names and in either case, so all of these must be recognised.
  for (const char* fat : {"FAT", "FAT32", "vfat", "MSDOS"}) {
    v.fsType = fat;
    EXPECT_TRUE(is_fat_filesystem(v)) << fat;
  }
  // exFAT contains the letters FAT but is a different filesystem, so a plain substring match would
  // be wrong.
  for (const char* other : {"exFAT", "NTFS", "ext4"}) {
    v.fsType = other;
    EXPECT_FALSE(is_fat_filesystem(v)) << other;
  }
  // A filesystem whose type isn't known is not taken for FAT.
  v.fsType.reset();
  EXPECT_FALSE(is_fat_filesystem(v));
}

}  // namespace
}  // namespace mk
