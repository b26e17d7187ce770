/*
 * Turns loose metadata text and JSON values into numbers, times, frame rates and make and model
 * pairs. The parsers answer none for text that doesn't fit, and the make and model splitters put
 * what they can't split into the model. The functions keep no changing state and can be called in
 * any order; camera_of_encoder is the one that chains two others, ruling out writing software
 * before it splits the name.
 */
#include "tools/clip_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/numbers.h"
#include "common/path_checks.h"
#include "common/text.h"

namespace mk {

// The reference points into `j`, or to one shared null when the key is missing or `j` is no
// object. It holds only while `j` lives unchanged, so don't keep it from a temporary.
const nlohmann::json& json_field(const nlohmann::json& j, std::string_view key) {
  static const nlohmann::json kNull;
  if (!j.is_object()) return kNull;
  auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}

std::string json_field_text(const nlohmann::json& j, std::string_view key) { return json_text(json_field(j, key)); }

std::optional<double> whole_decimal(std::string_view t) { return read_number(t); }
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// UTF-8 continuation bytes have the form 10xxxxxx. A position at or past the end is none, so the
// end of the text counts as a character boundary.
bool is_continuation(std::string_view s, size_t at) {
  return at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
}

// Two characters read as a signed number: two digits, or a sign and one digit.
std::optional<int> two_char_number(std::string_view p) {
  // Reads p[0] and p[1] unchecked, so the caller must pass two characters. "07" gives 7, "-5"
  // gives -5 and " 7" gives none.
  if (is_digit(p[0]) && is_digit(p[1])) return (p[0] - '0') * 10 + (p[1] - '0');
  if ((p[0] == '+' || p[0] == '-') && is_digit(p[1])) return p[0] == '-' ? -(p[1] - '0') : p[1] - '0';
  return std::nullopt;
}

}  // namespace

std::optional<std::string> tz_offset_of(std::string_view text) {
  std::string_view t = trim_unicode_white_space(text);
  if (t.empty()) return std::nullopt;
  if (t.back() == 'Z') return std::string("+00:00");
  if (t.size() < 6) return std::nullopt;
  std::string_view o = t.substr(t.size() - 6);
  // The colon keeps a bare date from passing as an offset: the last six characters of "2024-05-01"
  // are "-05-01", with a dash where the colon must be.
  if ((o[0] == '+' || o[0] == '-') && is_digit(o[1]) && is_digit(o[2]) && o[3] == ':' && is_digit(o[4]) && is_digit(o[5]))
    return std::string(o);
  return std::nullopt;
}

// Null gives no entry and an array drops its empty elements, but a lone string is kept even when
// empty.
std::vector<std::string> json_value_text(const nlohmann::json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return {value.get<std::string>()};
  if (value.is_array()) {
    std::vector<std::string> out;
    for (const auto& e : value) {
      std::string t = json_text(e);
      if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
  }
  return {json_text(value)};
}

std::optional<std::int64_t> exif_datetime_seconds(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  // These are the byte positions where the text is cut below. One inside a multi-byte character
  // would split it, so such text is refused first.
  for (size_t at : {10u, 11u, 13u, 14u, 16u, 17u, 19u})
    if (is_continuation(text, at)) return std::nullopt;
  std::string date(text.substr(0, 10));
  // Lets both "2024:05:01" and "2024-05-01" through to the date parser.
  for (char& c : date)
    if (c == ':') c = '-';
  auto days = parse_ymd_date(date);
  auto h = two_char_number(text.substr(11, 2));
  auto m = two_char_number(text.substr(14, 2));
  auto s = two_char_number(text.substr(17, 2));
  if (!days || !h || !m || !s) return std::nullopt;
  // No time zone is applied. Hour, minute and second aren't held to their ranges, they just add
  // up: 23:59:60 is 82800 + 3540 + 60 = 86400, the start of the next day.
  return *days * 86400 + std::int64_t{*h} * 3600 + std::int64_t{*m} * 60 + *s;
}

namespace {

template <class T>
std::optional<T> parse_decimal(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  T v = 0;
  for (char c : t) {
    if (!is_digit(c)) return std::nullopt;
    T d = static_cast<T>(c - '0');
    // Tests for overflow before it can happen. For 32 bits the maximum is 4294967295: after
    // 429496729 a 5 still fits, as (max - 5) / 10 is 429496729, but a 6 gives 429496728 and is
    // refused.
    if (v > (std::numeric_limits<T>::max() - d) / 10) return std::nullopt;
    v = static_cast<T>(v * 10 + d);
  }
  return v;
}

std::string digits_of(std::string_view s) {
  std::string out;
  for (char c : s)
    if (is_digit(c)) out.push_back(c);
  return out;
}

}  // namespace

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) { return parse_decimal<std::uint32_t>(text); }
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) { return parse_decimal<std::uint64_t>(text); }

