/*
 * Gets the first usable GPS position embedded in media files out of exiftool's JSON. One path goes
 * through media_gps_position; a list goes through media_gps_positions, which asks about the files
 * in one run and repeats singly those that run didn't answer. Both end in first_embedded_gps_of,
 * which orders the "DocN" groups by number and returns the first valid pair. Failures aren't
 * reported: they look the same as a file without a position.
 */
#include "geo/gps_position.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/exiftool.h"

namespace mk {
namespace {
constexpr std::string_view kLatitudeTag = "GPSLatitude";

// A JSON number as a double; nothing for any other type.
std::optional<double> number_of(const nlohmann::json& v) {
  // A coordinate given as text isn't converted; its pair is skipped.
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}
}  // namespace

// "Doc12:GPSLatitude" gives 12 and "Doc12". "Main:GPSLatitude" gives nothing, and so does
// "Doc1-2:GPSLatitude", since the number must fill the whole rest of the prefix.
std::optional<GpsDocKey> gps_doc_number(std::string_view key) {
  auto colon = key.find(':');
  if (colon == std::string_view::npos || key.substr(colon + 1) != kLatitudeTag) return std::nullopt;
  std::string_view prefix = key.substr(0, colon);
  if (prefix.size() <= 3 || !prefix.starts_with("Doc")) return std::nullopt;
  std::string_view digits = prefix.substr(3);
  // std::from_chars doesn't accept a plus sign, so one is removed first; a second one still fails.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // A number above 4294967295 is refused here through `ec`.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  // The prefix is kept as written because the matching longitude is looked up with it: "Doc007"
  // sorts as 7 but must be found as "Doc007".
  return GpsDocKey{n, std::string(prefix)};
}

namespace {

std::optional<std::pair<double, double>> first_embedded_gps_of(const nlohmann::json& obj) {
  if (!obj.is_object()) return std::nullopt;
  std::vector<GpsDocKey> keys;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (auto k = gps_doc_number(it.key())) keys.push_back(std::move(*k));
  // The JSON object iterates in text order, where "Doc10" precedes "Doc2"; sorting by number
  // restores the documents' order. The prefix settles ties, so the result is always the same.
  std::sort(keys.begin(), keys.end(), [](const GpsDocKey& a, const GpsDocKey& b) {
    return a.number != b.number ? a.number < b.number : a.prefix < b.prefix;
  });
  for (const GpsDocKey& k : keys) {
    auto lat_it = obj.find(k.prefix + ":GPSLatitude");
    auto lon_it = obj.find(k.prefix + ":GPSLongitude");
    if (lat_it == obj.end() || lon_it == obj.end()) continue;
    auto lat = number_of(*lat_it);
    auto lon = number_of(*lon_it);
    if (!lat || !lon) continue;
    // Written so that a NaN fails both tests.
    if (!(std::fabs(*lon) <= 180.0) || !(std::fabs(*lat) <= 90.0)) continue;
    // Exactly 0, 0 is treated as no position, and the next document is tried.
    if (*lat == 0.0 && *lon == 0.0) continue;
    return std::pair{*lat, *lon};
  }
  return std::nullopt;
}

// The parsing depends on these: -G3 supplies the "DocN:" prefixes, -n makes coordinates numbers
// instead of text, and -ee reaches the embedded data.
const std::vector<std::string> kGpsArgs = {"-j", "-n", "-a", "-G3", "-ee", "-GPSLatitude", "-GPSLongitude"};

}  // namespace

std::optional<std::pair<double, double>> first_embedded_gps(std::string_view exiftool_json) {
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value.
  nlohmann::json doc = nlohmann::json::parse(exiftool_json, nullptr, false);
  if (doc.is_discarded() || !doc.is_array() || doc.empty()) return std::nullopt;
  return first_embedded_gps_of(doc.front());
}

std::optional<std::pair<double, double>> media_gps_position(const std::string& path) {
  std::vector<std::string> args = kGpsArgs;
  args.push_back(path);
  auto run = run_exiftool(args);
  if (!run) return std::nullopt;
  return first_embedded_gps(run->out);
}

// The result and `answered` both run parallel to `paths`, and a path listed twice gets the same
// answer twice.
std::vector<std::optional<std::pair<double, double>>> embedded_gps_by_file(std::string_view exiftool_json,
                                                                           const std::vector<std::string>& paths,
                                                                           std::vector<bool>& answered) {
  std::vector<std::optional<std::pair<double, double>>> out(paths.size());
  answered.assign(paths.size(), false);
  nlohmann::json doc = nlohmann::json::parse(exiftool_json, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return out;
  // The pointers lead into `doc`, which must stay alive and unchanged while the map is used.
  std::unordered_map<std::string, const nlohmann::json*> by_file;
  for (const nlohmann::json& obj : doc) {
    if (!obj.is_object()) continue;
    auto source = obj.find("SourceFile");
    // emplace keeps the first object when a source file appears more than once.
    if (source != obj.end() && source->is_string()) by_file.emplace(source->get<std::string>(), &obj);
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto it = by_file.find(paths[i]);
    if (it == by_file.end()) continue;
    // Set even when no position is found, so the caller doesn't read a file again that merely has
    // none.
    answered[i] = true;
    out[i] = first_embedded_gps_of(*it->second);
  }
  return out;
}

std::vector<std::optional<std::pair<double, double>>> media_gps_positions(const std::vector<std::string>& paths) {
  std::vector<std::optional<std::pair<double, double>>> out(paths.size());
  if (paths.empty()) return out;
  std::vector<std::string> args = kGpsArgs;
  // A path with a line break can't go into the run's argument file: it is read on its own
  // below, where the runner refuses it as it refuses it there.
  for (const std::string& p : paths)
    if (p.find_first_of("\r\n") == std::string::npos && !p.empty()) args.push_back(p);
  std::vector<bool> answered(paths.size(), false);
  // A failed run leaves every flag false, so each path then gets a run of its own.
  if (auto run = run_exiftool(args)) out = embedded_gps_by_file(run->out, paths, answered);
  // What the run didn't answer by its name (a name exiftool wrote differently, a run that
  // failed) is read on its own, as before.
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (!answered[i]) out[i] = media_gps_position(paths[i]);
  return out;
}

}  // namespace mk
