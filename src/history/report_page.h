#pragma once
// The offload report page: one self-contained HTML page (inline styles, the logo as a data
// URI, no scripts, no outside references) that can be opened from any drive on any computer.
#include <optional>
#include <string>
#include <string_view>

#include "history/history_row.h"
#include "history/report_branding.h"
#include "history/report_clips.h"
#include "offload/outcome.h"

namespace mk {

// "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;", '"' -> "&quot;", in that order; nothing else.
std::string escape_html(std::string_view text);

// What a file's state on one copy is called in the reports: "verified", "verified (already
// there)", "not copied", "failed: <reason>", and for a copy Mavikord wrote into since whose
// untouched copy is the card's, "held by its untouched copy: <reason>", never a failure.
std::string dest_state_text(const DestState& s);

// The logo when it is one the page may show: a PNG or JPEG "data:image/{png,jpeg,jpg};base64,"
// URI (prefix in any case) whose payload is canonical base64 of at most 204,800 bytes that
// start with a PNG or JPEG signature. Anything else gives none.
std::optional<std::string> usable_logo(std::string_view logo);

// The whole page for one finished offload. `host` is this computer's name. `whole_volume`
// is whether the source was a whole volume as the offload recorded at its start; none (a
// record from before that was kept) asks the source path itself. `clips`, when the card held
// clips whose camera wrote anything beside them, adds the camera under the fingerprint and a
// Clips table (timecode, duration, codec, reel) before the files. Pure otherwise: reads only
// its inputs, never fails.
std::string write_offload_report(const HistoryRow& row, const Outcome& outcome,
                                 const std::optional<ReportBranding>& branding, std::string_view host,
                                 std::optional<bool> whole_volume = std::nullopt, const ReportClips* clips = nullptr);
// The same with this computer's name.
std::string write_offload_report(const HistoryRow& row, const Outcome& outcome,
                                 const std::optional<ReportBranding>& branding);

}  // namespace mk
