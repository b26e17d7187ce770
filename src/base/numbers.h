#pragma once
// Numbers as text, the one way the whole program reads and writes them: in the C locale's form
// ("1.5", never "1,5"), whatever locale the process runs in. The window's toolkit takes the
// user's locale at start-up, and exiftool, ffprobe, the record files and the page all speak
// C-locale numbers, so a reader that followed the locale would read "2.8" as 2 under de_DE.
// Built on std::from_chars/std::to_chars, which never look at the locale. Header only, so the
// helper programs use it too. Safe for concurrent use by multiple threads.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace mk {

// A number read from the front of a text: its value and how many characters it took (0 when
// the text doesn't begin with one).
struct NumberPrefix {
  double value = 0;
  std::size_t used = 0;
};

namespace numbers_detail {

inline bool c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool digit(char c) { return c >= '0' && c <= '9'; }
inline bool hex_digit(char c) { return digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// Whether an unsigned number text that from_chars found out of range is too big (rather than
// too close to zero): the place of its first significant digit plus its exponent, in digits
// (decimal) or bits (hex). Out of range lies beyond 1e308 or below 1e-323, so the sign of
// that sum tells them apart.
inline bool too_big(std::string_view t, bool hex) {
  const int per_digit = hex ? 4 : 1;
  std::int64_t place = 0;
  bool seen = false, point = false;
  std::size_t k = 0;
  for (; k < t.size(); ++k) {
    const char c = t[k];
    if (c == '.') {
      point = true;
      continue;
    }
    if (!(hex ? hex_digit(c) : digit(c))) break;
    if (c != '0') seen = true;
    if (!point && seen) place += per_digit;
    else if (point && !seen) place -= per_digit;
  }
  std::int64_t exponent = 0;
  if (k < t.size() && (t[k] | 0x20) == (hex ? 'p' : 'e')) {
    ++k;
    bool negative = false;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) negative = t[k++] == '-';
    for (; k < t.size() && digit(t[k]); ++k)
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (t[k] - '0');
    if (negative) exponent = -exponent;
  }
  return place + exponent > 0;
}

// from_chars's reading with strtod's answer out of range: ±infinity when too big, ±0 when too
// small.
inline std::from_chars_result unsigned_number(std::string_view t, double& v, std::chars_format format) {
  auto r = std::from_chars(t.data(), t.data() + t.size(), v, format);
  if (r.ec == std::errc::result_out_of_range) {
    v = too_big(std::string_view(t.data(), static_cast<std::size_t>(r.ptr - t.data())), format == std::chars_format::hex)
            ? std::numeric_limits<double>::infinity()
            : 0.0;
    r.ec = std::errc();
  }
  return r;
}

}  // namespace numbers_detail

// strtod's reading in the C locale: white space, a sign, then a decimal number, a "0x" hex
// number, "inf", "infinity" or "nan"; beyond the range of a double ±infinity or ±0, as strtod
// gives.
inline NumberPrefix read_number_prefix(std::string_view text) {
  using namespace numbers_detail;
  std::size_t k = 0;
  while (k < text.size() && c_space(text[k])) ++k;
  bool negative = false;
  if (k < text.size() && (text[k] == '+' || text[k] == '-')) negative = text[k++] == '-';
  // from_chars takes a sign of its own, which strtod would not take twice.
  if (k == text.size() || text[k] == '+' || text[k] == '-') return {};
  NumberPrefix out;
  std::string_view rest = text.substr(k);
  if (rest.size() >= 2 && rest[0] == '0' && (rest[1] | 0x20) == 'x') {
    double v = 0;
    auto r = unsigned_number(rest.substr(2), v, std::chars_format::hex);
    if (r.ec == std::errc()) out = {v, k + 2 + static_cast<std::size_t>(r.ptr - rest.data() - 2)};
    else out = {0.0, k + 1};  // "0x" with no hex digits after it is the number 0
  } else {
    double v = 0;
    auto r = unsigned_number(rest, v, std::chars_format::general);
    if (r.ec != std::errc()) return {};
    out = {v, k + static_cast<std::size_t>(r.ptr - rest.data())};
  }
  if (negative) out.value = -out.value;
  return out;
}

// The whole of `text` read as strtod reads it (see above), nothing left over; none otherwise.
inline std::optional<double> read_number(std::string_view text) {
  const NumberPrefix p = read_number_prefix(text);
  if (p.used == 0 || p.used != text.size()) return std::nullopt;
  return p.value;
}

// Plain decimal notation only, the whole text: an optional sign, digits with an optional
// fraction (or a fraction alone), an optional exponent. No white space, "inf", "nan" or
// "0x10". Beyond the range of a double ±infinity or ±0, as strtod gives.
inline std::optional<double> read_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !(numbers_detail::digit(text.front()) || text.front() == '.')) return std::nullopt;
  double v = 0;
  auto r = numbers_detail::unsigned_number(text, v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return negative ? -v : v;
}

// The shortest text that reads back as `v`: "1.5", "0.004", "1e+300", "inf", "-nan".
inline std::string write_number(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The shortest text that reads back as `v`, in plain notation (no exponent): "0.3", "1",
// "0.0000001"; non-finite values as write_number gives them.
inline std::string write_plain_number(double v) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return write_number(v);
  return std::string(buf, r.ptr);
}

// `v` with `significant` significant digits, as printf's "%.<significant>g" writes it in the
// C locale: "2.8", "0.004", "1.23457e+06".
inline std::string write_number(double v, int significant) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, significant);
  if (r.ec != std::errc()) return write_number(v);  // hundreds of digits asked for: the exact shortest will do
  return std::string(buf, r.ptr);
}

}  // namespace mk
