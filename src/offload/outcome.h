#pragma once
// The engine's answer for one offload: every file on every destination, each destination's
// end state, card changes, what the user must be told, and measured speeds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/algorithm.h"
#include "common/strict_json.h"
#include "offload/io/io.h"
#include "offload/progress.h"

namespace mk {

enum class DestStateKind { verified, failed, pending };

// Why a copy failed when another file already stands under its name on the destination: it is
// left as it is, so only the user can clear the way (the history row tells them so).
inline constexpr const char* kDifferentFileThere =
    "A different file with this name is already on this drive. Nothing was replaced.";

// The warning of a run whose card was taken out mid-copy: the outcome's one record of it, which
// the finished row reads to say so.
inline constexpr const char* kCardTakenOutWarning =
    "The card was taken out (or its reader unplugged) during the copy, so copying stopped. Put it back and Resume: only "
    "what's missing is copied.";

// The reason of a card's file that a FIFO, a device or a socket took the place of after the
// card was listed: it is never opened for reading, which could wait for ever.
inline constexpr const char* kNoLongerAFileReason = "changed on the card since it was checked: it isn't a file any more";

// The warning for a verified copy that no ASC MHL hash list can name (`why` from
// hash_list_refusal): "<name> was copied and verified but isn't in the ASC MHL hash list: <why>."
std::string not_in_hash_list_sentence(std::string_view shownName, std::string_view why);

// The reason of a copy or folder its drive refused to create by its name, from the create's
// failure `e` at `path`: "this drive can't hold its name, which isn't UTF-8 (<system words>)" or
// "…, which holds the character U+0001 (…)" (exFAT, FAT and NTFS hold names of UTF-16 without
// control characters). None when the name is one every drive holds or `e` has another cause
// (no room, no right, a name taken). Such a copy is named with this, never made under another
// name, and is not tried again: the drive answers the same.
std::optional<std::string> name_refused_reason(std::string_view path, const Failure& e);

// What kind of failure a failed copy met, beside the sentence that tells the user: callers act
// on the kind, so a reworded sentence never changes what they do. A failed state holds one of
// the kinds a copy fails with (below) or `other`, and is stored with "kind" (its kind_name) only
// for one of these, so every other state is stored as before:
//   cardRead, readBack, nameTaken, differentFileThere, writtenIntoSinceCopied, driveGone,
//   differsFromCard, badPath (the drive can't hold the file's name: name_refused_reason).
bool is_copy_fail_kind(Kind k);

// One file on one destination; tagged by "state" in JSON ("verified", "failed", "pending").
// A failed state of a kind other than `other` carries "kind" after its "reason".
struct DestState {
  DestStateKind state = DestStateKind::pending;
  std::string hash;       // verified: the card's hash, lower-case hex
  bool existing = false;  // verified: found already there and compared, not written
  std::string reason;     // failed: the sentence of the last failure
  Kind kind = Kind::other;  // failed: what kind of failure `reason` tells

