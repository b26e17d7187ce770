/*
 * Turns history statuses into text and back, and reads rows and their card evidence from JSON.
 * Both record readers reset their output, walk the header's field list through strict_fields to
 * bind each key to a member, and hand the bound fields to read_record. The status names are
 * spelled out in three places, which have to agree.
 */
#include "history/history_row.h"

#include <array>
#include <vector>

namespace mk {

using namespace strict;

std::string_view history_status_text(HistoryStatus s) {
  switch (s) {
    case HistoryStatus::running: return "running";
    case HistoryStatus::done: return "done";
    case HistoryStatus::stopped: return "stopped";
    case HistoryStatus::failed: return "failed";
  }
  return "running";
}

std::optional<HistoryStatus> parse_history_status(std::string_view s) {
  if (s == "running") return HistoryStatus::running;
  if (s == "done") return HistoryStatus::done;
  if (s == "stopped") return HistoryStatus::stopped;
  if (s == "failed") return HistoryStatus::failed;
  return std::nullopt;
}

Check read_value(Value v, HistoryStatus& out) {
  // The position found in this list is cast straight to the enum, so the order must match
  // HistoryStatus: "done" at 1 becomes HistoryStatus::done.
  static constexpr std::array<std::string_view, 4> kNames = {"running", "done", "stopped", "failed"};
  auto k = read_variant(v, kNames);
  if (!k) return std::unexpected(k.error());
  out = static_cast<HistoryStatus>(*k);
  return {};
}

namespace {

template <class T>
constexpr bool is_optional = false;
template <class T>
constexpr bool is_optional<std::optional<T>> = true;

// The strict reader's fields of a record, from its field list.
template <class Record, class Each>
std::vector<Field> strict_fields(Record& out, Each each) {
  std::vector<Field> fields;
  each(
      [&](std::string_view key, auto& target, Need need) {
        using T = std::remove_cvref_t<decltype(target)>;
        // The member's type decides first: a std::optional is bound as optional whatever its need
        // says, and only other types choose between required and defaulted.
        if constexpr (is_optional<T>) fields.push_back(optional(key, target));
        else fields.push_back(need == Need::required ? required(key, target) : defaulted(key, target));
      },
      out);
  return fields;
}

}  // namespace

Check read_value(Value v, CardEvidence& out) {
  // Clears what an earlier read into the same object may have left.
  out = CardEvidence{};
  const auto fields = strict_fields(out, [](auto&& visit, auto& e) { each_evidence_field(visit, e); });
  return read_record(v, "CardEvidence", fields);
}

Check read_value(Value v, HistoryRow& out) {
  out = HistoryRow{};
  const auto fields = strict_fields(out, [](auto&& visit, auto& r) { each_history_field(visit, r); });
  return read_record(v, "HistoryRow", fields);
}

}  // namespace mk
