#pragma once
// Small text rules the clip, photo and pairing code read camera tags with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mk {

// The zone offset a tag text ends in: trimmed of Unicode white space, a final "Z" gives
// "+00:00", final "+hh:mm" or "-hh:mm" (ASCII digits) gives those six characters; anything
// else, the empty text included, gives none.
std::optional<std::string> tz_offset_of(std::string_view text);

// A tag value as a list of texts: null none; a string itself (also when empty); a list the
// text of each element that is not null or empty, strings as they are and other values as
// compact JSON; a number, boolean or object its compact JSON.
std::vector<std::string> json_value_text(const nlohmann::json& value);

// The wall-clock time of "YYYY:MM:DD hh:mm:ss…" as seconds since 1970-01-01 as if it were
// UTC; whatever follows the 19th byte (a zone, fractions) is ignored. The date must read
// (year 0-9999, month 1-12, day 1-31, the month's length not held against it); hours,
// minutes and seconds are two characters each, two digits or a sign and one digit, with no
// range check. Anything else gives none.
std::optional<std::int64_t> exif_datetime_seconds(std::string_view text);

}  // namespace mk