// Keeps the rate as an exact fraction: "30000/1001" gives {30000, 1001}. Text without a slash
// gives none, and so does a zero on either side, so a caller can divide by either number.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_frame_rate(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto n = parse_decimal_u32(text.substr(0, slash));
  auto d = parse_decimal_u32(text.substr(slash + 1));
  if (!n || !d || *n == 0 || *d == 0) return std::nullopt;
  return std::pair{*n, *d};
}

std::pair<std::string, std::string> split_make_model(std::string_view text) {
  std::string t(trim_unicode_white_space(text));
  size_t sp = t.find(' ');
  // This is the one make split off, with its case kept: "DJI Abc 3" gives {"DJI", "Abc 3"}. Other
  // text becomes the model whole, with an empty make.
  if (sp == 3 && ascii_lower(t.substr(0, 3)) == "dji")
    return {t.substr(0, 3), std::string(trim_unicode_white_space(std::string_view(t).substr(4)))};
  return {"", t};
}

bool names_writing_software(std::string_view encoder) {
  // The names these programs write into the files they make, each followed by a version, a
  // space or nothing.
  static constexpr std::array<std::string_view, 16> kWriters = {
      "lavf", "lavc", "handbrake", "ffmpeg", "libav", "libx264", "libx265", "x264", "x265",
      "gstreamer", "mencoder", "mp4box", "gpac", "avidemux", "mkvmerge", "vlc"};
  const std::string t = ascii_lower(trim_unicode_white_space(encoder));
  for (std::string_view w : kWriters) {
    if (!std::string_view(t).starts_with(w)) continue;
    if (t.size() == w.size()) return true;
    const char next = t[w.size()];
    // What follows the name must look like a version or a separator, so "lavf58.76" matches but a
    // longer word such as "vlcam" doesn't.
    if ((next >= '0' && next <= '9') || next == ' ' || next == '.' || next == '-' || next == '/' || next == '_') return true;
  }
  return false;
}

std::pair<std::string, std::string> camera_of_encoder(std::string_view encoder) {
  if (names_writing_software(encoder)) return {"", ""};
  return split_make_model(encoder);
}

std::pair<std::string, std::string> recorder_make_model(const std::string& originator) {
  static constexpr std::array<std::string_view, 10> kMakers = {"sound", "zoom", "tascam", "aaton", "zaxcom",
                                                                "deity", "tentacle", "sony", "roland", "marantz"};
  size_t sp = originator.find(' ');
  if (sp == std::string::npos) return {"", originator};
  std::string first = originator.substr(0, sp), rest = originator.substr(sp + 1);
  std::string lower = ascii_lower(first);
  if (std::find(kMakers.begin(), kMakers.end(), lower) == kMakers.end()) return {"", originator};
  // "sound" is only the first half of a two-word maker, so the next word goes with it: "sound one
  // two" gives {"sound one", "two"}. With no third word the whole text stays the model.
  if (lower != "sound") return {first, rest};
  size_t sp2 = rest.find(' ');
  if (sp2 == std::string::npos) return {"", originator};
  return {first + " " + rest.substr(0, sp2), rest.substr(sp2 + 1)};
}

// Only digits count, and those past the first eight and six are ignored: "2024-05-01" with
// "10:20:30+02:00" gives "2024:05:01 10:20:30".
std::optional<std::string> capture_time_from_digits(std::string_view date, std::string_view time) {
  std::string d = digits_of(date), t = digits_of(time);
  if (d.size() < 8 || t.size() < 6) return std::nullopt;
  // Can't throw here: it is given two or four characters, all digits.
  auto num = [](std::string_view s) { return std::stoi(std::string(s)); };
  int year = num(d.substr(0, 4)), month = num(d.substr(4, 2)), day = num(d.substr(6, 2));
  int hour = num(t.substr(0, 2)), minute = num(t.substr(2, 2)), second = num(t.substr(4, 2));
  // Second 60 is let through for a leap second.
  if (year < 1990 || year > 2199 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  return d.substr(0, 4) + ":" + d.substr(4, 2) + ":" + d.substr(6, 2) + " " + t.substr(0, 2) + ":" + t.substr(2, 2) + ":" +
         t.substr(4, 2);
}

std::uint64_t round_to_u64(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  double r = std::round(v);
  // Converting a double of 2^64 or more to 64 bits is undefined, so it is capped first; infinity
  // ends here too. The bound is 2^64 itself because a double can't hold 2^64 - 1.
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

}  // namespace mk
