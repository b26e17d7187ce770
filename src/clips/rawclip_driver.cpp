/*
 * Runs the raw clip helper as a child process, picks one JSON object out of its output and copies
 * the usable values into a clip's facts. A failed start, a timeout, an unreadable answer and an
 * answer that isn't marked ok each become an error, so merging starts from a confirmed object.
 * Merging goes in a fixed order, because the duration and the recording rate rest on the frame
 * count and rate settled before them. Date and time texts pass through capture_time_from first,
 * whose fixed-width result the zone arithmetic cuts by position.
 */
#include "clips/rawclip_driver.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "common/path_checks.h"
#include "common/text.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace mk {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The first line that begins with "{" after leading white space, without a CR before its LF.
std::optional<std::string> answer_line(const std::string& out) {
  std::size_t start = 0;
  // The "<=" lets the empty piece after a final LF be looked at, which also covers empty output.
  while (start <= out.size()) {
    std::size_t end = out.find('\n', start);
    std::string_view line(out.data() + start, (end == std::string::npos ? out.size() : end) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t i = 0;
    while (i < line.size() && is_space(line[i])) ++i;
    if (i < line.size() && line[i] == '{') return std::string(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// Accepts JSON integers from 1 to the 32-bit maximum; a float such as 24.0 or a number in quotes
// gives none. Signed and unsigned values are read apart so that a negative one can't wrap into a
// large count.
std::optional<std::uint32_t> positive_u32(const json& info, const char* key) {
  auto it = info.find(key);
  if (it == info.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v == 0 || v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  auto v = it->get<std::int64_t>();
  if (v <= 0 || v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Gives "" for a missing key or a value that is no object, so callers need only test for empty
// text.
std::string text_of(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it == obj.end() ? std::string() : json_text(*it);
}

bool is_timecode(std::string_view t) {
  auto d = [&](std::size_t i) { return t[i] >= '0' && t[i] <= '9'; };
  return t.size() == 11 && d(0) && d(1) && t[2] == ':' && d(3) && d(4) && t[5] == ':' && d(6) && d(7) &&
         (t[8] == ':' || t[8] == ';') && d(9) && d(10);
}

// The whole text must be one finite number: "24fps" is refused, as are leading spaces and a plus
// sign, which from_chars doesn't take.
std::optional<double> decimal(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string digits_of(std::string_view s) {
  std::string d;
  for (char c : s)
    if (c >= '0' && c <= '9') d += c;
  return d;
}

// Expects nothing but digits, and few of them: there is no check for other characters or overflow.
// Callers pass at most four digits.
int num(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// Days since 1970-01-01 of a civil date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so that the leap day falls at the end of a year; January and February
  // belong to the year before. For 1970-01-01 that gives year 1969, era 4, year of era 369 and day
  // of year 306, so doe is 135080, and 584388 + 135080 - 719468 is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Seconds of a "YYYY:MM:DD hh:mm:ss" text made by capture_time_from.
std::int64_t seconds_of(const std::string& t) {
  std::int64_t days = days_from_civil(num(t.substr(0, 4)), num(t.substr(5, 2)), num(t.substr(8, 2)));
  return days * 86400 + num(t.substr(11, 2)) * 3600 + num(t.substr(14, 2)) * 60 + num(t.substr(17, 2));
}

// The fraction for a frame rate: the NTSC rates, whole numbers, else thousandths.
std::pair<std::uint32_t, std::uint32_t> rate_fraction(double fps) {
  // 23.976 lies within 0.005 of 24000/1001 and becomes that fraction; 25.0 becomes 25/1 and 12.5
  // becomes 12500/1000. The caller's bounds on fps keep the numerator above zero and within 32
  // bits.
  for (std::uint32_t n : {24000u, 30000u, 48000u, 60000u, 120000u})
    if (std::abs(fps - n / 1001.0) <= 0.005) return {n, 1001};
  double whole = std::round(fps);
  if (std::abs(fps - whole) <= 0.01) return {static_cast<std::uint32_t>(whole), 1};
  return {static_cast<std::uint32_t>(std::round(fps * 1000)), 1000};
}

// The capture time from "date_recorded" and "clip_number" (a part "MMDDhhmm"), the seconds
// from a timecode of the same hour and minute.
std::optional<std::string> capture_from_clip_number(const json& meta, const std::string& timecode) {
  std::string date = digits_of(text_of(meta, "date_recorded"));
  if (date.size() != 8) return std::nullopt;
  std::string clip = text_of(meta, "clip_number");
  std::optional<std::string> part;
  std::size_t start = 0;
  while (true) {
    std::size_t end = clip.find('_', start);
    std::string p = clip.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The first part of exactly eight digits is taken, and later ones aren't tried. With the date
    // 20240517, "A001_05171432_C003" yields "05171432", so 14:32 on 17 May.
    if (p.size() == 8 && digits_of(p).size() == 8) {
      part = p;
      break;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The part must repeat the month and day of the date; otherwise its digits aren't taken for a
  // time.
  if (!part || part->substr(0, 4) != date.substr(4, 4)) return std::nullopt;
  std::string hh = part->substr(4, 2), mm = part->substr(6, 2), ss = "00";
  // The timecode supplies the seconds only if it shows the same hour and minute, as "14:32:08:11"
  // does for 14:32. Otherwise they stay "00".
  if (is_timecode(timecode) && timecode.substr(0, 2) == hh && timecode.substr(3, 2) == mm) ss = timecode.substr(6, 2);
  return capture_time_from(date, hh + mm + ss);
}

}  // namespace

std::optional<fs::path> locate_rawclip_helper(const std::optional<fs::path>& resources) {
  if (!resources) return std::nullopt;
  fs::path p = *resources / "rawclip" / "mavikord-rawclip";
  std::error_code ec;
  // The overload with an error code turns a lookup failure into "no helper" instead of an
  // exception.
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

std::optional<fs::path> locate_rawclip_helper() { return locate_rawclip_helper(resource_dir()); }

Result<json> run_rawclip_helper(const fs::path& helper, const std::vector<std::string>& args,
                                std::chrono::milliseconds time_limit) {
  std::vector<std::string> argv{helper.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.time_limit = time_limit;
  auto run = run_process(argv, options);
  if (!run) return fail("Couldn't start the raw decoder: " + run.error().why);
  // Tested before the output is read, so anything printed by a stopped run is not used as an
  // answer.
  if (run->timed_out) {
    // The cast drops part seconds: a limit of 1500 ms is reported as 1 second.
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
    return fail(fmt::format("The raw decoder didn't finish within {} second{} and was stopped.", secs,
                            secs == 1 ? "" : "s"));
  }
  auto line = answer_line(lossy_utf8(run->out));
  // A missing line and a line that is no valid JSON both end as a discarded value, so one test
  // covers them.
  json answer = line ? json::parse(*line, nullptr, false) : json(json::value_t::discarded);
  if (answer.is_discarded())
    return fail("The raw decoder gave no answer. " + std::string(trim(lossy_utf8(run->err))));
  if (answer.is_object()) {
    auto ok = answer.find("ok");
    // Only the boolean true counts: a missing "ok", 1 or "true" in quotes takes the error path.
    if (ok != answer.end() && ok->is_boolean() && ok->get<bool>()) return answer;
    return fail({text_of(answer, "error"), kind_named(text_of(answer, "kind"))});
  }
  return fail(std::string());
}

std::optional<std::string> capture_time_from(const std::string& date, const std::string& time) {
  // Separators don't matter, and digits beyond those needed are ignored: "14:32:08.250" reads as
  // 14:32:08.
  std::string d = digits_of(date), t = digits_of(time);
  if (d.size() < 8 || t.size() < 6) return std::nullopt;
  int year = num(d.substr(0, 4)), month = num(d.substr(4, 2)), day = num(d.substr(6, 2));
  int hour = num(t.substr(0, 2)), minute = num(t.substr(2, 2)), second = num(t.substr(4, 2));
  if (year < 1990 || year > 2199 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60)
    return std::nullopt;
  return fmt::format("{}:{}:{} {}:{}:{}", d.substr(0, 4), d.substr(4, 2), d.substr(6, 2), t.substr(0, 2),
                     t.substr(2, 2), t.substr(4, 2));
}

void merge_rawclip_info(ClipFacts& facts, const json& info) {
  if (!info.is_object()) return;
  // 1-4: size, frames, rate, duration.
  if (auto w = positive_u32(info, "width"), h = positive_u32(info, "height"); w && h) {
    // Width and height change together or not at all, so a new width can't end up beside an old
    // height.
    facts.width = *w;
    facts.height = *h;
  }
  if (auto it = info.find("frames"); it != info.end() && it->is_number_integer()) {
    // A negative count has to be tested as signed, since read as unsigned it would pass as a huge
    // number.
    if (it->is_number_unsigned() ? it->get<std::uint64_t>() > 0 : it->get<std::int64_t>() > 0)
      facts.frames = it->get<std::uint64_t>();
  }
  // The exact fraction comes first; the decimal "fps" is used only when either half is missing or
  // unusable.
  if (auto n = positive_u32(info, "fpsNum"), d = positive_u32(info, "fpsDen"); n && d) {
    facts.fps_num = *n;
    facts.fps_den = *d;
  } else if (auto it = info.find("fps"); it != info.end() && it->is_number()) {
    double fps = it->get<double>();
    if (fps > 0.5 && fps < 2000) std::tie(facts.fps_num, facts.fps_den) = rate_fraction(fps);
  }
  // Uses the facts as they now stand, whether set here or before: 240 frames at 24000/1001 last
  // 10.01 seconds. The tests avoid a division by zero and keep the earlier duration when either
  // value is unknown.
  if (facts.frames != 0 && facts.fps_num != 0)
    facts.duration_sec = static_cast<double>(facts.frames) * facts.fps_den / facts.fps_num;
  // 5-8: timecode, camera, reel, sound.
  std::string timecode = text_of(info, "timecode");
  if (is_timecode(timecode)) facts.timecode = timecode;
  for (auto [field, key] : {std::pair{&facts.make, "make"}, {&facts.model, "model"}, {&facts.serial, "serial"}}) {
    std::string v = text_of(info, key);
    // Camera values only fill gaps: what the facts already hold wins, unlike size, rate and
    // timecode, which are overwritten.
    if (field->empty() && !v.empty()) *field = v;
  }
  if (std::string reel = text_of(info, "reel"); !facts.reel && !reel.empty()) facts.reel = reel;
  // Only ever switches sound on; false or a missing value leaves the fact alone.
  if (auto it = info.find("hasAudio"); it != info.end() && it->is_boolean() && it->get<bool>()) facts.has_audio = true;
  // 9: the recording rate, when it differs from the playback rate.
  const json meta = info.contains("metadata") && info["metadata"].is_object() ? info["metadata"] : json::object();
  std::optional<double> record;
  auto rn = decimal(text_of(meta, "record_framerate_numerator"));
  auto rd = decimal(text_of(meta, "record_framerate_denominator"));
  // The pair of numerator and denominator is preferred; the single text is read when either is
  // missing or not above zero.
  if (rn && rd && *rn > 0 && *rd > 0)
    record = *rn / *rd;
  else
    record = decimal(text_of(meta, "record_framerate"));
  // The playback rate is 0 when unknown, and no recording rate is then stored. The gap must exceed
  // 0.5, so 24 against 23.976 counts as the same speed, while 60 against 23.976 is kept.
  double playback = facts.fps_num != 0 && facts.fps_den != 0 ? static_cast<double>(facts.fps_num) / facts.fps_den : 0;
  if (record && *record > 0 && playback > 0 && std::abs(*record - playback) > 0.5)
    facts.record_fps = std::round(*record * 1000) / 1000;
  // 10: the capture time and the zone from the UTC time beside it.
  auto captured = capture_time_from(text_of(info, "localDate"), text_of(info, "localTime"));
  // The clip number is the fallback when the answer has no usable local date and time.
  if (!captured) captured = capture_from_clip_number(meta, timecode);
  if (!captured) return;
  facts.captured = *captured;
  auto utc = capture_time_from(text_of(info, "gmtDate"), text_of(info, "gmtTime"));
  if (!utc) return;
  double diff = static_cast<double>(seconds_of(*captured) - seconds_of(*utc));
  // Rounds to quarter hours, the step of time zones, so a few seconds between the two readings
  // don't matter: 14:32:08 local and 12:32:05 UTC differ by 7203 seconds, which becomes 7200, or
  // "+02:00".
  auto zone = static_cast<std::int64_t>(std::round(diff / 900)) * 900;
  // More than 14 hours is no zone; the capture time stored above still stays.
  if (std::abs(zone) > 50400) return;
  // The sign is printed on its own, so hours and minutes come from the magnitude: -12600 gives
  // "-03:30".
  std::int64_t mag = std::abs(zone);
  facts.tz_offset = fmt::format("{}{:02}:{:02}", zone >= 0 ? '+' : '-', mag / 3600, mag % 3600 / 60);
}

}  // namespace mk
