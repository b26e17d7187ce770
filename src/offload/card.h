#pragma once
// What the system knows a card by: its identity with a content fingerprint, the camera
// layouts and clips on it, and how a fresh listing compares with an earlier one. System
// entries (is_system_entry) are left out of all of it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.h"
#include "offload/io/io.h"
#include "platform/volumes.h"

namespace mk {

struct ClipRef {
  std::string name;
  std::string rel;
  std::uint64_t files = 1;
  std::uint64_t bytes = 0;
  std::int64_t firstS = 0;
  std::int64_t lastS = 0;
  bool sequence = false;
  friend bool operator==(const ClipRef&, const ClipRef&) = default;
};

struct CardIdentity {
  std::string volumeName;
  std::optional<std::string> volumeSerial;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::string fingerprint;
  std::vector<std::string> structures;
  std::vector<ClipRef> clips;
  std::optional<std::int64_t> firstS;
  std::optional<std::int64_t> lastS;
  friend bool operator==(const CardIdentity&, const CardIdentity&) = default;
};

enum class CardDiffKind { same, grown, changed, different };

struct CardDiff {
  CardDiffKind kind = CardDiffKind::same;
  std::vector<std::string> gone;     // changed only
  std::vector<std::string> changed;  // changed only
  std::vector<std::string> added;    // grown and changed
  friend bool operator==(const CardDiff&, const CardDiff&) = default;
};

void to_json(nlohmann::ordered_json& j, const ClipRef& c);
void to_json(nlohmann::ordered_json& j, const CardIdentity& c);
void to_json(nlohmann::ordered_json& j, const CardDiff& d);  // tagged by "kind"
void to_json(nlohmann::json& j, const ClipRef& c);
void to_json(nlohmann::json& j, const CardIdentity& c);
void to_json(nlohmann::json& j, const CardDiff& d);
strict::Check read_value(strict::Value v, ClipRef& out);
strict::Check read_value(strict::Value v, CardIdentity& out);
// j.get<T>() for the records above: the strict rules, a refusal thrown as json::type_error.
void from_json(const nlohmann::json& j, ClipRef& out);
void from_json(const nlohmann::ordered_json& j, ClipRef& out);
void from_json(const nlohmann::json& j, CardIdentity& out);
void from_json(const nlohmann::ordered_json& j, CardIdentity& out);

bool is_clip_file(const Entry& e);
std::vector<std::string> detect_card_formats(const std::vector<Entry>& entries);
std::vector<ClipRef> find_clips(const std::vector<Entry>& entries);

// "fp1:" + SHA-256 of the sorted lines "rel\tF|L\tsize\tmtime_s\n" of the non-system entries.
std::string card_fingerprint(const std::vector<Entry>& entries);
// The fingerprint every listing without a (non-system) entry shares: an empty card or an
// empty folder. Two empty sources are NOT the same card; callers that match offloads by
// fingerprint (the card check, the "already running" test) must not treat this value as a
// match. See is_empty_card_fingerprint.
inline constexpr std::string_view kEmptyCardFingerprint =
    "fp1:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// True for kEmptyCardFingerprint: a fingerprint that identifies no card.
bool is_empty_card_fingerprint(std::string_view fingerprint);
// True when two fingerprints show the same card: equal and not the empty-card fingerprint.
bool same_card_fingerprint(std::string_view a, std::string_view b);

// "serial:" + 8 upper-case hex digits of the volume holding `path` (the last 8 hex digits of
// its file-system UUID), or none when it has none.
std::optional<std::string> card_volume_serial(const std::string& path);
// The same of a volume already known (list_drive_volumes): nothing on it is looked at.
std::optional<std::string> card_volume_serial(const VolumeFacts& volume);
// True when `path` names a whole volume rather than a folder on one: "/", an empty path, or
// a mount point of /proc/self/mountinfo (a trailing "/" is ignored).
bool is_whole_volume(std::string_view path);

CardIdentity scan_card(std::string volume_name, std::optional<std::string> volume_serial,
                       const std::vector<Entry>& entries);
CardDiff compare_listings(const std::vector<Entry>& earlier, const std::vector<Entry>& current);

}  // namespace mk
