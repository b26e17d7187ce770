/*
 * Converts between JSON and the phone records: the read_value overloads parse stored records and
 * phone answers, and the *_json functions build the output objects. Each reader resets its target,
 * insists on an object and then hands a field table to strict::read_record, so nothing from an
 * earlier use of the target survives. A failed read may leave the target partly filled, so callers
 * should use it only after checking the result. The writers leave out optional values that are
 * unset.
 */
#include "phone/phone_records.h"

#include <cmath>
#include <limits>
#include <set>
#include <string_view>

namespace mk {

using strict::Check;
using strict::Value;

namespace {

// Reads at full width before narrowing, so 70000 is refused; a direct cast would have turned it
// into 4464. Port 0 passes here.
Check read_port(Value v, std::uint16_t& out) {
  std::uint64_t n = 0;
  if (auto r = strict::read_value(v, n); !r) return r;
  if (n > 65535) return strict::refuse("invalid value: port above 65535", v->end);
  out = static_cast<std::uint16_t>(n);
  return {};
}

Check need_object(Value v, std::string_view expected) {
  if (v->kind != strict::Kind::object) return strict::invalid_type(v, expected);
  return {};
}

// Any key given twice, known or not: a file written by two hands is not trusted in part.
Check no_repeated_keys(Value v) {
  // The views point into the node's own key strings, which outlive this set, so no key is copied.
  std::set<std::string_view> seen;
  for (const std::string& k : v->keys)
    if (!seen.insert(k).second) return strict::refuse("duplicate field `" + k + "`", v->end);
  return {};
}

// Never fails, so an odd size or time in one listing entry can't make the whole listing
// unreadable.
Check read_lenient(Value v, std::uint64_t& out) {
  out = lenient_u64(*v);
  return {};
}

}  // namespace

// Maps whatever the node holds to a usable count: -5 gives 0, 12.9 gives 12, 1e30 gives the
// largest 64-bit value, and text, null or any other kind gives 0.
std::uint64_t lenient_u64(const strict::Node& n) {
  if (n.kind == strict::Kind::integer) return n.negative ? 0 : n.magnitude;
  if (n.kind != strict::Kind::number) return 0;
  double d = n.number;
  if (std::isnan(d) || d <= 0) return 0;
  // The bound is 2^64 itself, which a double holds exactly, while the largest 64-bit integer would
  // round up to it. Casting a double at or above it is undefined, so those values and infinity are
  // caught first.
  if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

Check read_value(Value v, Stored& out) {
  out = Stored{};
  if (auto r = need_object(v, "struct Stored"); !r) return r;
  if (auto r = no_repeated_keys(v); !r) return r;
  Phone& p = out.phone;
  std::optional<std::string> token;
  auto r = strict::read_record(v, "Stored",
                               {strict::required("id", p.id), strict::required("name", p.name),
                                strict::required("device", p.device), strict::required("platform", p.platform),
                                strict::required("host", p.host), strict::required("port", p.port, read_port),
                                strict::required("pairedAt", p.paired_at), strict::optional("synced", p.synced),
                                strict::optional("token", token)});
  if (!r) return r;
  // A missing token becomes an empty one, which merge_found and merge_probed read as not paired.
  out.token = token.value_or("");
  return {};
}

Check read_value(Value v, Info& out) {
  out = Info{};
  if (auto r = need_object(v, "struct Info"); !r) return r;
  // Without an id, device, platform or app the answer is refused; the `defaulted` fields may be
  // missing.
  return strict::read_record(v, "Info",
                             {strict::defaulted("v", out.v), strict::required("id", out.id),
                              strict::defaulted("name", out.name), strict::required("device", out.device),
                              strict::required("platform", out.platform), strict::required("app", out.app),
                              strict::defaulted("version", out.version)});
}

// Checks only that a token is there as text; phone_pair tests its length and characters with
// token_usable.
Check read_value(Value v, PairReply& out) {
  out = PairReply{};
  if (auto r = need_object(v, "struct PairReply"); !r) return r;
  return strict::read_record(v, "PairReply", {strict::required("token", out.token)});
}

Check read_value(Value v, PhoneShoot& out) {
  out = PhoneShoot{};
  if (auto r = need_object(v, "struct PhoneShoot"); !r) return r;
  return strict::read_record(v, "PhoneShoot",
                             {strict::required("shootId", out.shoot_id), strict::defaulted("memberId", out.member_id),
                              strict::defaulted("level", out.level), strict::defaulted("keyVersion", out.key_version),
                              strict::defaulted("hasKey", out.has_key), strict::defaulted("relayId", out.relay_id)});
}

Check read_value(Value v, ListingEntry& out) {
  out = ListingEntry{};
  if (auto r = need_object(v, "struct ListingEntry"); !r) return r;
  // The path is taken as it comes. pull_phone_files checks each one, so a bad path costs one file
  // and not the list. Size and mtime together are what it compares to decide whether a file
  // changed.
  return strict::read_record(v, "ListingEntry",
                             {strict::required("path", out.path), strict::defaulted("size", out.size, read_lenient),
                              strict::defaulted("mtime", out.mtime, read_lenient)});
}

Check read_value(Value v, Listing& out) {
  out = Listing{};
  if (auto r = need_object(v, "struct Listing"); !r) return r;
  // `files` must be present: if `{}` passed for an empty list, the pull would take every file it
  // had recorded as gone from the phone and delete the local copies.
  return strict::read_record(v, "Listing", {strict::required("files", out.files)});
}

namespace {
// Uses the same keys as the Stored reader, so a change to one needs the other. The token isn't
// part of Phone and is not written here, which keeps it out of phone_json and phone_row_json.
void put_phone(nlohmann::ordered_json& j, const Phone& p) {
  j["id"] = p.id;
  j["name"] = p.name;
  j["device"] = p.device;
  j["platform"] = p.platform;
  j["host"] = p.host;
  j["port"] = p.port;
  j["pairedAt"] = p.paired_at;
  if (p.synced) j["synced"] = *p.synced;
}
}  // namespace

nlohmann::ordered_json phone_json(const Phone& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  put_phone(j, p);
  return j;
}

nlohmann::ordered_json phone_row_json(const PhoneRow& r) {
  nlohmann::ordered_json j = phone_json(r.phone);
  j["paired"] = r.paired;
  j["days"] = r.days;
  if (r.keyring) j["keyring"] = *r.keyring;
  return j;
}

nlohmann::ordered_json found_phone_json(const FoundPhone& f) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = f.id;
  j["name"] = f.name;
  j["device"] = f.device;
  j["platform"] = f.platform;
  j["host"] = f.host;
  j["port"] = f.port;
  // A phone found by browsing has no version, so the key appears only for a probed phone that
  // reported one.
  if (f.version) j["version"] = *f.version;
  j["paired"] = f.paired;
  return j;
}

nlohmann::ordered_json phone_sync_json(const PhoneSyncResult& r) {
  nlohmann::ordered_json j;
  j["folder"] = r.folder;
  j["copied"] = r.copied;
  j["removed"] = r.removed;
  j["total"] = r.total;
  j["days"] = r.days;
  if (r.shoot) j["shoot"] = *r.shoot;
  // Empty notes and problems are left out altogether, so whoever reads this must take a missing
  // key as none; `days` is written even when empty.
  if (!r.shoot_notes.empty()) j["shootNotes"] = r.shoot_notes;
  if (!r.problems.empty()) j["problems"] = r.problems;
  return j;
}

}  // namespace mk
