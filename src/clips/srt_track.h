#pragma once
// Positions over time from the subtitle file that drones and action cameras write beside a
// clip: one block per frame or second, with a date-time line and the aircraft's position.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clips/clip_record.h"

namespace mk {

// The clip scan keeps one point per this many seconds.
inline constexpr std::int64_t kSrtTrackGapSeconds = 10;

// The timed positions of the blocks of `text`, thinned so that each point taken lies at least
// `least_gap` seconds after the one taken before it; blocks without a position or a readable
// date-time yield nothing. CRLF and LF line ends read alike.
std::vector<SrtPoint> parse_srt_track(std::string_view text, std::int64_t least_gap);

// (latitude, longitude) of the first line that holds one, in the "[latitude: …]
// [longitude: …]" form or the "GPS(a,b,…)" form whose order is told by the numbers' size.
std::optional<std::pair<double, double>> first_gps_position(std::string_view text);

// The number after the first of `keys` (matched in ASCII lower case) that is followed by ":".
std::optional<double> bracket_field_number(std::string_view line, const std::vector<std::string_view>& keys);

}  // namespace mk
