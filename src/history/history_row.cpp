#include "history/history_row.h"

#include <array>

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
  static constexpr std::array<std::string_view, 4> kNames = {"running", "done", "stopped", "failed"};
  auto k = read_variant(v, kNames);
  if (!k) return std::unexpected(k.error());
  out = static_cast<HistoryStatus>(*k);
  return {};
}

Check read_value(Value v, CardEvidence& out) {
  out = CardEvidence{};
  return read_record(v, "CardEvidence",
                     {optional("cameraMake", out.cameraMake), optional("cameraModel", out.cameraModel),
                      optional("cameraSerial", out.cameraSerial), optional("cameraCode", out.cameraCode),
                      optional("firstClip", out.firstClip), optional("lastClip", out.lastClip),
                      optional("person", out.person)});
}

Check read_value(Value v, HistoryRow& out) {
  out = HistoryRow{};
  return read_record(v, "HistoryRow",
                     {required("id", out.id), required("started", out.started), optional("finished", out.finished),
                      required("status", out.status), required("source", out.source),
                      required("volumeName", out.volumeName), required("fingerprint", out.fingerprint),
                      optional("volumeSerial", out.volumeSerial), required("rollPath", out.rollPath),
                      required("dests", out.dests), required("files", out.files), required("bytes", out.bytes),
                      defaulted("verifiedEverywhere", out.verifiedEverywhere), defaulted("safe", out.safe),
                      defaulted("acknowledged", out.acknowledged), optional("cardLabel", out.cardLabel),
                      optional("evidence", out.evidence), defaulted("notSafeBecause", out.notSafeBecause),
                      optional("error", out.error), defaulted("reports", out.reports),
                      defaulted("speedSummary", out.speedSummary)});
}

}  // namespace mk
