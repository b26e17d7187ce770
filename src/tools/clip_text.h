#pragma once
// Small text rules the clip, photo and pairing code read camera tags with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace mk {

// The member `key` of a JSON object; null when it is missing or `j` is no object.
const nlohmann::json& json_field(const nlohmann::json& j, std::string_view key);
// That member's text (json_text: a string as it is, a number's JSON text, else "").
std::string json_field_text(const nlohmann::json& j, std::string_view key);
// A whole decimal floating-point number and nothing else; none for "" or anything after it.
std::optional<double> whole_decimal(std::string_view t);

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

// A decimal whole number: ASCII digits with at most one leading "+", nothing else (no blanks,
// no sign "-"), within the type's range. Anything else gives none.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// "N/D" as (N, D): both sides, untrimmed, decimal unsigned 32-bit numbers and both non-zero.
// 30000/1001 gives (30000, 1001); 0/0, 25 and 25/0 give none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_frame_rate(std::string_view text);

// (make, model) of a camera text: "DJI Mini 3 Pro" gives ("DJI", "Mini 3 Pro") for a first word
// of exactly "dji" in any case; any other text gives ("", the whole trimmed text).
std::pair<std::string, std::string> split_make_model(std::string_view text);

// True when an Encoder tag names the program that wrote the file, not a camera: a muxer or an
// encoder ("Lavf59.27.100", "Lavc60.3.100", "HandBrake 1.6.1 2023012300", "x264 core 164").
// A clip cut or remuxed on a computer carries one, and taken for a camera it would name a
// camera nobody owns.
bool names_writing_software(std::string_view encoder);

// (make, model) of a file's Encoder tag as split_make_model reads it; both empty when the tag
// names the software that wrote the file.
std::pair<std::string, std::string> camera_of_encoder(std::string_view encoder);

// (make, model) of a sound recorder's broadcast-WAV Originator: a first word that is one of
// the known recorder makers (any case) is the make, two words for "Sound Devices"; otherwise
// the make is empty and the whole Originator is the model.
std::pair<std::string, std::string> recorder_make_model(const std::string& originator);

// "YYYY:MM:DD hh:mm:ss" from the ASCII digits of a date text and a time text (the first 8 and
// the first 6), the year 1990-2199, month 1-12, day 1-31, hour 0-23, minute 0-59, second
// 0-60; anything else gives none.
std::optional<std::string> capture_time_from_digits(std::string_view date, std::string_view time);

// round(v) with halves away from zero; negative or not-a-number gives 0, beyond the range the
// largest value.
std::uint64_t round_to_u64(double v);

}  // namespace mk
