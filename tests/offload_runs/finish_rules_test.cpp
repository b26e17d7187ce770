// The rules that turn an outcome into the finished row, and the progress throttle.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "support/temp_dir.h"

#include "offload/io/posix_io.h"
#include "offload_runs/offload_finish.h"
#include "offload_runs/report_clip_facts.h"
#include "offload_runs/texts.h"

namespace mk {
namespace {

Outcome outcome_of(std::size_t dests, std::vector<std::vector<DestState>> files) {
  Outcome o;
  o.source = "/home/u/Cards/A001";
  for (std::size_t p = 0; p < dests; ++p) o.dests.push_back(DestResult{"/d" + std::to_string(p + 1), {}, {}, {}, 0, 0});
  int k = 0;
  for (auto& states : files) o.files.push_back(FileResult{"f" + std::to_string(k++), 1, std::nullopt, true, std::move(states)});
  return o;
}

const DestState V = DestState::verified("h", false);
const DestState P = DestState::pending();

TEST(FinishRules, StatusAndError) {
  HistoryRow row;
  // Done, and every file counted.
  Outcome done = outcome_of(2, {{V, V}, {V, V}});
  set_status_and_error(row, done);
  EXPECT_EQ(row.status, HistoryStatus::done);
  EXPECT_FALSE(row.error);
  EXPECT_EQ(count_verified_everywhere(done), 2u);

  // Cancelled after everything was verified still ends stopped.
  done.cancelled = true;
  set_status_and_error(row, done);
  EXPECT_EQ(row.status, HistoryStatus::stopped);
  EXPECT_EQ(row.error, runs_text::kStoppedEarly);

  // The first drive stopped with none of 12 files, the second complete.
  std::vector<std::vector<DestState>> twelve(12, {P, V});
  Outcome half = outcome_of(2, twelve);
  half.dests[0].stopped = "The drive is full.";
  set_status_and_error(row, half);
  EXPECT_EQ(row.status, HistoryStatus::stopped);
  EXPECT_EQ(row.error, "Not finished: 12 files still to copy to /d1 (The drive is full). Resume when the card and drives "
                       "are back; only what's missing is copied.");

  // Every drive stopped, nothing verified anywhere; a short state list counts as missing.
  Outcome none = outcome_of(2, {{P}, {}});
  none.dests[0].stopped = "write failed: no space.";
  none.dests[1].stopped = "gone";
  set_status_and_error(row, none);
  EXPECT_EQ(row.error, "Nothing was copied: no drive could take this card. 2 files still to copy to /d1 (write failed: no "
                       "space); 2 files still to copy to /d2 (gone). Sort the drives out, then Resume.");

  // An empty card is done with nothing to count.
  Outcome empty = outcome_of(1, {});
  set_status_and_error(row, empty);
  EXPECT_EQ(row.status, HistoryStatus::done);
  EXPECT_EQ(count_verified_everywhere(empty), 0u);
}

// A copy refused because another file stands under its name is named with what clears the
// way; "Resume" alone would meet the same file again.
TEST(FinishRules, AFileInTheWayIsNamedWithWhatToDo) {
  const DestState X = DestState::failed(kDifferentFileThere, Kind::differentFileThere);
  // Of the card's name and size, its bytes not the card's: the copy itself has changed.
  const DestState D = DestState::failed(kDifferentFileThere, Kind::differsFromCard);
  const DestState F = DestState::failed("couldn't read it back: gone");
  const DestState B = DestState::failed("this drive can't hold its name, which isn't UTF-8 (Invalid or incomplete multibyte or wide character (os error 84))", Kind::badPath);
  struct Case {
    const char* what;
    std::size_t dests;
    std::vector<std::vector<DestState>> files;
    std::string error;
  };
  const Case cases[] = {
      {"one file in the way", 2, {{V, X}, {V, V}},
       "Not finished: a different file is already on /d2 as f0. Move that file aside on the drive (or rename it), then "
       "Resume; only what's missing is copied."},
      {"in the way beside files still to copy", 2, {{X, V}, {F, V}, {P, X}},
       "Not finished: 2 files still to copy to /d1; a different file is already on /d1 as f0; a different file is already "
       "on /d2 as f2. Move those files aside on the drive (or rename them), then Resume when the card and drives are back; "
       "only what's missing is copied."},
      {"more than three on one drive", 1, {{X}, {X}, {X}, {X}, {X}},
       "Not finished: different files are already on /d1 as f0, f1, f2 and 2 more. Move those files aside on the drive "
       "(or rename them), then Resume; only what's missing is copied."},
      {"a copy that differs from the card", 2, {{V, D}, {V, V}},
       "Not finished: the copy on /d2 as f0 differs from the card. Move that file aside on the drive (or rename it), then "
       "Resume; only what's missing is copied."},
      {"a name the drive can't hold", 2, {{V, B}, {V, V}},
       "Not finished: /d2 can't hold the name of f0. Copy what a drive can't hold the name of to one that can (such as "
       "ext4 or this computer's own disk); only what's missing is copied."},
      {"names a drive can't hold beside a file still to copy", 1, {{B}, {B}, {F}},
       "Not finished: /d1 can't hold the names of f0, f1; 1 file still to copy to /d1. Resume to copy it again; Copy "
       "what a drive can't hold the name of to one that can (such as ext4 or this computer's own disk); only what's "
       "missing is copied."},
      {"copies that differ beside a file in the way", 1, {{D}, {X}, {D}},
       "Not finished: a different file is already on /d1 as f1; the copies on /d1 as f0, f2 differ from the card. Move "
       "those files aside on the drive (or rename them), then Resume; only what's missing is copied."},
  };
  for (const auto& c : cases) {
    HistoryRow row;
    set_status_and_error(row, outcome_of(c.dests, c.files));
    EXPECT_EQ(row.status, HistoryStatus::stopped) << c.what;
    EXPECT_EQ(row.error, c.error) << c.what;
  }
}

// Copies Mavikord wrote keywords into after the offload hold the user's work: the row names
// them and never asks for them to be moved aside; with nothing else short the run is done, not
// a resume that would meet them again, and the earlier Safe to format stays in view.
TEST(FinishRules, CopiesMavikordWroteIntoAreNeverInTheWay) {
  const DestState W = DestState::failed(runs_text::kWrittenIntoSinceCopied, Kind::writtenIntoSinceCopied);
  const DestState X = DestState::failed(kDifferentFileThere, Kind::differentFileThere);
  struct Case {
    const char* what;
    std::vector<std::vector<DestState>> files;
    std::optional<std::string> earlier;
    HistoryStatus status;
    std::optional<std::string> error;
    std::vector<std::string> reasons;  // what leads notSafeBecause
    bool wholeVolume = true;
  };
  const std::string kept =
      "Mavikord wrote keywords, positions or credits into 2 files on /d1 after offloading them (f0, f1); the untouched "
      "copies it kept beside them match the card, so leave them where they are";
  const Case cases[] = {
      {"all that is short, after a safe offload", {{W, V}, {W, V}, {V, V}}, "2026-12-18T14:02:11Z", HistoryStatus::done,
       std::nullopt, {kept + ".", "This card was Safe to format after the offload of 2026-12-18 14:02 UTC."}},
      {"all that is short, never safe before", {{W, V}, {W, V}}, std::nullopt, HistoryStatus::done, std::nullopt,
       {kept + "."}},
      {"a folder verified before", {{W, V}, {W, V}}, "2026-12-18T14:02:11Z", HistoryStatus::done, std::nullopt,
       {kept + ".", "This folder was verified on every drive after the offload of 2026-12-18 14:02 UTC."}, false},
      {"beside a file in the way", {{W, V}, {W, V}, {V, X}}, std::nullopt, HistoryStatus::stopped,
       "Not finished: a different file is already on /d2 as f2; " + kept +
           ". Move that file aside on the drive (or rename it), then Resume; only what's missing is copied.",
       {}},
      {"beside files still to copy", {{W, V}, {W, V}, {V, P}}, std::nullopt, HistoryStatus::stopped,
       "Not finished: 1 file still to copy to /d2; " + kept +
           ". Resume when the card and drives are back; only what's missing is copied.",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HistoryRow row;
    row.notSafeBecause = {"1 complete verified copy on separate drives; 2 needed."};
    Outcome o = outcome_of(2, c.files);
    o.source = "/media/u/A001";
    set_status_and_error(row, o, FinishFacts{c.earlier, 2, c.wholeVolume});
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.error, c.error);
    std::vector<std::string> lead(row.notSafeBecause.begin(),
                                  row.notSafeBecause.begin() + std::min(c.reasons.size(), row.notSafeBecause.size()));
    EXPECT_EQ(lead, c.reasons);
    EXPECT_EQ(row.notSafeBecause.back(), "1 complete verified copy on separate drives; 2 needed.");
  }
}

// A card met again after Mavikord wrote into its masters: every copy matches the card or keeps
// the card's file untouched beside the user's work, so the verdict of the earlier offload stays
// in the headline; anything else against it now, or no earlier verdict, keeps it not safe.
TEST(FinishRules, ACardMetAgainPastMastersMavikordWroteIntoKeepsTheEarlierVerdict) {
  const DestState W = DestState::failed("any words at all", Kind::writtenIntoSinceCopied);
  const DestState Wtext = DestState::failed(runs_text::kWrittenIntoSinceCopied);  // the words alone are no kind
  struct Case {
    const char* what;
    std::vector<std::vector<DestState>> files;
    std::optional<std::string> earlier;
    std::vector<std::string> cardChanged;
    bool safe;
    HistoryStatus status;
  };
  const std::string when = "2026-12-18T14:02:11Z";
  const Case cases[] = {
      {"safe before, every copy matches or is kept", {{W, V}, {V, V}, {V, W}}, when, {}, true, HistoryStatus::done},
      {"never safe before", {{W, V}, {V, V}}, std::nullopt, {}, false, HistoryStatus::done},
      {"safe before, the card changed while copied", {{W, V}, {V, V}}, when, {"f1"}, false, HistoryStatus::done},
      {"safe before, a copy written into of no kind", {{Wtext, V}, {V, V}}, when, {}, false, HistoryStatus::stopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = outcome_of(2, c.files);
    for (std::size_t p = 0; p < o.dests.size(); ++p) {
      o.dests[p].mhl = "/d/ascmhl/0001.mhl";
      o.dests[p].volume.device = "/dev/sd" + std::string(1, static_cast<char>('b' + p));
    }
    o.cardChanged = c.cardChanged;
    HistoryRow row;
    auto reasons = describe_outcome(o, 2);
    ASSERT_TRUE(reasons);
    row.notSafeBecause = *reasons;
    set_status_and_error(row, o, FinishFacts{c.earlier, 2, true});
    EXPECT_EQ(row.safe, c.safe);
    EXPECT_EQ(row.status, c.status);
    if (c.safe) EXPECT_TRUE(row.notSafeBecause.empty()) << ::testing::PrintToString(row.notSafeBecause);
    else EXPECT_FALSE(row.notSafeBecause.empty());
  }
}

// The row of a card met again says one thing throughout: a copy Mavikord wrote into since is
// held by its untouched copy in the reasons, the count and the drives the row names, and with an
// earlier Safe to format and nothing else against it the verdict stands; without one the row
// says why those copies don't make it safe.
TEST(FinishRules, ACopyWrittenIntoIsHeldByItsUntouchedCopyThroughoutTheRow) {
  const DestState W = DestState::failed(runs_text::kWrittenIntoSinceCopied, Kind::writtenIntoSinceCopied);
  const DestState N = DestState::failed("A file with this name appeared on the drive during the copy. Nothing was replaced.",
                                        Kind::nameTaken);
  struct Case {
    const char* what;
    std::vector<std::vector<DestState>> files;
    std::optional<std::string> earlier;
    bool safe;
    std::uint64_t verifiedEverywhere;
    std::vector<std::string> reasons;
  };
  const std::string when = "2026-12-18T14:02:11Z";
  const std::string kept_one =
      "Mavikord wrote keywords, positions or credits into f0 on /d1 after offloading it; the untouched copy it kept "
      "beside it matches the card, so leave it where it is";
  const std::string kept_two = "Mavikord wrote keywords, positions or credits into f0 on /d2 after offloading it; the "
                               "untouched copy it kept beside it matches the card, so leave it where it is";
  const Case cases[] = {
      {"a name taken on the other drive", {{W, N}, {V, V}}, std::nullopt, false, 1,
       {"1 complete verified copy on separate drives; 2 needed."}},
      {"kept on both drives after a safe offload", {{W, W}, {V, V}}, when, true, 2, {}},
      {"kept on both drives, never safe before", {{W, W}, {V, V}}, std::nullopt, false, 2,
       {kept_one + ".", kept_two + ".", runs_text::kKeptCopiesAloneCard}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = outcome_of(2, c.files);
    for (std::size_t p = 0; p < o.dests.size(); ++p) {
      o.dests[p].mhl = "/d/ascmhl/0002.mhl";
      o.dests[p].volume.device = "/dev/sd" + std::string(1, static_cast<char>('b' + p));
    }
    for (auto& f : o.files) f.sourceHash = "h";
    HistoryRow row;
    FinishVerdict v = finish_verdict(o, 2);
    row.safe = v.safe;
    row.notSafeBecause = v.notSafeBecause;
    set_status_and_error(row, o, FinishFacts{c.earlier, 2, true});
    EXPECT_EQ(row.safe, c.safe);
    EXPECT_EQ(v.verifiedEverywhere, c.verifiedEverywhere);
    EXPECT_EQ(row.notSafeBecause, c.reasons);
  }
}

// A "Not finished" row leads with the kinds of failure and their counts, so the user knows
// whether resuming can help before reading which drive misses what.
TEST(FinishRules, NotFinishedLeadsWithTheKindsOfFailure) {
  const DestState C = DestState::failed("read error on the card: EIO", Kind::cardRead);
  const DestState R = DestState::failed("read back with hash 1, the card's is 2", Kind::readBack);
  const DestState N = DestState::failed("A file with this name appeared on the drive during the copy. Nothing was replaced.",
                                        Kind::nameTaken);
  struct Case {
    const char* what;
    std::vector<std::vector<DestState>> files;
    std::string error;
  };
  // Each cause with the advice that helps with it; "when the card and drives are back" only
  // where one of them went away.
  const std::string only = "; only what's missing is copied.";
  const Case cases[] = {
      {"card read errors and a read-back", {{C, C}, {C, C}, {R, V}, {V, V}},
       "Not finished: 2 files couldn't be read from the card; 1 copy didn't read back the same; 3 files still to copy to "
       "/d1; 2 files still to copy to /d2. Resume to read them from the card again, in another reader if they fail "
       "again; Resume to copy it again, and check that drive and its cable if a copy reads back differently again" + only},
      {"one of each", {{C, C}, {R, V}, {V, N}},
       "Not finished: 1 file couldn't be read from the card; 1 copy didn't read back the same; another file took the name "
       "of 1 copy on the drive while it was written; 2 files still to copy to /d1; 2 files still to copy to /d2. Resume "
       "to read it from the card again, in another reader if it fails again; Resume to copy it again, and check that "
       "drive and its cable if a copy reads back differently again; Move the file that took its name aside on the "
       "drive, then Resume" + only},
      {"names taken twice", {{N, V}, {N, V}},
       "Not finished: other files took the names of 2 copies on the drive while they were written; 2 files still to copy "
       "to /d1. Move the files that took their names aside on the drive, then Resume" + only},
      {"kinds by their kind, never by their words", {{DestState::failed(C.reason), V}},
       "Not finished: 1 file still to copy to /d1. Resume to copy it again" + only},
      {"a copy failed on a drive that went away",
       {{DestState::failed("couldn't check the drive: Transport endpoint is not connected (os error 107)", Kind::driveGone), V},
        {V, V}},
       "Not finished: 1 file still to copy to /d1. Resume when the card and drives are back" + only},
      {"a read error beside files left when the card went", {{C, V}, {P, V}},
       "Not finished: 1 file couldn't be read from the card; 2 files still to copy to /d1. Resume when the card and "
       "drives are back; Resume to read it from the card again, in another reader if it fails again" + only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HistoryRow row;
    set_status_and_error(row, outcome_of(2, c.files));
    EXPECT_EQ(row.status, HistoryStatus::stopped);
    EXPECT_EQ(row.error, c.error);
  }
}

// A card taken out mid-copy leaves its files pending on drives that never stopped: the row says
// the card went, not just that files are left, whatever else the run met.
TEST(FinishRules, ACardTakenOutIsNamedInTheRow) {
  const DestState C = DestState::failed("read error on the card: EIO", Kind::cardRead);
  const DestState X = DestState::failed(kDifferentFileThere, Kind::differentFileThere);
  struct Case {
    const char* what;
    std::vector<std::vector<DestState>> files;
    std::optional<std::string> stopped;  // of /d2
    std::string error;
  };
  const std::string lead = "Not finished: the card was taken out (or its reader unplugged) during the copy; ";
  const std::string only = "; only what's missing is copied.";
  const Case cases[] = {
      {"files left on both drives", {{V, V}, {P, P}, {P, P}}, std::nullopt,
       lead + "2 files still to copy to /d1; 2 files still to copy to /d2. Resume when the card and drives are back" + only},
      {"beside a read error", {{C, V}, {P, P}}, std::nullopt,
       lead + "1 file couldn't be read from the card; 2 files still to copy to /d1; 1 file still to copy to /d2. Resume "
              "when the card and drives are back; Resume to read it from the card again, in another reader if it fails again" +
           only},
      {"beside a drive that stopped", {{V, P}, {P, P}}, "The drive is full.",
       lead + "1 file still to copy to /d1; 2 files still to copy to /d2 (The drive is full). Resume when the card and "
              "drives are back" + only},
      {"beside a file in the way", {{V, X}, {P, P}}, std::nullopt,
       lead + "1 file still to copy to /d1; 1 file still to copy to /d2; a different file is already on /d2 as f0. Move "
              "that file aside on the drive (or rename it), then Resume when the card and drives are back" + only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = outcome_of(2, c.files);
    o.warnings = {"Couldn't confirm which physical drive /d1 is on.", kCardTakenOutWarning};
    o.dests[1].stopped = c.stopped;
    HistoryRow row;
    set_status_and_error(row, o);
    EXPECT_EQ(row.status, HistoryStatus::stopped);
    EXPECT_EQ(row.error, c.error);
  }
}

TEST(FinishRules, TheEarlierSafeOffloadOfTheSameCard) {
  auto row = [](std::string id, std::string fp, HistoryStatus st, bool safe, std::optional<std::string> finished) {
    HistoryRow r;
    r.id = std::move(id);
    r.fingerprint = std::move(fp);
    r.status = st;
    r.safe = safe;
    r.started = finished.value_or("2026-12-18T09:00:00Z");
    r.finished = std::move(finished);
    return r;
  };
  // Safe on other drives: the untouched copies here keep no verdict of those.
  HistoryRow elsewhere = row("x", "fp1", HistoryStatus::done, true, "2026-12-18T11:30:00Z");
  elsewhere.dests = {"/media/u/OTHER/2026-12-18/A001"};
  HistoryRow here_too = row("y", "fp1", HistoryStatus::done, true, "2026-12-18T11:40:00Z");
  here_too.dests = {"/media/u/A/2026-12-18/A001", "/media/u/OTHER/2026-12-18/A001"};
  const HistoryRows rows(std::vector<HistoryRow>{
      row("a", "fp1", HistoryStatus::done, true, "2026-12-18T10:00:00Z"),
      row("b", "fp1", HistoryStatus::done, true, "2026-12-18T11:00:00Z"),
      elsewhere,
      here_too,
      row("c", "fp1", HistoryStatus::stopped, false, "2026-12-18T12:00:00Z"),
      row("d", "fp2", HistoryStatus::done, true, "2026-12-18T13:00:00Z"),
      row("e", "fp1", HistoryStatus::done, true, "2026-12-19T12:00:00Z"),  // after the run started
  });
  HistoryRow now = row("now", "fp1", HistoryStatus::running, false, std::nullopt);
  now.started = "2026-12-19T08:00:00Z";
  EXPECT_EQ(earlier_safe_offload(rows, now), "2026-12-18T11:00:00Z");
  now.fingerprint = "fp3";
  EXPECT_EQ(earlier_safe_offload(rows, now), std::nullopt);
  now.id = "b";  // a resume of the safe one itself
  now.fingerprint = "fp1";
  EXPECT_EQ(earlier_safe_offload(rows, now), "2026-12-18T10:00:00Z");
  // The same drives in another order, a folder written with its final "/": the same copies.
  now.id = "now";
  now.dests = {"/media/u/OTHER/2026-12-18/A001/", "/media/u/A/2026-12-18/A001"};
  EXPECT_EQ(earlier_safe_offload(rows, now), "2026-12-18T11:40:00Z");
  now.dests = {"/media/u/A/2026-12-18/A001"};
  EXPECT_EQ(earlier_safe_offload(rows, now), std::nullopt);
}

TEST(FinishRules, NoDestinationResultsIsNeverVerifiedEverywhere) {
  Outcome o = outcome_of(0, {{}, {}});
  EXPECT_EQ(count_verified_everywhere(o), 0u);
  HistoryRow row;
  set_status_and_error(row, o);
  EXPECT_EQ(row.status, HistoryStatus::stopped);
  EXPECT_EQ(row.error, runs_text::kNoDestinationResults);
  // Nor is a file whose state list is shorter than the destinations.
  EXPECT_EQ(count_verified_everywhere(outcome_of(2, {{V}})), 0u);
}

TEST(FinishRules, SpeedNotes) {
  EXPECT_EQ(speed_text(95.4), "95 MB/s");
  EXPECT_EQ(speed_text(1049.6), "1,050 MB/s");
  EXPECT_EQ(speed_text(-3), "0 MB/s");
  EXPECT_EQ(speed_text(2'500'000.2), "2500,000 MB/s");

  Outcome o = outcome_of(1, {{V}});
  o.source = "/run/media/user/CARD";  // a card wherever it is mounted: the offload recorded a whole volume
  o.speeds = Speeds{95.4, {DestSpeed{1049.6, 310}}, false};
  auto label = [](const std::string&) -> std::optional<std::string> { return "Backup (/d1)"; };
  auto notes = speed_summary(o, true, label);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0], "The card read at 95 MB/s.");
  EXPECT_EQ(notes[1], "Backup (/d1) wrote at 1,050 MB/s, read back at 310 MB/s.");
  EXPECT_EQ(notes[2], "The slowest link was the card (or its reader), at 95 MB/s: an offload goes at the speed of its slowest link.");
  o.source = "/media/user/CARD";  // a folder the user chose, though it looks like a mount
  notes = speed_summary(o, false, label);
  EXPECT_EQ(notes[0], "The folder read at 95 MB/s.");
  EXPECT_EQ(notes[2], "The slowest link was the drive the folder is on, at 95 MB/s: an offload goes at the speed of its slowest link.");
  o.speeds->cardReadMbS = 35;
  EXPECT_EQ(speed_summary(o, true, label).back(), runs_text::kUsb2);
  o.speeds->cardReadMbS.reset();
  EXPECT_EQ(speed_summary(o, true, [](const std::string&) { return std::optional<std::string>(); }),
            std::vector<std::string>{"copy 1 wrote at 1,050 MB/s, read back at 310 MB/s."});
  o.speeds.reset();
  EXPECT_TRUE(speed_summary(o, true, label).empty());
}

TEST(FinishRules, ProgressThrottle) {
  using Clock = ProgressForwarder::Clock;
  Clock::time_point now{};
  std::vector<std::string> sent;
  ProgressForwarder f("1-00000001", [&](const EngineProgress& p) { sent.push_back(p.phase); }, [&] { return now; });
  f(EngineProgress{"copying"});  // the first always passes
  now += std::chrono::milliseconds(100);
  f(EngineProgress{"copying"});
  f(EngineProgress{"verifying"});
  f(EngineProgress{"writing records"});
  now += std::chrono::milliseconds(249);
  f(EngineProgress{"copying"});
  now += std::chrono::milliseconds(1);
  f(EngineProgress{"verifying"});
  EXPECT_EQ(sent, (std::vector<std::string>{"copying", "writing records", "verifying"}));
  // A new alert goes at once, however soon after the last update: the copy may then wait on
  // its drive for minutes without another.
  now += std::chrono::milliseconds(10);
  EngineProgress quiet{"copying"};
  quiet.alerts = {"/media/B hasn't answered for 10 s; the copy waits for it up to 2 minutes, then goes on without it"};
  f(quiet);
  now += std::chrono::milliseconds(10);
  f(quiet);
  EXPECT_EQ(sent, (std::vector<std::string>{"copying", "writing records", "verifying", "copying"}));
}

// A clip's duration at its recording's format rate, which the timecode's rate needn't be; each
// sidecar goes with the clip whose name it begins with most closely.
TEST(ReportClipFacts, DurationsAtTheFormatRateAndSidecarsToTheirOwnClips) {
  const struct {
    const char* format;  // the VideoFrame's formatFps, "" for none
    const char* tc;      // the LtcChangeTable's tcFps, "" for none
    int frames;
    const char* duration;
  } cases[] = {
      {"25p", "25", 260, "00:00:10:10"}, {"50p", "25", 500, "00:00:10:00"},   {"59.94p", "30", 600, "00:00:10:00"},
      {"23.98p", "24", 240, "00:00:10:00"}, {"50i", "25", 250, "00:00:10:00"}, {"", "25", 90025, "01:00:01:00"},
      {"", "", 250, "250 frames"},      {"fast", "", 250, "250 frames"},
  };
  for (const auto& c : cases) {
    test::TempDir card;
    std::string xml = "<NonRealTimeMeta><Duration value=\"" + std::to_string(c.frames) + "\"/><LtcChangeTable";
    if (*c.tc) xml += std::string(" tcFps=\"") + c.tc + "\"";
    xml += "><LtcChange frameCount=\"0\" value=\"00000001\"/></LtcChangeTable>";
    if (*c.format) xml += std::string("<VideoFormat><VideoFrame formatFps=\"") + c.format + "\"/></VideoFormat>";
    xml += "</NonRealTimeMeta>";
    test::write_file(card / "CLIP/C00012M01.XML", xml);
    Outcome o;
    o.source = card.path().string();
    for (const char* rel : {"CLIP/C0001.MP4", "CLIP/C00012.MP4", "CLIP/C00012M01.XML"})
      o.files.push_back(FileResult{rel, 10, std::nullopt, true, {}});
    o.files.back().size = xml.size();
    const ReportClips facts = report_clip_facts(posix_io(), o);
    ASSERT_EQ(facts.clips.size(), 1u) << c.format;
    EXPECT_EQ(facts.clips[0].rel, "CLIP/C00012.MP4") << c.format;
    EXPECT_EQ(facts.clips[0].duration, c.duration) << c.format << " " << c.tc;
    EXPECT_EQ(facts.clips[0].timecode, "01:00:00:00") << c.format;
    EXPECT_EQ(facts.camera, "") << c.format;
  }
}

}  // namespace
}  // namespace mk
