#pragma once
// The two events a running scan sends the page: how far it has got, and each file it left
// out with the reason in one sentence. A send that fails is not the scan's concern.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/events.h"

namespace mk {

// The payload of "scan-progress": {"stage", "done", "total"} in that order.
struct ScanProgress {
  std::string stage;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
void to_json(nlohmann::ordered_json& j, const ScanProgress& p);

// Sends "scan-progress" {stage, done, total}. Never fails.
void emit_scan_progress(EventSink& events, std::string_view stage, std::uint64_t done, std::uint64_t total);

// Sends "scan-skipped" with `sentence` as its payload. Never fails.
void emit_scan_skipped(EventSink& events, const std::string& sentence);

// "<reason>, so it was left out." with every full stop at the end of `reason` removed.
std::string left_out_sentence(std::string_view reason);

// Whether a found file stays in a scan: false, after sending "scan-skipped" with
// "<path> is empty (0 bytes), so it was left out.", when its size (links followed) is 0;
// true otherwise, also when the size can't be read.
bool keep_unless_empty(EventSink& events, const std::string& path);

}  // namespace mk
