/*
 * Reads zone offsets, value lists and wall-clock times out of tag text. The functions share no
 * state and can be called in any order; a zone or time that doesn't read comes back as none. The
 * date-time reader checks the length and the cut points before it slices, because two_char_number
 * relies on getting two characters.
 */
#include "clips/clip_text.h"

#include "common/path_checks.h"
#include "common/text.h"

namespace mk {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_continuation(std::string_view s, size_t at) {
  return at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
}

// Two characters read as a signed number: two digits, or a sign and one digit.
std::optional<int> two_char_number(std::string_view p) {
  // Indexes p[0] and p[1] unchecked, so the caller must pass at least two characters; "07" gives 7
  // and "-3" gives -3.
  if (is_digit(p[0]) && is_digit(p[1])) return (p[0] - '0') * 10 + (p[1] - '0');
  if ((p[0] == '+' || p[0] == '-') && is_digit(p[1])) return p[0] == '-' ? -(p[1] - '0') : p[1] - '0';
  return std::nullopt;
}

}  // namespace

std::optional<std::string> tz_offset_of(std::string_view text) {
  std::string_view t = trim_unicode_white_space(text);
  if (t.empty()) return std::nullopt;
  // Tested before the length, so a lone "Z" counts too.
  if (t.back() == 'Z') return std::string("+00:00");
  if (t.size() < 6) return std::nullopt;
  std::string_view o = t.substr(t.size() - 6);
  if ((o[0] == '+' || o[0] == '-') && is_digit(o[1]) && is_digit(o[2]) && o[3] == ':' && is_digit(o[4]) && is_digit(o[5]))
    return std::string(o);
  return std::nullopt;
}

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
  // The places where the slices below begin or end: a UTF-8 character straddling one would be cut
  // in half. Position 19 may be the end of the text, which is_continuation answers with false.
  for (size_t at : {10u, 11u, 13u, 14u, 16u, 17u, 19u})
    if (is_continuation(text, at)) return std::nullopt;
  std::string date(text.substr(0, 10));
  for (char& c : date)
    if (c == ':') c = '-';
  auto days = parse_ymd_date(date);
  auto h = two_char_number(text.substr(11, 2));
  auto m = two_char_number(text.substr(14, 2));
  auto s = two_char_number(text.substr(17, 2));
  if (!days || !h || !m || !s) return std::nullopt;
  // "1970:01:02 01:00:05" gives 86400 + 3600 + 5 = 90005.
  return *days * 86400 + std::int64_t{*h} * 3600 + std::int64_t{*m} * 60 + *s;
}

}  // namespace mk
