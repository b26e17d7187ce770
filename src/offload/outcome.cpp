/*
 * Turns an offload's outcome into JSON and back, and into the sentences a person reads about it.
 * The ordered to_json overloads decide the fields and their order, and the read_value overloads
 * are their strict counterpart, so a field added to one side has to be added to the other. The
 * plain JSON overloads only pass through these. describe_outcome judges the same record: it counts
 * the separate drives that hold a complete verified copy and words what fell short. The remaining
 * functions work out speeds, word failures, name and write the copies in the report folder, and
 * report progress.
 */
#include "offload/outcome.h"

#include <cmath>
#include <set>

#include <fmt/format.h>

#include "common/text.h"
#include "offload/paths.h"

namespace mk {

using OJ = nlohmann::ordered_json;

namespace {

// An absent value is written as null and its key stays, so each record has the same keys whatever
// was measured.
OJ opt(const std::optional<std::string>& s) { return s ? OJ(*s) : OJ(nullptr); }
// JSON has no infinity or NaN, so a number that isn't finite is written as null too.
OJ opt(const std::optional<double>& d) { return d && std::isfinite(*d) ? OJ(*d) : OJ(nullptr); }

// An empty vector comes out as [] and never as null. Each item is converted by its own to_json,
// found through its type.
template <class T>
OJ list(const std::vector<T>& items) {
  OJ a = OJ::array();
  for (const auto& item : items) a.push_back(OJ(item));
  return a;
}

// Indexed by DestStateKind when writing and cast back to it when reading, so the order must match
// the enum's. Swapping two names would turn one state into another without any error.
constexpr std::string_view kStateNames[] = {"verified", "failed", "pending"};
}  // namespace

// Decides both which kinds are written for a failed copy and which are accepted when read back, so
// a kind added here takes effect in both directions.
bool is_copy_fail_kind(Kind k) {
  switch (k) {
    case Kind::cardRead:
    case Kind::readBack:
    case Kind::nameTaken:
    case Kind::differentFileThere:
    case Kind::writtenIntoSinceCopied:
    case Kind::driveGone:
    case Kind::differsFromCard:
    case Kind::badPath: return true;
    default: return false;
  }
}

void to_json(OJ& j, const DestState& s) {
  j = OJ::object();
  j["state"] = std::string(kStateNames[static_cast<int>(s.state)]);
  // The fields depend on the state: a pending copy has nothing but its state, and a hash appears
  // only once verified.
  if (s.state == DestStateKind::verified) {
    j["hash"] = s.hash;
    j["existing"] = s.existing;
  } else if (s.state == DestStateKind::failed) {
    j["reason"] = s.reason;
    // A kind outside the copy failures is left out, and the reason text alone tells what happened.
    if (is_copy_fail_kind(s.kind)) j["kind"] = std::string(kind_name(s.kind));
  }
}

void to_json(OJ& j, const FileResult& f) {
  j = OJ::object();
  j["rel"] = f.rel;
  j["size"] = f.size;
  j["sourceHash"] = opt(f.sourceHash);
  j["sourceVerified"] = f.sourceVerified;
  // The order matters: describe_outcome matches these states to the outcome's destinations by
  // index.
  j["dests"] = list(f.dests);
}

void to_json(OJ& j, const DestResult& d) {
  j = OJ::object();
  j["path"] = d.path;
  j["volume"] = OJ(d.volume);
  j["stopped"] = opt(d.stopped);
  j["mhl"] = opt(d.mhl);
  j["verifiedFiles"] = d.verifiedFiles;
  j["cachedReadbacks"] = d.cachedReadbacks;
}

void to_json(OJ& j, const DestSpeed& d) {
  j = OJ::object();
  j["writeMbS"] = opt(d.writeMbS);
  j["readBackMbS"] = opt(d.readBackMbS);
}

void to_json(OJ& j, const Speeds& s) {
  j = OJ::object();
  j["cardReadMbS"] = opt(s.cardReadMbS);
  j["dests"] = list(s.dests);
  j["overlapped"] = s.overlapped;
}

// An ordered_json object keeps the order of insertion, so the order of these lines is the order of
// the keys in the saved text.
void to_json(OJ& j, const Outcome& o) {
  j = OJ::object();
  j["id"] = o.id;
  j["source"] = o.source;
  j["algorithm"] = std::string(algorithm_text(o.algorithm));
  j["fullVerify"] = o.fullVerify;
  j["started"] = o.started;
  j["finished"] = o.finished;
  j["files"] = list(o.files);
  j["dests"] = list(o.dests);
  j["links"] = list(o.links);
  j["cardChanged"] = list(o.cardChanged);
  j["cancelled"] = o.cancelled;
  j["warnings"] = list(o.warnings);
  j["notes"] = list(o.notes);
  j["speeds"] = o.speeds ? OJ(*o.speeds) : OJ(nullptr);
}

// Plain json is made from the ordered form, so both carry the same fields and there is one place
// to change them. Plain json sorts its keys, so the order is lost here.
void to_json(nlohmann::json& j, const DestState& v) { j = nlohmann::json(OJ(v)); }
void to_json(nlohmann::json& j, const FileResult& v) { j = nlohmann::json(OJ(v)); }
void to_json(nlohmann::json& j, const DestResult& v) { j = nlohmann::json(OJ(v)); }
void to_json(nlohmann::json& j, const DestSpeed& v) { j = nlohmann::json(OJ(v)); }
void to_json(nlohmann::json& j, const Speeds& v) { j = nlohmann::json(OJ(v)); }
void to_json(nlohmann::json& j, const Outcome& v) { j = nlohmann::json(OJ(v)); }

std::string outcome_to_json(const Outcome& o) {
  // Texts that are not valid UTF-8 would stop the writer; they come out with U+FFFD instead
  // so an outcome is never lost over one odd file name.
  return OJ(o).dump(2, ' ', false, OJ::error_handler_t::replace);
}

strict::Check read_value(strict::Value v, DestState& out) {
  using namespace strict;
  // Reset first, so a reused object keeps nothing from its earlier state, such as the hash of a
  // copy that now reads as failed.
  out = DestState{};
  return read_tagged(v, "state", kStateNames, "internally tagged enum DestState", [&](std::size_t k, Value obj) -> Check {
    out.state = static_cast<DestStateKind>(k);
    if (out.state == DestStateKind::verified)
      return read_record(obj, "variant DestState::Verified", {required("hash", out.hash), required("existing", out.existing)});
    if (out.state == DestStateKind::failed) {
      std::optional<std::string> kind;
      // The kind is read as text and looked up afterwards, so an unfamiliar word doesn't fail the
      // record.
      Check c = read_record(obj, "variant DestState::Failed", {required("reason", out.reason), optional("kind", kind)});
      // A kind this version doesn't know, or one a copy never fails with, reads as other.
      if (kind && is_copy_fail_kind(kind_named(*kind))) out.kind = kind_named(*kind);
      return c;
    }
    // A pending state carries no fields to fill in.
    return {};
  });
}

strict::Check read_value(strict::Value v, FileResult& out) {
  using namespace strict;
  // Clears what an earlier read may have left, as do the other record readers below.
  out = FileResult{};
  return read_record(v, "FileResult",
                     {required("rel", out.rel), required("size", out.size), optional("sourceHash", out.sourceHash),
                      required("sourceVerified", out.sourceVerified), required("dests", out.dests)});
}

strict::Check read_value(strict::Value v, DestResult& out) {
  using namespace strict;
  out = DestResult{};
  return read_record(v, "DestResult",
                     {required("path", out.path), required("volume", out.volume), optional("stopped", out.stopped),
                      optional("mhl", out.mhl), required("verifiedFiles", out.verifiedFiles),
                      required("cachedReadbacks", out.cachedReadbacks)});
}

strict::Check read_value(strict::Value v, DestSpeed& out) {
  using namespace strict;
  out = DestSpeed{};
  return read_record(v, "DestSpeed", {optional("writeMbS", out.writeMbS), optional("readBackMbS", out.readBackMbS)});
}

strict::Check read_value(strict::Value v, Speeds& out) {
  using namespace strict;
  out = Speeds{};
  return read_record(v, "Speeds",
                     {optional("cardReadMbS", out.cardReadMbS), required("dests", out.dests),
                      defaulted("overlapped", out.overlapped)});
}

strict::Check read_value(strict::Value v, Outcome& out) {
  using namespace strict;
  out = Outcome{};
  // The keys must stay those that to_json writes, or a saved outcome no longer reads back.
  return read_record(v, "Outcome",
                     {required("id", out.id), required("source", out.source), required("algorithm", out.algorithm),
                      required("fullVerify", out.fullVerify), required("started", out.started),
                      required("finished", out.finished), required("files", out.files), required("dests", out.dests),
                      required("links", out.links), required("cardChanged", out.cardChanged),
                      required("cancelled", out.cancelled), required("warnings", out.warnings),
                      defaulted("notes", out.notes), optional("speeds", out.speeds)});
}

std::optional<double> mb_per_second(std::uint64_t bytes, std::uint64_t nanos) {
  // Below 64 MiB no speed is given, and a zero time would divide by zero.
  if (bytes < 67108864ULL || nanos == 0) return std::nullopt;
  // Bytes per nanosecond times 1000 is millions of bytes per second; the further factor of 10
  // rounds to one decimal. 100,000,000 bytes in 300,000,000 ns give 3333.3, rounded to 3333, so
  // 333.3.
  double tenths = std::round(static_cast<double>(bytes) / static_cast<double>(nanos) * 1000.0 * 10.0);
  return tenths / 10.0;
}

Speeds speeds_from_counters(const RunCounters& c) {
  Speeds s;
  // Bytes and time are loaded one after the other, so the two surely belong together only once the
  // run has stopped counting.
  s.cardReadMbS = mb_per_second(c.cardBytes.load(), c.cardNanos.load());
  // Write and read-back counters are paired by index; if the lists differ in length, the extra
  // ones are left out.
  std::size_t n = std::min(c.write.size(), c.readBack.size());
  for (std::size_t i = 0; i < n; ++i)
    s.dests.push_back(DestSpeed{mb_per_second(c.write[i].bytes.load(), c.write[i].nanos.load()),
                                mb_per_second(c.readBack[i].bytes.load(), c.readBack[i].nanos.load())});
  s.overlapped = false;
  return s;
}

std::string cached_read_backs_sentence(std::string_view copy, std::uint64_t n) {
  return fmt::format(
      "{}: {} read-back{} went through this computer's cache, because the drive's file system doesn't let reads go "
      "past it, so {} what the computer held rather than what reached the drive.",
      copy, n, n == 1 ? "" : "s", n == 1 ? "it shows" : "they show");
}

// Answers nothing when there is nothing to report, so an empty list is never returned. `needed` is
// the number of separate drives that must hold a complete copy.
std::optional<std::vector<std::string>> describe_outcome(const Outcome& o, std::uint64_t needed) {
  std::vector<std::string> out;
  if (o.cancelled) out.push_back("The offload was stopped before it finished.");
  if (!o.files.empty()) {
    std::uint64_t unverified = 0, unread = 0;
    for (const auto& f : o.files) {
      // One verified copy on any destination is enough here; a file with no destinations at all
      // counts as unverified.
      bool any = false;
      for (const auto& d : f.dests) any = any || d.is_verified();
      if (!any) ++unverified;
      if (!f.sourceVerified) ++unread;
    }
    if (unverified > 0) out.push_back(fmt::format("{} file{} not verified on any drive.", unverified, unverified == 1 ? "" : "s"));
    // Files not re-read from the card are mentioned only when a full verify was asked for.
    if (o.fullVerify && unread > 0)
      out.push_back(fmt::format("{} file{} not re-read from the card.", unread, unread == 1 ? "" : "s"));
  }
  // A set of devices and not a count of destinations, so two folders on one drive are one copy.
  // Destinations on devices X, X and Y, all complete, give 2; with 3 needed the sentence says "2
  // complete verified copies on separate drives; 3 needed."
  std::set<std::string> devices;
  for (std::size_t i = 0; i < o.dests.size(); ++i) {
    const DestResult& d = o.dests[i];
    bool all = true;
    // The length test comes before the index, so a file whose list is too short makes the copy
    // incomplete instead of being read out of range. With no files the flag stays true.
    for (const auto& f : o.files) all = all && i < f.dests.size() && f.dests[i].is_verified();
    // A copy also needs its manifest written, a drive that isn't on the network and a known
    // device, since without a device it can't be told apart from the others.
    if (all && d.mhl && !d.volume.network && d.volume.device) devices.insert(*d.volume.device);
  }
  std::uint64_t copies = devices.size();
  if (copies < needed)
    out.push_back(fmt::format("{} complete verified cop{} on separate drives; {} needed.", copies, copies == 1 ? "y" : "ies",
                              needed));
  if (!o.cardChanged.empty()) out.push_back(fmt::format("The card changed while it was copied ({}).", o.cardChanged.size()));
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> name_refused_reason(std::string_view path, const Failure& e) {
  // Blames the name only when there is an error code and the failure is of a general kind; a more
  // particular kind, such as a drive that went away, keeps its own reason.
  if (e.code == 0 || (e.kind != Kind::other && e.kind != Kind::notFound)) return std::nullopt;
  if (!is_valid_utf8(path)) return fmt::format("this drive can't hold its name, which isn't UTF-8 ({})", e.words());
  // The cast to unsigned matters where char is signed: bytes of 0x80 and above would be negative
  // and pass for control characters. The first one found is named, a line feed as U+000A.
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20)
      return fmt::format("this drive can't hold its name, which holds the character U+{:04X} ({})",
                         static_cast<unsigned>(static_cast<unsigned char>(c)), e.words());
  return std::nullopt;
}

std::string not_in_hash_list_sentence(std::string_view shownName, std::string_view why) {
  return fmt::format("{} was copied and verified but isn't in the ASC MHL hash list: {}.", shownName, why);
}

// The id goes into the file name unchanged, so it must be usable as part of one; the same id gives
// the same name each time.
std::string outcome_copy_name(const std::string& id) { return "offload-" + id + ".json"; }
std::string journal_copy_name(const std::string& id) { return "offload-" + id + ".journal.jsonl"; }

Status write_outcome_copy(const Io& io, const std::string& report_folder, const std::string& id, std::string_view bytes) {
  return io.write_atomic(join_path(report_folder, outcome_copy_name(id)), bytes);
}

Status write_journal_copy(const Io& io, const std::string& report_folder, const std::string& id, std::string_view bytes) {
  return io.write_atomic(join_path(report_folder, journal_copy_name(id)), bytes);
}

std::string journal_write_error(const Failure& e) { return fmt::format("Couldn't write the offload journal: {}", e.words()); }

// A failed read and an empty file look the same afterwards, so this suits only callers for whom
// the difference doesn't matter.
std::string bytes_or_empty(const Result<std::string>& r) { return r ? *r : std::string(); }

void report_card_progress(const CardProgress& ctx, std::uint64_t n) {
  // The bytes are added before the snapshot is taken, so the report comes after they were counted.
  // Relaxed order is enough for a running sum that guards no other data.
  ctx.counters.copiedBytes.fetch_add(n, std::memory_order_relaxed);
  EngineProgress snapshot = progress_snapshot(ctx.counters, ctx.shared);
  // The callback may be empty; the bytes are counted all the same.
  if (ctx.progress) ctx.progress(snapshot);
}

// from_json returns nothing, so a record that doesn't read can only be reported by an exception.
// Code that wants a Check to test calls read_value instead. Both JSON types have an overload
// because callers may hold either.
void from_json(const nlohmann::json& j, DestState& out) { strict::from_json_or_throw(j, out); }
void from_json(const nlohmann::ordered_json& j, DestState& out) { strict::from_json_or_throw(j, out); }
void from_json(const nlohmann::json& j, FileResult& out) { strict::from_json_or_throw(j, out); }
void from_json(const nlohmann::ordered_json& j, FileResult& out) { strict::from_json_or_throw(j, out); }
void from_json(const nlohmann::json& j, DestResult& out) { strict::from_json_or_throw(j, out); }
void from_json(const nlohmann::ordered_json& j, DestResult& out) { strict::from_json_or_throw(j, out); }
void from_json(const nlohmann::json& j, DestSpeed& out) { strict::from_json_or_throw(j, out); }
void from_json(const nlohmann::ordered_json& j, DestSpeed& out) { strict::from_json_or_throw(j, out); }
void from_json(const nlohmann::json& j, Speeds& out) { strict::from_json_or_throw(j, out); }
void from_json(const nlohmann::ordered_json& j, Speeds& out) { strict::from_json_or_throw(j, out); }
void from_json(const nlohmann::json& j, Outcome& out) { strict::from_json_or_throw(j, out); }
void from_json(const nlohmann::ordered_json& j, Outcome& out) { strict::from_json_or_throw(j, out); }

}  // namespace mk
