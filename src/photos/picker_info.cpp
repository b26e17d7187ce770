/*
 * Turns exiftool's JSON into one row per picture: where the largest embedded JPEG lies,
 * orientation, focus point, exposure, lens and capture time. picker_info runs exiftool on the
 * files it may read, picker_shots_from_output parses the answer, and picker_shot_info fills a row
 * from each element; refused files follow as rows with an error. Keys arrive as "Group:Tag", so
 * most lookups compare only the part after the colon. The readers take a null pointer for a
 * missing tag, so an absent or odd value leaves its field at a fallback instead of failing the
 * call.
 */
#include "photos/picker_info.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/numbers.h"
#include "common/text.h"
#include "tools/exiftool.h"

namespace mk {

namespace {
using json = nlohmann::json;

// JSON has no infinity or NaN, so a tag spelled "1e999", which reads as infinity, goes out as
// null.
nlohmann::ordered_json number_or_null(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

// A missing array is null as a whole; a number in it that isn't finite is null in its own place,
// so the positions of the others hold.
template <size_t N>
nlohmann::ordered_json numbers_or_null(const std::optional<std::array<double, N>>& v) {
  if (!v) return nullptr;
  auto out = nlohmann::ordered_json::array();
  for (double d : *v) out.push_back(number_or_null(d));
  return out;
}

template <class T>
nlohmann::ordered_json value_or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Plain decimal notation only: an optional sign, digits with an optional fraction (or a
// fraction alone), an optional exponent. "inf", "nan" and "0x10" are not numbers here.
std::optional<double> parse_decimal(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "-"
  // don't.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Nothing may be left over, so "1/250" or "50 mm" gives none rather than its first number.
  if (i != s.size()) return std::nullopt;
  return read_decimal(s);  // out of range gives ±inf or 0, as wanted
}

// A number's value, or the number a string spells; none for anything else.
std::optional<double> tag_number(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return parse_decimal(trim_unicode_white_space(v->get_ref<const std::string&>()));
  return std::nullopt;
}

// Casting a double outside the target's range is undefined, so both ends are settled first. The
// literal rounds to 2^64, and everything from there up saturates; 12.9 gives 12.
std::uint64_t truncate_u64(std::optional<double> v) {
  if (!v || std::isnan(*v) || *v <= 0) return 0;
  if (*v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(*v);
}

// "IFD0:Orientation" gives "Orientation"; a key without a colon is its own tag.
std::string_view tag_of(std::string_view key) {
  const auto colon = key.rfind(':');
  return colon == std::string_view::npos ? key : key.substr(colon + 1);
}

std::string_view group_of(std::string_view key) {
  const auto colon = key.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : key.substr(0, colon);
}

// The value of the first key (in byte order) whose tag is `name`, and only that one.
const json* lookup(const json& obj, std::string_view name) {
  // nlohmann::json keeps its keys sorted, which fixes the order; an ordered_json would follow
  // exiftool's output instead.
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (tag_of(it.key()) == name) return &it.value();
  return nullptr;
}

// The decimal pieces of a text cut at everything that is not a digit or ".".
std::vector<double> numbers_in(std::string_view text) {
  std::vector<double> out;
  size_t i = 0;
  // Going on at i == size only adds an empty piece, which parse_decimal refuses. "600x400" gives
  // 600 and 400, "-5" gives 5, and "1.2.3" is one piece that gives nothing.
  while (i <= text.size()) {
    size_t j = i;
    while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == '.')) ++j;
    if (auto v = parse_decimal(text.substr(i, j - i))) out.push_back(*v);
    i = j + 1;
  }
  return out;
}

std::vector<double> numbers_of(const json* v) {
  if (!v) return {};
  if (v->is_number()) return {v->get<double>()};
  if (v->is_string()) return numbers_in(v->get_ref<const std::string&>());
  return {};
}

// Each Length key looks for the Start of its own group, since the same tag can come from several
// groups and an offset from one doesn't fit a length from another.
void embedded_jpeg(const json& obj, PickerShot& s) {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> best;  // start, length
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string_view tag = tag_of(it.key());
    for (std::string_view name : {"JpgFromRaw", "PreviewImage", "OtherImage"}) {
      if (tag != std::string(name) + "Length") continue;
      const std::uint64_t length = truncate_u64(tag_number(&it.value()));
      const std::string grouped = std::string(group_of(it.key())) + ":" + std::string(name) + "Start";
      // "IFD0:PreviewImageLength" asks for "IFD0:PreviewImageStart" first. A key without a group
      // makes ":PreviewImageStart" here and is served by the plain name below.
      auto start_it = obj.find(grouped);
      if (start_it == obj.end()) start_it = obj.find(std::string(name) + "Start");
      if (start_it == obj.end()) continue;
      const auto start = tag_number(&*start_it);
      if (!start || length == 0) continue;
      // Strictly longer, so among equal lengths the first in key order stays.
      if (!best || length > best->second) best = std::pair(truncate_u64(start), length);
    }
  }
  if (best) {
    s.jpeg_start = best->first;
    s.jpeg_length = best->second;
  }
}

// Takes the first numeric Orientation from a group starting with IFD0 or XMP, and IFD0 sorts
// first. Only when neither has one does the first Orientation of any group count.
int orientation_of(const json& obj) {
  std::optional<double> value;
  bool found = false;
  for (auto it = obj.begin(); it != obj.end() && !found; ++it) {
    const std::string& k = it.key();
    if ((k.starts_with("IFD0") || k.starts_with("XMP")) && k.ends_with(":Orientation"))
      if (auto v = tag_number(&it.value())) value = v, found = true;
  }
  if (!found) {
    const json* any = lookup(obj, "Orientation");
    if (!any) return 1;
    value = tag_number(any);
  }
  if (!value || std::isnan(*value)) return 1;
  // Clamped before the cast, because a double too large for int makes it undefined. EXIF
  // orientations run from 1 to 8; everything else becomes 1, upright.
  const int o = static_cast<int>(std::clamp(*value, 0.0, 255.0));
  return (o >= 1 && o <= 8) ? o : 1;
}

// FocusLocation is read as width, height, x, y and stored as fractions of the picture: "6000 4000
// 3000 1000" gives x 0.5 and y 0.25. A FocusFrameSize of "600x400" adds 0.1 and 0.1.
void focus_of(const json& obj, PickerShot& s) {
  const auto loc = numbers_of(lookup(obj, "FocusLocation"));
  if (loc.size() < 4) return;
  const double w = loc[0], h = loc[1], x = loc[2], y = loc[3];
  // Width and height are divisors below, so both must be above 0. A point at 0, 0 counts as no
  // focus point.
  if (!(w > 0 && h > 0 && (x > 0 || y > 0))) return;
  const auto fsz = numbers_of(lookup(obj, "FocusFrameSize"));
  // Without a usable frame size the point is still kept, with a size of 0 by 0.
  const double fw = fsz.size() >= 2 ? fsz[0] / w : 0.0, fh = fsz.size() >= 2 ? fsz[1] / h : 0.0;
  s.focus = std::array<double, 4>{x / w, y / h, fw, fh};
  s.frame = std::array<double, 2>{w, h};
}

// Joins the parts that say something, in this fixed order: "AF-C", "Off" and "Tracking" give "AF-C
// · Tracking".
std::optional<std::string> af_of(const json& obj) {
  std::string out;
  for (std::string_view name : {"FocusMode", "AFAreaMode", "AFTracking"}) {
    const auto part = picker_tag_text(lookup(obj, name));
    if (!part || *part == "0") continue;
    if (part->size() == 3 && (ascii_lower(*part) == "n/a" || ascii_lower(*part) == "off")) continue;
    if (!out.empty()) out += " \u00B7 ";
    out += *part;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<double> time_of(const json& obj) {
  // The sub-second tag goes first for its fraction; the plain one serves when that is missing or
  // doesn't parse.
  for (std::string_view name : {"SubSecDateTimeOriginal", "DateTimeOriginal"})
    if (auto text = picker_tag_text(lookup(obj, name)))
      if (auto t = picker_time_seconds(*text)) return t;
  return std::nullopt;
}

// Days from 1970-01-01 to the first of the month, proleptic Gregorian.
std::int64_t days_to_month(std::int64_t y, std::int64_t m) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // The 399 makes the division round down for negative years as well.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // March 2000 is era 5 with nothing over: 730485 - 719468 = 11017.
  return era * 146097 + doe - 719468;
}

}  // namespace

// Every key but "error" is written for every row, null where nothing is known; "error" is there
// only when set.
void to_json(nlohmann::ordered_json& j, const PickerShot& s) {
  j = nlohmann::ordered_json::object();
  j["path"] = s.path;
  j["jpegStart"] = value_or_null(s.jpeg_start);
  j["jpegLength"] = value_or_null(s.jpeg_length);
  j["orientation"] = s.orientation;
  j["focus"] = numbers_or_null(s.focus);
  j["frame"] = numbers_or_null(s.frame);
  j["shutter"] = number_or_null(s.shutter);
  j["aperture"] = number_or_null(s.aperture);
  j["iso"] = number_or_null(s.iso);
  j["focal"] = number_or_null(s.focal);
  j["ev"] = number_or_null(s.ev);
  j["lens"] = value_or_null(s.lens);
  j["model"] = value_or_null(s.model);
  j["af"] = value_or_null(s.af);
  j["time"] = number_or_null(s.time);
  j["seq"] = number_or_null(s.seq);
  if (s.error) j["error"] = *s.error;
}

std::vector<std::string> picker_exiftool_args(const std::vector<std::string>& paths) {
  // "#" asks exiftool for the plain number: 0.004 where it would print "1/250", which tag_number
  // refuses. -G1 puts the group into the keys and -a keeps duplicates, and embedded_jpeg builds on
  // both. A tag looked up in this code must be asked for here, or its field stays empty.
  std::vector<std::string> args = {
      "-j", "-a", "-G1", "-JpgFromRawStart#", "-JpgFromRawLength#", "-PreviewImageStart#", "-PreviewImageLength#",
      "-OtherImageStart#", "-OtherImageLength#", "-Orientation#", "-FocusLocation", "-FocusFrameSize",
      "-AFAreaMode", "-AFTracking", "-FocusMode", "-ExposureTime#", "-FNumber#", "-ISO#", "-FocalLength#",
      "-LensModel", "-Lens", "-ExposureCompensation#", "-DateTimeOriginal", "-SubSecDateTimeOriginal",
      "-SequenceNumber#", "-Model"};
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

std::optional<std::string> picker_tag_text(const json* value) {
  if (!value) return std::nullopt;
  // exiftool can write a text tag that looks like a number as a bare number, so a model of 7
  // becomes "7".
  if (value->is_number()) return value->dump();
  if (value->is_string()) {
    const auto t = trim_unicode_white_space(value->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  return std::nullopt;
}

// Takes the first six runs of digits before the "." as date and time, whatever stands between
// them, and the digits after it as the fraction. "1970:01:02 00:00:01.5" gives 86401.5. A zone is
// not applied, so the result is the written clock time counted as if it were UTC.
std::optional<double> picker_time_seconds(std::string_view text) {
  const auto dot = text.find('.');
  const std::string_view head = text.substr(0, dot);
  std::string fraction;
  if (dot != std::string_view::npos)
    for (size_t i = dot + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) fraction += text[i];
  std::vector<std::optional<std::int64_t>> runs;
  for (size_t i = 0; i < head.size() && runs.size() < 6;) {
    if (head[i] < '0' || head[i] > '9') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < head.size() && head[j] >= '0' && head[j] <= '9') ++j;
    std::optional<std::int64_t> v;
    // 18 digits fit in 64 bits, so stoll can't throw here.
    if (j - i <= 18) {
      v = std::stoll(std::string(head.substr(i, j - i)));
    } else {
      // Longer runs fit only when they are leading zeros and a small number.
      const std::string run(head.substr(i, j - i));
      // strtoll sets errno on overflow but doesn't clear it on success. A run that overflows stays
      // none and the whole text is refused below.
      errno = 0;
      char* end = nullptr;
      const long long parsed = std::strtoll(run.c_str(), &end, 10);
      if (errno == 0) v = parsed;
    }
    runs.push_back(v);
    i = j;
  }
  if (runs.size() < 6) return std::nullopt;
  for (const auto& r : runs)
    if (!r) return std::nullopt;
  const std::int64_t y = *runs[0], mo = *runs[1], d = *runs[2], h = *runs[3], mi = *runs[4], s = *runs[5];
  // An unset "0000:00:00 00:00:00" fails on its month. Days aren't checked against the month, and
  // hour 24 and seconds 60 and 61 pass; the sum carries them over, so February 31 of 2023 counts
  // as March 3.
  if (y >= 10000 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 24 || mi < 0 || mi > 59 || s < 0 || s > 61)
    return std::nullopt;
  const std::int64_t days = days_to_month(y, mo) + (d - 1);
  double seconds = static_cast<double>(days * 86400 + h * 3600 + mi * 60 + s);
  if (!fraction.empty())
    if (auto f = parse_decimal("0." + fraction)) seconds += *f;
  return seconds;
}

// An element that isn't an object still gives a row, with an empty path.
PickerShot picker_shot_info(const json& element) {
  PickerShot s;
  if (element.is_object()) {
    auto it = element.find("SourceFile");
    s.path = picker_tag_text(it == element.end() ? nullptr : &*it).value_or("");
  }
  if (!element.is_object()) return s;
  embedded_jpeg(element, s);
  s.orientation = orientation_of(element);
  focus_of(element, s);
  s.shutter = tag_number(lookup(element, "ExposureTime"));
  s.aperture = tag_number(lookup(element, "FNumber"));
  s.iso = tag_number(lookup(element, "ISO"));
  s.focal = tag_number(lookup(element, "FocalLength"));
  s.ev = tag_number(lookup(element, "ExposureCompensation"));
  s.lens = picker_tag_text(lookup(element, "LensModel"));
  if (!s.lens) s.lens = picker_tag_text(lookup(element, "Lens"));
  s.model = picker_tag_text(lookup(element, "Model"));
  s.af = af_of(element);
  s.time = time_of(element);
  // A sequence number of 0 or below is treated as none.
  if (auto seq = tag_number(lookup(element, "SequenceNumber")); seq && *seq > 0) s.seq = seq;
  return s;
}

std::vector<PickerShot> picker_shots_from_output(std::string_view out) {
  const auto trimmed = trim_unicode_white_space(out);
  // The false turns exceptions off: broken output comes back discarded and gives no rows.
  const json answer = json::parse(trimmed.begin(), trimmed.end(), nullptr, false);
  std::vector<PickerShot> rows;
  if (answer.is_discarded() || !answer.is_array()) return rows;
  for (const auto& e : answer) rows.push_back(picker_shot_info(e));
  return rows;
}

Result<std::vector<PickerShot>> picker_info(const std::vector<std::string>& paths) {
  const HandedPaths handed = regular_files_for_exiftool(paths);
  std::vector<PickerShot> rows;
  // With no usable file exiftool isn't started at all.
  if (!handed.paths.empty()) {
    MK_ASSIGN(run, run_exiftool(picker_exiftool_args(handed.paths)));
    rows = picker_shots_from_output(run.out);
  }
  // Refused files come after the ones read, so rows don't follow the order of `paths`; match them
  // by path.
  for (const FileFailure& refused : handed.refused) {
    PickerShot& left_out = rows.emplace_back();
    left_out.path = refused.path;
    left_out.error = refused.message;
  }
  return rows;
}

}  // namespace mk
