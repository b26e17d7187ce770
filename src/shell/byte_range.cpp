/*
 * Turns a Range header's value and the content's size into the whole, one part as offset and
 * length, or unsatisfiable. What can't be read as a single byte range, a list of ranges included,
 * gives the whole.
 */
#include "shell/byte_range.h"

#include <charconv>
#include <optional>

#include "common/text.h"

namespace mk {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only; none for an empty text, a sign or a number past 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars stops at the first non-digit without an error, so the end is checked too: "12x"
  // gives none.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

ByteRange asked_range(std::string_view header, std::uint64_t size) {
  const ByteRange whole;
  header = trimmed(header);
  constexpr std::string_view kUnit = "bytes=";
  // The unit's name is taken in any case.
  if (ascii_lower(header.substr(0, kUnit.size())) != kUnit) return whole;
  const std::string_view spec = trimmed(header.substr(kUnit.size()));
  if (spec.find(',') != std::string_view::npos) return whole;
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view from = trimmed(spec.substr(0, dash)), to = trimmed(spec.substr(dash + 1));
  if (from.empty()) {
    // The last n bytes.
    const auto n = number(to);
    if (!n) return whole;
    if (*n == 0 || size == 0) return {ByteRange::Kind::unsatisfiable};
    // "-500" of 1000 bytes gives offset 500, length 500; of 200 bytes it gives all 200 from offset
    // 0.
    const std::uint64_t length = *n < size ? *n : size;
    return {ByteRange::Kind::part, size - length, length};
  }
  const auto first = number(from);
  if (!first) return whole;
  // For size 0, size - 1 would wrap to the largest number; the check of first against size below
  // then refuses the range.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!to.empty()) {
    const auto asked_last = number(to);
    if (!asked_last || *asked_last < *first) return whole;
    if (*asked_last < last) last = *asked_last;
  }
  if (*first >= size) return {ByteRange::Kind::unsatisfiable};
  // Both ends are inclusive, hence the 1: "100-199" of 150 bytes has last cut to 149 and length
  // 50.
  return {ByteRange::Kind::part, *first, last - *first + 1};
}

}  // namespace mk
