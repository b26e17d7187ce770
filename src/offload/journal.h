#pragma once
// The offload's durable memory: a JSON Lines file appended to at every step and folded back
// into the state a later run of the same offload resumes from. Append-only: nothing here
// rewrites, truncates or deletes it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "offload/io/io.h"

namespace mk {

// Where a destination lay when its offload first started: the device of its nearest existing
// folder and the volume's own id where the system tells it. Every later run writes there
// only: a drive gone since leaves its mount folder behind on another device, most often the
// computer's own disk, and a drive mounted again may number its device otherwise but keeps
// its volume id.
struct DriveAtStart {
  std::optional<std::uint64_t> device;
  std::optional<std::string> volumeId;
  friend bool operator==(const DriveAtStart&, const DriveAtStart&) = default;
};
strict::Check read_value(strict::Value v, DriveAtStart& out);

// The seven kinds of journal line (declared outside Record so their default member
// initialisers are usable inside it).
struct JournalStart {
  std::string id;
  std::string source;
  std::vector<std::string> dests;
  std::string algorithm;  // any text is accepted when read
  bool fullVerify = false;
  std::string time;
  std::vector<Entry> files;
  // One per destination, in the order of `dests`; lines of older journals lack it, and their
  // runs take each drive as they find it.
  std::optional<std::vector<DriveAtStart>> drives = std::nullopt;
  friend bool operator==(const JournalStart&, const JournalStart&) = default;
};
struct JournalVerified {
  std::uint64_t dest = 0;
  std::string rel;
  std::uint64_t size = 0;
  std::string hash;
  bool existing = false;
  // The read-back went through the computer's cache (the drive's file system allows no
  // other), so it proves what the computer held, not what reached the drive. Written only
  // when true, so journals of reads past the cache keep their shape.
  bool cached = false;
  // What identified the copy on its drive when it was verified, where the drive could tell. A
  // later run trusts the copy without reading it only while it is still that file; lines of
  // older journals lack it, and their copies are read back again.
  std::optional<FileIdentity> identity = std::nullopt;
  friend bool operator==(const JournalVerified&, const JournalVerified&) = default;
};
struct JournalSourceVerified {
  std::string rel;
  std::string hash;
  friend bool operator==(const JournalSourceVerified&, const JournalSourceVerified&) = default;
};
struct JournalFailed {
  std::optional<std::uint64_t> dest;  // none: about the card itself
  std::string rel;
  std::string reason;
  friend bool operator==(const JournalFailed&, const JournalFailed&) = default;
};
struct JournalDestStopped {
  std::uint64_t dest = 0;
  std::string reason;
  friend bool operator==(const JournalDestStopped&, const JournalDestStopped&) = default;
};
struct JournalMhl {
  std::uint64_t dest = 0;
  std::string file;
  friend bool operator==(const JournalMhl&, const JournalMhl&) = default;
};
struct JournalDone {
  std::string time;
  friend bool operator==(const JournalDone&, const JournalDone&) = default;
};

// One journal line, tagged by "t".
struct Record {
  using Start = JournalStart;
  using Verified = JournalVerified;
  using SourceVerified = JournalSourceVerified;
  using Failed = JournalFailed;
  using DestStopped = JournalDestStopped;
  using Mhl = JournalMhl;
  using Done = JournalDone;

  std::variant<Start, Verified, SourceVerified, Failed, DestStopped, Mhl, Done> v;
  friend bool operator==(const Record&, const Record&) = default;
};

// What a journal's records add up to.
struct ResumeState {
  std::optional<Record::Start> start;  // the first readable "start"
  std::map<std::pair<std::uint64_t, std::string>, std::pair<std::string, std::uint64_t>> verified;  // (dest, rel) -> (hash, size)
  // (dest, rel) -> the copy's identity, for the pairs whose last "verified" line records one.
  std::map<std::pair<std::uint64_t, std::string>, FileIdentity> verifiedIdentity;
  std::map<std::string, std::string> sourceVerified;  // rel -> hash
  std::map<std::uint64_t, std::string> stopped;       // dest -> reason
  std::map<std::uint64_t, std::string> mhl;           // dest -> manifest path
  friend bool operator==(const ResumeState&, const ResumeState&) = default;
};

// The compact line of one record, without its line feed.
std::string journal_line(const Record& r);

// Appends the records, in order, in one append_sync. An empty list touches nothing. When the
// file does not end with a line feed (a line cut short by a crash), a line feed is written
// first so the new records never glue onto the torn one. Fails with the system error.
Status append_journal_record(const std::string& journal, const Io& io, const std::vector<Record>& records);

// The readable records in file order; never fails (an unreadable journal counts as empty).
// Text after the last line feed is ignored; bad lines are skipped silently.
std::vector<Record> read_journal(const Io& io, const std::string& journal);

// Reads one line (blanks around the object allowed) or gives the reader's refusal.
Result<Record> parse_journal_line(std::string_view line);

// Folds the records, in order, into what a run resumes from.
ResumeState replay_journal(const std::vector<Record>& records);

}  // namespace mk
