/*
 * Turns subtitle text into a thinned list of timed positions. Line ends are unified first, because
 * blocks are split at the blank line between them. Each block must then give both a position and a
 * valid date-time; one that doesn't is passed over and leaves the thinning untouched. Positions
 * are looked for line by line, in the bracketed form before the `GPS(` form.
 */
#include "clips/srt_track.h"

#include <cmath>
#include <cstdlib>

#include "common/path_checks.h"
#include "common/text.h"
#include "tools/clip_text.h"

namespace mk {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The views point into `text`, which must outlive them. `at` may equal the size, so "a\n" gives
// "a" and then an empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return out;
}

std::optional<std::pair<double, double>> line_position(std::string_view line) {
  auto lat = bracket_field_number(line, {"[latitude"});
  // Files with the misspelt key are read as well; it is tried only when the first key gives no
  // number.
  auto lon = bracket_field_number(line, {"[longitude", "[longtitude"});
  if (lat && lon) {
    // A pair with both values within a millionth of 0 counts as no position, while one of them
    // alone may be 0, as on the equator. A pair refused here ends the line; the `GPS(` form isn't
    // tried.
    if (std::fabs(*lat) <= 90 && std::fabs(*lon) <= 180 && (std::fabs(*lat) > 1e-6 || std::fabs(*lon) > 1e-6))
      return std::pair{*lat, *lon};
    return std::nullopt;
  }
  size_t gps = line.find("GPS(");
  if (gps == std::string_view::npos) return std::nullopt;
  std::string_view inner = line.substr(gps + 4);
  if (size_t close = inner.find(')'); close != std::string_view::npos) inner = inner.substr(0, close);
  std::vector<double> nums;
  size_t at = 0;
  while (at <= inner.size() && nums.size() < 2) {
    size_t comma = inner.find(',', at);
    std::string_view piece = inner.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    // A piece that doesn't read as a number is skipped, so the pair is the first two that do, and
    // later values such as a height are never reached.
    if (auto v = whole_decimal(trim_unicode_white_space(piece))) nums.push_back(*v);
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  if (nums.size() < 2) return std::nullopt;
  double a = std::fabs(nums[0]), b = std::fabs(nums[1]);
  // Only a value above 90 can be told to be a longitude: (120.5, 30.2) is returned as (30.2,
  // 120.5). When both are at most 90 the order can't be known, so the line gives nothing.
  if (a > 90 && a <= 180 && b <= 90) return std::pair{nums[1], nums[0]};
  if (b > 90 && b <= 180 && a <= 90) return std::pair{nums[0], nums[1]};
  return std::nullopt;
}

// The block's first line that starts (after anything before its first digit) with
// "YYYY-MM-DD hh:mm:ss": its first 19 bytes.
std::optional<std::string> block_timestamp(std::string_view block) {
  for (std::string_view line : lines_of(block)) {
    line = trim_unicode_white_space(line);
    size_t digit = 0;
    while (digit < line.size() && !is_digit(line[digit])) ++digit;
    std::string_view rest = line.substr(digit);
    // Only the length and the separators are tested here; `parse_srt_track` checks the date and
    // the clock digits.
    if (rest.size() < 19 || rest[4] != '-' || rest[7] != '-' || rest[10] != ' ' || rest[13] != ':' || rest[16] != ':') continue;
    // A UTF-8 continuation byte in 20th place means the cut after 19 bytes would split a
    // character.
    if (rest.size() > 19 && (static_cast<unsigned char>(rest[19]) & 0xC0) == 0x80) continue;
    return std::string(rest.substr(0, 19));
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> bracket_field_number(std::string_view line, const std::vector<std::string_view>& keys) {
  std::string lower = ascii_lower(line);
  for (std::string_view key : keys) {
    size_t hit = lower.find(key);
    if (hit == std::string::npos) continue;
    // The key is found in the lowered copy but the number is read from `line`: lowering ASCII
    // moves no byte, so offsets fit both. For "[latitude: 22.5]" reading starts after the colon
    // and spaces and stops at the bracket.
    size_t at = hit + key.size();
    while (at < line.size() && is_space(line[at])) ++at;
    if (at >= line.size() || line[at] != ':') continue;
    ++at;
    while (at < line.size() && is_space(line[at])) ++at;
    size_t end = at;
    while (end < line.size() && (line[end] == '-' || line[end] == '.' || is_digit(line[end]))) ++end;
    // A key without a colon or a readable number doesn't end the search; the next key is tried.
    if (auto v = whole_decimal(line.substr(at, end - at))) return v;
  }
  return std::nullopt;
}

std::optional<std::pair<double, double>> first_gps_position(std::string_view text) {
  for (std::string_view line : lines_of(text))
    if (auto p = line_position(line)) return p;
  return std::nullopt;
}

std::vector<SrtPoint> parse_srt_track(std::string_view input, std::int64_t least_gap) {
  std::string text;
  text.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    text.push_back(input[i]);
  }
  std::vector<SrtPoint> out;
  std::optional<std::int64_t> last;
  size_t at = 0;
  std::string_view all(text);
  while (at <= all.size()) {
    size_t sep = all.find("\n\n", at);
    std::string_view block = all.substr(at, sep == std::string_view::npos ? std::string_view::npos : sep - at);
    // After the last block `at` is set past the size, which ends the loop.
    at = sep == std::string_view::npos ? all.size() + 1 : sep + 2;
    if (block.empty()) continue;
    auto pos = first_gps_position(block);
    if (!pos) continue;
    auto stamp = block_timestamp(block);
    if (!stamp) continue;
    auto day = parse_ymd_date(std::string_view(*stamp).substr(0, 10));
    if (!day) continue;
    // A clock garbled on the card (a torn write, a flipped byte) places nothing: read as some
    // other time it would put the aircraft where it wasn't at that moment.
    auto part = [&](size_t from, int most) -> std::optional<std::int64_t> {
      const std::string_view two = std::string_view(*stamp).substr(from, 2);
      if (!is_digit(two[0]) || !is_digit(two[1])) return std::nullopt;
      const int v = (two[0] - '0') * 10 + (two[1] - '0');
      if (v > most) return std::nullopt;
      return v;
    };
    // A second of 60 lets a leap second through; it counts as the first second of the next minute.
    const auto hour = part(11, 23), minute = part(14, 59), second = part(17, 60);
    if (!hour || !minute || !second) continue;
    std::int64_t moment = *day * 86400 + *hour * 3600 + *minute * 60 + *second;
    // The gap runs from the last point kept, not the last block seen: with a gap of 10, seconds 0,
    // 4, 10, 19 and 21 keep 0, 10 and 21. A clock that jumps back gives a negative difference, so
    // its blocks are dropped too.
    if (last && moment - *last < least_gap) continue;
    last = moment;
    std::string time = *stamp;
    // Only the two dashes of the date change: "2024-05-01 10:00:00" becomes "2024:05:01 10:00:00".
    for (int n = 0, i = 0; i < static_cast<int>(time.size()) && n < 2; ++i)
      if (time[static_cast<size_t>(i)] == '-') {
        time[static_cast<size_t>(i)] = ':';
        ++n;
      }
    out.push_back(SrtPoint{time, pos->first, pos->second});
  }
  return out;
}

}  // namespace mk
