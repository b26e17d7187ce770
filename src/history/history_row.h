#pragma once
// One row of the offload history, as "index.json" stores it and as the page receives it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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

// The fields of each record in the order they are written, each with how a reader treats
// its absence: every writer and reader of the two records walks these lists, so a field is
// added or changed here once. `visit(key, member, need)` is called for each field in turn;
// a std::optional member is always `optional` (null or absent reads as none).
template <class Visit, class Evidence>
void each_evidence_field(Visit&& visit, Evidence& e) {
  using enum strict::Need;
  visit(std::string_view("cameraMake"), e.cameraMake, optional);
  visit(std::string_view("cameraModel"), e.cameraModel, optional);
  visit(std::string_view("cameraSerial"), e.cameraSerial, optional);
  visit(std::string_view("cameraCode"), e.cameraCode, optional);
  visit(std::string_view("firstClip"), e.firstClip, optional);
  visit(std::string_view("lastClip"), e.lastClip, optional);
  visit(std::string_view("person"), e.person, optional);
}

template <class Visit, class Row>
void each_history_field(Visit&& visit, Row& r) {
  using enum strict::Need;
  visit(std::string_view("id"), r.id, required);
  visit(std::string_view("started"), r.started, required);
  visit(std::string_view("finished"), r.finished, optional);
  visit(std::string_view("status"), r.status, required);
  visit(std::string_view("source"), r.source, required);
  visit(std::string_view("volumeName"), r.volumeName, required);
  visit(std::string_view("fingerprint"), r.fingerprint, required);
  visit(std::string_view("volumeSerial"), r.volumeSerial, optional);
  visit(std::string_view("rollPath"), r.rollPath, required);
  visit(std::string_view("dests"), r.dests, required);
  visit(std::string_view("files"), r.files, required);
  visit(std::string_view("bytes"), r.bytes, required);
  visit(std::string_view("verifiedEverywhere"), r.verifiedEverywhere, defaulted);
  visit(std::string_view("safe"), r.safe, defaulted);
  visit(std::string_view("acknowledged"), r.acknowledged, defaulted);
  visit(std::string_view("cardLabel"), r.cardLabel, optional);
  visit(std::string_view("evidence"), r.evidence, optional);
  visit(std::string_view("notSafeBecause"), r.notSafeBecause, defaulted);
  visit(std::string_view("error"), r.error, optional);
  visit(std::string_view("reports"), r.reports, defaulted);
  visit(std::string_view("speedSummary"), r.speedSummary, defaulted);
}

// The written forms: a row writes every one of its keys, in order, absent values as null;
// evidence writes only the fields that have a value.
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

namespace detail {
template <class J, class T>
J history_value(const T& v) {
  if constexpr (std::is_same_v<T, HistoryStatus>) {
    return J(std::string(history_status_text(v)));
  } else if constexpr (std::is_same_v<T, std::optional<CardEvidence>>) {
    if (!v) return J(nullptr);
    J e;
    to_json(e, *v);
    return e;
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return v ? J(*v) : J(nullptr);
  } else {
    return J(v);
  }
}
}  // namespace detail

template <class J>
void to_json(J& j, const CardEvidence& e) {
  j = J::object();
  each_evidence_field(
      [&](std::string_view key, const std::optional<std::string>& v, strict::Need) {
        if (v) j[std::string(key)] = *v;
      },
      e);
}

template <class J>
void to_json(J& j, const HistoryRow& r) {
  j = J::object();
  each_history_field(
      [&](std::string_view key, const auto& v, strict::Need) { j[std::string(key)] = detail::history_value<J>(v); }, r);
}

}  // namespace mk
