/*
 * Finds the nearest city and the nearest park, reserve or forest to a position, using a place
 * table embedded in the program. On first use load_gazetteer joins the stored base64 lines,
 * decodes and unzips them, checks the UTF-8 and parses the rows into vectors and maps that are
 * then only read. lookup_places passes that table to lookup_in, which runs one gazetteer_nearest
 * search per kind of place and combines the results. Places sit in one vector, and the grid maps
 * each one-degree cell to indexes into it, so the vector must not be reordered once the grid is
 * built.
 */
#include "geo/places.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>

#include "common/base64.h"
#include "common/text.h"

namespace mk {

// Declared outside the unnamed namespace and marked extern, because a namespace-scope const would
// otherwise be local to this file and not link to the data.
extern const char kPlacesBase64[];
extern const std::size_t kPlacesBase64Size;

namespace {

constexpr std::size_t kReservedPlaces = 360'000;
constexpr double kDegToRad = 0.017453292519943295;
// About 111.19 km. It must use the same radius as haversine_km, whose 12742 is twice 6371, since
// the pruning in gazetteer_nearest relies on it being a true lower bound.
constexpr double kKmPerDegreeOfLatitude = 6371.0 * kDegToRad;

// A double as a signed 32-bit integer, saturating, NaN giving 0.
std::int32_t saturate_i32(double v) {
  // NaN is tested first because it fails both comparisons below and would reach the cast, which is
  // undefined for it and for values out of range.
  if (std::isnan(v)) return 0;
  if (v <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (v >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

std::optional<float> parse_float(std::string_view s) {
  float v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole field must be consumed, so "12.5x" and an empty field are both rejected.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Gives at least one field, even for an empty line, so callers may read the first without a check.
// Empty fields are kept, which holds the columns in place, and the views point into line.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return out;
}

std::optional<PlaceKind> kind_of(std::string_view letter) {
  if (letter == "c") return PlaceKind::city;
  if (letter == "n") return PlaceKind::reserve;
  if (letter == "s") return PlaceKind::park;
  if (letter == "f") return PlaceKind::forest;
  return std::nullopt;
}

// The two blanks of a place without a country code trim to an empty text.
std::string code_text(const std::array<char, 2>& code) {
  return std::string(trim_unicode_white_space(lossy_utf8(std::string_view(code.data(), 2))));
}

}  // namespace

double place_radius_km(PlaceKind kind) {
  switch (kind) {
    case PlaceKind::city: return 200;
    case PlaceKind::reserve: return 35;
    case PlaceKind::park: return 2;
    case PlaceKind::forest: return 8;
  }
  return 0;
}

// Rows are told apart by a one-letter first field: A for a region and C for a country, each with
// code and name, and c, n, s or f for a place with latitude, longitude, name, country code and
// region code. Later A and C rows replace earlier ones with the same code.
Gazetteer parse_gazetteer(std::string_view text) {
  Gazetteer g;
  g.places.reserve(kReservedPlaces);
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('#')) continue;
    auto f = split_tabs(line);
    if (f[0].size() != 1) continue;
    if (f[0] == "A") {
      if (f.size() >= 3) g.regions[std::string(f[1])] = std::string(f[2]);
    } else if (f[0] == "C") {
      if (f.size() >= 3 && f[1].size() == 2) g.countries[std::string(f[1])] = std::string(f[2]);
    } else if (auto kind = kind_of(f[0]); kind && f.size() >= 6) {
      auto lat = parse_float(f[1]);
      auto lon = parse_float(f[2]);
      if (!lat || !lon) continue;
      GazetteerPlace p;
      p.lat = *lat;
      p.lon = *lon;
      p.name = std::string(f[3]);
      if (f[4].size() == 2) p.country_code = {f[4][0], f[4][1]};
      p.region_code = std::string(f[5]);
      p.kind = *kind;
      auto index = static_cast<std::uint32_t>(g.places.size());
      // floor rather than truncation, so that cells stay one degree wide across zero: -0.5 belongs
      // to cell -1, not to cell 0 along with 0.5. gazetteer_nearest computes its cells the same
      // way.
      CellKey key{saturate_i32(std::floor(double(p.lat))), saturate_i32(std::floor(double(p.lon)))};
      g.places.push_back(std::move(p));
      g.grid[key].push_back(index);
    }
  }
  return g;
}

std::optional<std::string> gunzip(std::string_view bytes) {
  z_stream zs{};
  // 16 + MAX_WBITS: a gzip wrapper, not a bare zlib stream.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buffer[32 * 1024];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    // avail_out is what inflate left unused, so the difference is the number of bytes it wrote in
    // this round.
    out.append(buffer, sizeof buffer - zs.avail_out);
    // A full buffer is not taken for truncation, since zlib may still hold output to deliver with
    // no input left.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) { rc = Z_DATA_ERROR; break; }  // truncated
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<Gazetteer> decode_gazetteer(std::string_view stored) {
  std::string joined;
  joined.reserve(stored.size());
  for (char c : stored)
    if (c != '\n') joined.push_back(c);
  // Only line feeds were removed above; any other stray character reaches the decoder.
  auto bytes = base64_decode(joined);
  if (!bytes) return std::nullopt;
  auto text = gunzip(*bytes);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return parse_gazetteer(*text);
}

double haversine_km(double lat1, double lon1, double lat2, double lon2) {
  double p1 = lat1 * kDegToRad, p2 = lat2 * kDegToRad;
  double dp = (lat2 - lat1) * kDegToRad, dl = (lon2 - lon1) * kDegToRad;
  double a = std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  return 12742.0 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

// The result points into g.places, so g must stay alive and unchanged while it is used. The search
// makes two passes: the query's own cell only tightens bound, then all cells in reach are walked
// to choose the place.
std::optional<NearestPlace> gazetteer_nearest(const Gazetteer& g, double lat, double lon, PlaceKind kind,
                                              double radius_km) {
  std::int32_t rows = saturate_i32(std::ceil(radius_km / 111.0));
  double c = std::cos(lat * std::numbers::pi / 180.0);
  std::int32_t lat0 = saturate_i32(std::floor(lat)), lon0 = saturate_i32(std::floor(lon));
  // Degrees of longitude shrink with the cosine of the latitude: a 200 km radius needs 2 columns
  // each way at the equator and 4 at 60 degrees. The floor of 0.05 keeps the division finite at
  // the poles, and 180 columns each way already go round the globe.
  std::int32_t cols = std::min(saturate_i32(std::ceil(radius_km / (std::max(std::fabs(c), 0.05) * 111.0))), 180);
  if (g.grid.empty()) return std::nullopt;
  auto cell_at = [&](std::int64_t i, std::int64_t j) -> const std::vector<std::uint32_t>* {
    // Brings a column back into -180 to 179: 181 becomes -179 and -181 becomes 179. The second
    // remainder is needed because % keeps the sign of a negative number.
    std::int64_t wrapped = ((j + 180) % 360 + 360) % 360 - 180;
    auto cell = g.grid.find(CellKey{static_cast<std::int32_t>(i), static_cast<std::int32_t>(wrapped)});
    return cell == g.grid.end() ? nullptr : &cell->second;
  };
  // Every great-circle distance is at least the latitude difference along a meridian, so a
  // place or a row of cells farther than that from the best distance known needs no
  // trigonometry. The query's own cell gives a first bound; the search below still meets the
  // places in its fixed order, so ties keep the place met first. The margin keeps rounding from
  // skipping a place the full formula would keep.
  auto too_far = [&](double lat_gap_degrees, double bound) {
    return lat_gap_degrees * kKmPerDegreeOfLatitude * (1 - 1e-9) > bound;
  };
  double bound = radius_km;
  if (const auto* own = cell_at(lat0, lon0)) {
    for (std::uint32_t index : *own) {
      const GazetteerPlace& p = g.places[index];
      if (p.kind != kind || too_far(std::fabs(double(p.lat) - lat), bound)) continue;
      bound = std::min(bound, haversine_km(double(p.lat), double(p.lon), lat, lon));
    }
  }
  std::optional<NearestPlace> best;
  for (std::int64_t i = std::int64_t(lat0) - rows; i <= std::int64_t(lat0) + rows; ++i) {
    // The gap in latitude to the nearest edge of row i, which spans i to i+1, and zero inside it.
    // For latitude 47.3 it is 1.7 for row 49 and 1.3 for row 45.
    double row_gap = std::max({0.0, double(i) - lat, lat - double(i + 1)});
    if (too_far(row_gap, bound)) continue;
    for (std::int64_t j = std::int64_t(lon0) - cols; j <= std::int64_t(lon0) + cols; ++j) {
      const auto* cell = cell_at(i, j);
      if (!cell) continue;
      for (std::uint32_t index : *cell) {
        const GazetteerPlace& p = g.places[index];
        if (p.kind != kind || too_far(std::fabs(double(p.lat) - lat), bound)) continue;
        double d = haversine_km(double(p.lat), double(p.lon), lat, lon);
        // The strict comparison keeps the first of equally distant places. The place that set
        // bound in the first pass still gets here, because too_far rejects only what lies beyond
        // the bound.
        if (d <= radius_km && (!best || d < best->km)) {
          best = NearestPlace{&p, d};
          bound = std::min(bound, d);
        }
      }
    }
  }
  return best;
}

GazetteerHit lookup_in(const Gazetteer& g, double lat, double lon) {
  GazetteerHit hit;
  if (auto city = gazetteer_nearest(g, lat, lon, PlaceKind::city, place_radius_km(PlaceKind::city))) {
    const GazetteerPlace& p = *city->place;
    std::string code(p.country_code.data(), 2);
    if (auto it = g.countries.find(code); it != g.countries.end()) hit.country_name = it->second;
    hit.country_code = code_text(p.country_code);
    // A city farther away still settles the country but is too distant to name the spot: at 90 km
    // only the country fields are filled.
    if (city->km <= 60) {
      hit.city_name = p.name;
      if (auto it = g.regions.find(code + "." + p.region_code); it != g.regions.end()) hit.region_name = it->second;
    }
  }
  std::optional<NearestPlace> area;
  for (PlaceKind kind : {PlaceKind::reserve, PlaceKind::park, PlaceKind::forest}) {
    auto found = gazetteer_nearest(g, lat, lon, kind, place_radius_km(kind));
    // On equal distance the earlier kind wins, so a reserve goes before a park and a park before a
    // forest.
    if (found && (!area || found->km < area->km)) area = found;
  }
  if (area) {
    hit.area_name = area->place->name;
    // The code is replaced along with the name, so the two don't come from different places.
    if (hit.country_name.empty()) {
      std::string code(area->place->country_code.data(), 2);
      if (auto it = g.countries.find(code); it != g.countries.end()) hit.country_name = it->second;
      hit.country_code = code_text(area->place->country_code);
    }
  }
  return hit;
}

std::string_view embedded_places_text() { return {kPlacesBase64, kPlacesBase64Size}; }

const Gazetteer* load_gazetteer() {
  static std::once_flag once;
  static std::optional<Gazetteer> loaded;
  // A failed decode also completes the once-call, so it is not tried again and later callers get
  // null.
  std::call_once(once, [] { loaded = decode_gazetteer(embedded_places_text()); });
  return loaded ? &*loaded : nullptr;
}

std::optional<GazetteerHit> lookup_places(double lat, double lon) {
  const Gazetteer* g = load_gazetteer();
  if (!g) return std::nullopt;
  return lookup_in(*g, lat, lon);
}

}  // namespace mk
