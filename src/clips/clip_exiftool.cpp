/*
 * Asks exiftool about every usable record in a single run and merges the JSON answer back. Targets
 * are worked out first and keep the records' order, so index i means the same clip in both lists;
 * each answer object is then found through its SourceFile. The merge mostly fills gaps, running
 * the raw-clip tags before the general ones, but position is set afresh and a creation date with a
 * zone replaces the capture time. A failed run or an unreadable answer leaves the records
 * unchanged.
 */
#include "clips/clip_exiftool.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "clips/frame_folders.h"
#include "clips/raw_kinds.h"
#include "common/path_checks.h"
#include "common/text.h"
#include "tools/clip_text.h"

namespace mk {

// With -n exiftool gives plain numbers instead of formatted text, which the merge needs because it
// takes GPS and frame rates only from JSON numbers. The length also matters: the pass compares
// against it to see whether a target was added.
const std::array<std::string_view, 23> clip_exiftool_args = {
    "-j",           "-n",           "-Make",          "-Model",        "-GPSLatitude",       "-GPSLongitude",
    "-GPSCoordinates", "-AppleProappsManufacturer", "-AppleProappsModelname", "-Encoder", "-Keys:CreationDate",
    "-DateTimeOriginal", "-CreateDate", "-StartTimecode", "-TimeCodes", "-ReelNumber", "-ReelName",
    "-UniqueCameraModel", "-FrameRate", "-VideoFrameRate", "-ImageWidth", "-ImageHeight", "-SerialNumber"};

namespace {

// Applied to both the asked path and the returned SourceFile, so the two match even when their
// separators differ.
std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// At least 19 bytes whose first 19 are whole characters.
bool whole_19(std::string_view s) { return s.size() >= 19 && (s.size() == 19 || (static_cast<unsigned char>(s[19]) & 0xC0) != 0x80); }

bool is_folder(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Written as !(v > 0) so that NaN gives 0 along with zero and negatives. The upper check comes
// before the cast because converting a double outside the range is undefined.
std::uint32_t clamp_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Leaves the record's rate untouched for values outside (0.5, 2000). 23.976 lies within 0.005 of
// 24000/1001 and becomes that fraction, 25.001 becomes 25/1, and 12.5 fits neither test and
// becomes 12500/1000.
void snap_frame_rate(ClipRecord& r, double rate) {
  if (!std::isfinite(rate) || rate <= 0.5 || rate >= 2000) return;
  for (std::uint32_t n : {24000u, 30000u, 48000u, 60000u, 120000u})
    if (std::fabs(rate - n / 1001.0) <= 0.005) {
      r.fpsNum = n;
      r.fpsDen = 1001;
      return;
    }
  double whole = std::round(rate);
  if (std::fabs(rate - whole) < 0.01) {
    r.fpsNum = clamp_u32(whole);
    r.fpsDen = 1;
    return;
  }
  r.fpsNum = clamp_u32(std::round(rate * 1000));
  r.fpsDen = 1000;
}

// Negative numbers, fractions and texts give 0, which the record reads as unknown.
std::uint32_t size_of(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint32_t>(v.get<std::int64_t>());
  return 0;
}

// The seconds part of an angle, for telling positions that lie on whole arc-minutes.
bool on_whole_minute(double x) {
  // 48.5 degrees is 174600 seconds, remainder 0, so it counts; 48.5083 leaves about 29.9 and
  // doesn't. The upper bound catches a whole minute that floating point puts just below 60.
  double s = std::fmod(std::fabs(x) * 3600, 60);
  return s < 0.1 || s > 59.9;
}

void merge_object(ClipRecord& r, const nlohmann::json& o) {
  std::string lower = ascii_lower(r.path);
  // The path's ending is tested too, so these raw clips get their tags even when rawFormat is not
  // set.
  if (r.rawFormat || lower.ends_with("r3d") || lower.ends_with("nev") || lower.ends_with("braw") || lower.ends_with("crm"))
    apply_exiftool_clip_tags(r, o);

  if (r.make.empty()) r.make = json_field_text(o, "Make");
  if (r.model.empty()) r.model = json_field_text(o, "Model");
  if (r.make.empty()) r.make = json_field_text(o, "AppleProappsManufacturer");
  if (r.model.empty()) r.model = json_field_text(o, "AppleProappsModelname");
  // Encoder is tried before UniqueCameraModel, and the loop stops as soon as a model is known. A
  // make found earlier is kept.
  for (const char* key : {"Encoder", "UniqueCameraModel"}) {
    if (!r.model.empty()) break;
    const std::string text = json_field_text(o, key);
    auto [make, model] = std::string_view(key) == "Encoder" ? camera_of_encoder(text) : split_make_model(text);
    r.model = model;
    if (r.make.empty()) r.make = make;
  }

  // Time and zone are taken together from one text, so a capture time already in the record is
  // replaced. "2024-05-01T10:20:30+02:00" is stored as "2024:05:01 10:20:30" with its zone apart.
  if (!r.tzOffset) {
    std::string created = json_field_text(o, "CreationDate");
    if (whole_19(created)) {
      if (auto zone = tz_offset_of(created)) {
        std::string t = created.substr(0, 19);
        std::replace(t.begin(), t.end(), '-', ':');
        if (size_t at = t.find('T'); at != std::string::npos) t[at] = ' ';
        r.captured = t;
        r.tzOffset = zone;
      }
    }
  }

  const auto& la = json_field(o, "GPSLatitude");
  const auto& lo = json_field(o, "GPSLongitude");
  // Assigned, not filled in: a position the record held before is dropped when the answer has no
  // number for it.
  r.lat = la.is_number() ? std::optional<double>(la.get<double>()) : std::nullopt;
  r.lon = lo.is_number() ? std::optional<double>(lo.get<double>()) : std::nullopt;
  if (!r.lat || !r.lon)
    if (auto p = parse_gps_coordinates(json_field_text(o, "GPSCoordinates"))) {
      r.lat = p->first;
      r.lon = p->second;
    }

  // A CinemaDNG position with both angles on whole arc-minutes is kept only as roughGps, so
  // readers of lat and lon don't take it for an exact one.
  if (r.rawFormat == "CinemaDNG" && r.lat && r.lon && on_whole_minute(*r.lat) && on_whole_minute(*r.lon)) {
    r.roughGps = std::array<double, 2>{*r.lat, *r.lon};
    r.lat.reset();
    r.lon.reset();
  }
}

}  // namespace

// A folder without a recognised format or without frames falls back to its own path.
std::string exiftool_target_of(const ClipRecord& record) {
  if (is_folder(record.path))
    if (auto ff = frame_folder_format(record.path); ff && !ff->frames.empty()) return lossy_utf8(ff->frames.front());
  return record.path;
}

std::vector<std::string> exiftool_targets(const std::vector<ClipRecord>& records) {
  std::vector<std::string> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(exiftool_target_of(r));
  return out;
}

std::optional<std::pair<double, double>> parse_gps_coordinates(std::string_view text) {
  auto words = split_unicode_white_space(text);
  if (words.size() < 2) return std::nullopt;
  auto lat = whole_decimal(words[0]), lon = whole_decimal(words[1]);
  // The negated comparisons also turn away NaN. Words after the second, such as an altitude, are
  // ignored.
  if (!lat || !lon || !(std::fabs(*lat) <= 90) || !(std::fabs(*lon) <= 180)) return std::nullopt;
  return std::pair{*lat, *lon};
}

std::optional<std::string> first_timecode_word(const std::vector<std::string>& texts) {
  for (const auto& t : texts)
    for (std::string_view w : split_unicode_white_space(t)) {
      // The length check admits only the full 11-byte form, such as "01:02:03:04"; other words are
      // still tried as DNG values.
      if (w.size() == 11 && is_timecode_text(w)) return std::string(w);
      if (auto tc = dng_timecode_text(w)) return tc;
    }
  return std::nullopt;
}

void apply_exiftool_clip_tags(ClipRecord& r, const nlohmann::json& o) {
  if (!r.captured) {
    std::vector<const char*> keys = {"DateTimeOriginal"};
    if (r.rawFormat == "CinemaDNG") keys.push_back("CreateDate");
    for (const char* key : keys) {
      const auto& v = json_field(o, key);
      if (v.is_null()) continue;
      std::string t = json_text(v);
      // whole_19 must come first, since it guarantees that t[4] exists. A text without a colon
      // there, unlike "2024:05:01 …", passes the turn to the next key.
      if (whole_19(t) && t[4] == ':') {
        r.captured = t.substr(0, 19);
        break;
      }
    }
  }
  if (!r.timecode) r.timecode = first_timecode_word({json_field_text(o, "StartTimecode"), json_field_text(o, "TimeCodes")});
  if (!r.reel)
    for (const char* key : {"ReelNumber", "ReelName"}) {
      const auto& v = json_field(o, key);
      if (v.is_null()) continue;
      if (std::string t = json_text(v); !t.empty()) {
        r.reel = t;
        break;
      }
    }
  // Width decides for both, so the two sizes come from the same source.
  if (r.width == 0) {
    r.width = size_of(json_field(o, "ImageWidth"));
    r.height = size_of(json_field(o, "ImageHeight"));
  }
  if (r.fpsNum == 0) {
    const auto& fr = json_field(o, "FrameRate");
    const auto& vfr = json_field(o, "VideoFrameRate");
    // A numeric FrameRate wins even if snap_frame_rate then rejects it; VideoFrameRate is read
    // only when FrameRate is no number.
    if (fr.is_number()) snap_frame_rate(r, fr.get<double>());
    else if (vfr.is_number()) snap_frame_rate(r, vfr.get<double>());
  }
  if (r.serial.empty()) r.serial = json_field_text(o, "SerialNumber");
}

void exiftool_clip_pass(std::vector<ClipRecord>& records, const ExiftoolRunner& run) {
  if (records.empty()) return;
  auto targets = exiftool_targets(records);
  std::vector<std::string> args(clip_exiftool_args.begin(), clip_exiftool_args.end());
  for (const auto& t : targets)
    if (!t.empty() && t.find_first_of("\r\n") == std::string::npos) args.push_back(t);
  // No target was added, so there is nothing to ask.
  if (args.size() == clip_exiftool_args.size()) return;
  auto ran = run(args);
  if (!ran) return;
  auto answer = nlohmann::json::parse(ran->out, nullptr, false);
  if (answer.is_discarded() || !answer.is_array()) return;
  // The map points into answer, which must stay alive and unchanged until the merge is done. If a
  // SourceFile occurs twice, the later object wins.
  std::unordered_map<std::string, const nlohmann::json*> by_source;
  for (const auto& o : answer) by_source[slashes(json_field_text(o, "SourceFile"))] = &o;
  for (size_t i = 0; i < records.size(); ++i) {
    if (targets[i].find_first_of("\r\n") != std::string::npos) continue;
    auto it = by_source.find(slashes(targets[i]));
    if (it != by_source.end()) merge_object(records[i], *it->second);
  }
}

}  // namespace mk
