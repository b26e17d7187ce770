#include "geo/gps_position.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/exiftool.h"

namespace mk {
namespace {
constexpr std::string_view kLatitudeTag = "GPSLatitude";

// A JSON number as a double; nothing for any other type.
std::optional<double> number_of(const nlohmann::json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}
}  // namespace

std::optional<GpsDocKey> gps_doc_number(std::string_view key) {
  auto colon = key.find(':');
  if (colon == std::string_view::npos || key.substr(colon + 1) != kLatitudeTag) return std::nullopt;
  std::string_view prefix = key.substr(0, colon);
  if (prefix.size() <= 3 || !prefix.starts_with("Doc")) return std::nullopt;
  std::string_view digits = prefix.substr(3);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return GpsDocKey{n, std::string(prefix)};
}

std::optional<std::pair<double, double>> first_embedded_gps(std::string_view exiftool_json) {
  nlohmann::json doc = nlohmann::json::parse(exiftool_json, nullptr, false);
  if (doc.is_discarded() || !doc.is_array() || doc.empty() || !doc.front().is_object()) return std::nullopt;
  const nlohmann::json& obj = doc.front();
  std::vector<GpsDocKey> keys;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (auto k = gps_doc_number(it.key())) keys.push_back(std::move(*k));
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
    if (*lat == 0.0 && *lon == 0.0) continue;
    return std::pair{*lat, *lon};
  }
  return std::nullopt;
}

std::optional<std::pair<double, double>> media_gps_position(const std::string& path) {
  auto run = run_exiftool({"-j", "-n", "-a", "-G3", "-ee", "-GPSLatitude", "-GPSLongitude", path});
  if (!run) return std::nullopt;
  return first_embedded_gps(run->out);
}

}  // namespace mk
