#pragma once
// One row of the offload history, as "index.json" stores it and as the page receives it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "common/json.h"
#include "common/strict_json.h"

namespace mk {

enum class HistoryStatus { running, done, stopped, failed };

std::string_view history_status_text(HistoryStatus s);
std::optional<HistoryStatus> parse_history_status(std::string_view s);

// Who recorded a card with which camera. Every field is optional; only those with a value
// are written, in this order.
struct CardEvidence {
  std::optional<std::string> cameraMake;
  std::optional<std::string> cameraModel;
  std::optional<std::string> cameraSerial;
  std::optional<std::string> cameraCode;
  std::optional<std::string> firstClip;
  std::optional<std::string> lastClip;
  std::optional<std::string> person;
  bool operator==(const CardEvidence&) const = default;
};

struct HistoryRow {
  std::string id;
  std::string started;
  std::optional<std::string> finished;
  HistoryStatus status = HistoryStatus::running;
  std::string source;
  std::string volumeName;
  std::string fingerprint;
  std::optional<std::string> volumeSerial;
  std::string rollPath;
  std::vector<std::string> dests;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t verifiedEverywhere = 0;  // files verified on every destination
  bool safe = false;                     // the card may be formatted
  bool acknowledged = false;             // the user has read the outcome's warnings
  std::optional<std::string> cardLabel;
  std::optional<CardEvidence> evidence;
  std::vector<std::string> notSafeBecause;
  std::optional<std::string> error;
  std::vector<std::string> reports;
  std::vector<std::string> speedSummary;
  bool operator==(const HistoryRow&) const = default;
};

// The written forms: every one of the 21 keys, in order, absent values as null.
template <class J> void to_json(J& j, const CardEvidence& e);
template <class J> void to_json(J& j, const HistoryRow& r);

// Strict readers. A row is refused when a required key is missing, a key stands twice, a
// value has the wrong form (null included, except for the five optional keys), the status
// is none of the four texts, or a count is not an exact unsigned 64-bit integer. Unknown
// keys are skipped.
strict::Check read_value(strict::Value v, HistoryStatus& out);
strict::Check read_value(strict::Value v, CardEvidence& out);
strict::Check read_value(strict::Value v, HistoryRow& out);

// --- written forms -------------------------------------------------------------------------

template <class J>
void to_json(J& j, const CardEvidence& e) {
  j = J::object();
  auto put = [&](const char* key, const std::optional<std::string>& v) {
    if (v) j[key] = *v;
  };
  put("cameraMake", e.cameraMake);
  put("cameraModel", e.cameraModel);
  put("cameraSerial", e.cameraSerial);
  put("cameraCode", e.cameraCode);
  put("firstClip", e.firstClip);
  put("lastClip", e.lastClip);
  put("person", e.person);
}

template <class J>
void to_json(J& j, const HistoryRow& r) {
  auto opt = [](const std::optional<std::string>& v) { return v ? J(*v) : J(nullptr); };
  j = J::object();
  j["id"] = r.id;
  j["started"] = r.started;
  j["finished"] = opt(r.finished);
  j["status"] = std::string(history_status_text(r.status));
  j["source"] = r.source;
  j["volumeName"] = r.volumeName;
  j["fingerprint"] = r.fingerprint;
  j["volumeSerial"] = opt(r.volumeSerial);
  j["rollPath"] = r.rollPath;
  j["dests"] = r.dests;
  j["files"] = r.files;
  j["bytes"] = r.bytes;
  j["verifiedEverywhere"] = r.verifiedEverywhere;
  j["safe"] = r.safe;
  j["acknowledged"] = r.acknowledged;
  j["cardLabel"] = opt(r.cardLabel);
  if (r.evidence) {
    J e;
    to_json(e, *r.evidence);
    j["evidence"] = std::move(e);
  } else {
    j["evidence"] = nullptr;
  }
  j["notSafeBecause"] = r.notSafeBecause;
  j["error"] = opt(r.error);
  j["reports"] = r.reports;
  j["speedSummary"] = r.speedSummary;
}

}  // namespace mk