  static DestState verified(std::string hash, bool existing) {
    return DestState{DestStateKind::verified, std::move(hash), existing, {}, Kind::other};
  }
  // A kind a copy never fails with is `other` here, as it would be once stored and read back.
  static DestState failed(std::string reason, Kind kind = Kind::other) {
    return DestState{DestStateKind::failed, {}, false, std::move(reason), is_copy_fail_kind(kind) ? kind : Kind::other};
  }
  static DestState pending() { return DestState{}; }
  bool is_verified() const { return state == DestStateKind::verified; }
  friend bool operator==(const DestState&, const DestState&) = default;
};

struct FileResult {
  std::string rel;
  std::uint64_t size = 0;
  std::optional<std::string> sourceHash;
  bool sourceVerified = false;
  std::vector<DestState> dests;  // one per destination, in the outcome's order
  friend bool operator==(const FileResult&, const FileResult&) = default;
};

struct DestResult {
  std::string path;
  VolumeInfo volume;
  std::optional<std::string> stopped;
  std::optional<std::string> mhl;
  std::uint64_t verifiedFiles = 0;
  std::uint64_t cachedReadbacks = 0;
  friend bool operator==(const DestResult&, const DestResult&) = default;
};

struct DestSpeed {
  std::optional<double> writeMbS;
  std::optional<double> readBackMbS;
  friend bool operator==(const DestSpeed&, const DestSpeed&) = default;
};

struct Speeds {
  std::optional<double> cardReadMbS;
  std::vector<DestSpeed> dests;
  bool overlapped = false;  // defaulted when read
  friend bool operator==(const Speeds&, const Speeds&) = default;
};

struct Outcome {
  std::string id;
  std::string source;
  Algorithm algorithm = Algorithm::xxh64;
  bool fullVerify = false;
  std::string started;
  std::string finished;
  std::vector<FileResult> files;
  std::vector<DestResult> dests;
  std::vector<std::string> links;
  std::vector<std::string> cardChanged;
  bool cancelled = false;
  std::vector<std::string> warnings;
  std::vector<std::string> notes;  // defaulted (empty) when read
  std::optional<Speeds> speeds;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// JSON forms, keys in declaration order, absent optionals as null.
void to_json(nlohmann::ordered_json& j, const DestState& s);
void to_json(nlohmann::ordered_json& j, const FileResult& f);
void to_json(nlohmann::ordered_json& j, const DestResult& d);
void to_json(nlohmann::ordered_json& j, const DestSpeed& d);
void to_json(nlohmann::ordered_json& j, const Speeds& s);
void to_json(nlohmann::ordered_json& j, const Outcome& o);

// The same objects as plain nlohmann::json (keys then sort by name).
void to_json(nlohmann::json& j, const DestState& s);
void to_json(nlohmann::json& j, const FileResult& f);
void to_json(nlohmann::json& j, const DestResult& d);
void to_json(nlohmann::json& j, const DestSpeed& d);
void to_json(nlohmann::json& j, const Speeds& s);
void to_json(nlohmann::json& j, const Outcome& o);

// The pretty form written to disk (two-space indent, no final newline, non-ASCII as is).
std::string outcome_to_json(const Outcome& o);

// Strict readers (reading kinds as the records' comments say).
strict::Check read_value(strict::Value v, DestState& out);
strict::Check read_value(strict::Value v, FileResult& out);
strict::Check read_value(strict::Value v, DestResult& out);
strict::Check read_value(strict::Value v, DestSpeed& out);
strict::Check read_value(strict::Value v, Speeds& out);
strict::Check read_value(strict::Value v, Outcome& out);
// j.get<T>() for the records above: the strict rules, a refusal thrown as json::type_error.
void from_json(const nlohmann::json& j, DestState& out);
void from_json(const nlohmann::ordered_json& j, DestState& out);
void from_json(const nlohmann::json& j, FileResult& out);
void from_json(const nlohmann::ordered_json& j, FileResult& out);
void from_json(const nlohmann::json& j, DestResult& out);
void from_json(const nlohmann::ordered_json& j, DestResult& out);
void from_json(const nlohmann::json& j, DestSpeed& out);
void from_json(const nlohmann::ordered_json& j, DestSpeed& out);
void from_json(const nlohmann::json& j, Speeds& out);
void from_json(const nlohmann::ordered_json& j, Speeds& out);
void from_json(const nlohmann::json& j, Outcome& out);
void from_json(const nlohmann::ordered_json& j, Outcome& out);

// MB/s (10^6 bytes) to one decimal, halves away from zero; none below 64 MiB or at 0 ns.
std::optional<double> mb_per_second(std::uint64_t bytes, std::uint64_t nanos);
// Speeds from the run's counters; `overlapped` false (the run sets it).
Speeds speeds_from_counters(const RunCounters& c);

// What a copy whose read-backs came from this computer's cache proves, named by `copy` (the
// destination, or "Copy 2" in a report): "<copy>: <n> read-back(s) went through this
// computer's cache, … rather than what reached the drive." The page finds it beside its drive
// by its start, held by a cases file both sides read (web/src/areas/offload/warnings.cases.json).
std::string cached_read_backs_sentence(std::string_view copy, std::uint64_t n);

// Why the card is not yet safe to format, or none when nothing stands against it. `needed`
// is the number of complete copies on separate drives the offload asked for.
std::optional<std::vector<std::string>> describe_outcome(const Outcome& o, std::uint64_t needed);

// "offload-<id>.json" and "offload-<id>.journal.jsonl" in `report_folder`, by write_atomic.
std::string outcome_copy_name(const std::string& id);
std::string journal_copy_name(const std::string& id);
Status write_outcome_copy(const Io& io, const std::string& report_folder, const std::string& id,
                            std::string_view bytes);
Status write_journal_copy(const Io& io, const std::string& report_folder, const std::string& id,
                            std::string_view bytes);

// "Couldn't write the offload journal: <error>".
std::string journal_write_error(const Failure& e);
// The bytes of a successful read, empty for a failed one.
std::string bytes_or_empty(const Result<std::string>& r);

// The progress step for every chunk read from the card: counts it and hands a snapshot to
// the callback. Runs on the run's thread only.
struct CardProgress {
  RunCounters& counters;
  const ProgressFn& progress;
  const EngineProgress& shared;
};
void report_card_progress(const CardProgress& ctx, std::uint64_t n);

}  // namespace mk
