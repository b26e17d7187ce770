#pragma once
// The offline gazetteer compiled into the program: countries, first-level regions and named
// places from GeoNames (CC BY 4.0), searched through a grid of one-degree cells. It names a
// position when the online services can't.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mk {

enum class PlaceKind : std::uint8_t { city = 0, reserve = 1, park = 2, forest = 3 };

struct GazetteerPlace {
  std::string name;
  std::string region_code;
  float lat = 0, lon = 0;
  std::array<char, 2> country_code{' ', ' '};  // two blanks when the row has none
  PlaceKind kind = PlaceKind::city;
};

struct CellKey {
  std::int32_t lat = 0, lon = 0;
  bool operator==(const CellKey&) const = default;
};
struct CellKeyHash {
  std::size_t operator()(const CellKey& k) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t(std::uint32_t(k.lat)) << 32) | std::uint32_t(k.lon));
  }
};

struct Gazetteer {
  std::vector<GazetteerPlace> places;                                     // file order
  std::unordered_map<CellKey, std::vector<std::uint32_t>, CellKeyHash> grid;  // one-degree cells
  std::unordered_map<std::string, std::string> countries;                 // "AD" -> "Andorra"
  std::unordered_map<std::string, std::string> regions;                   // "AD.02" -> "Canillo"
};

// What the gazetteer knows of a position; each text empty when it has nothing for it.
struct GazetteerHit {
  std::string country_name;
  std::string country_code;
  std::string region_name;
  std::string city_name;
  std::string area_name;  // nearest national park, reserve, park or forest reserve
  bool operator==(const GazetteerHit&) const = default;
};

struct NearestPlace {
  const GazetteerPlace* place = nullptr;
  double km = 0;
};

// The search radius of each kind, in km.
double place_radius_km(PlaceKind kind);

// The tables of a "places.tsv" text; malformed rows are skipped one by one.
Gazetteer parse_gazetteer(std::string_view text);

// The tables of the stored form (base64 in lines, gzip inside, UTF-8 text); nothing when it
// doesn't decode, decompress or read as UTF-8.
std::optional<Gazetteer> decode_gazetteer(std::string_view stored);

// The gzip stream's content, read through a 32 KiB buffer; nothing on any decompression error.
std::optional<std::string> gunzip(std::string_view bytes);

// Great-circle distance in km between two points in degrees (haversine, mean diameter 12742 km).
double haversine_km(double lat1, double lon1, double lat2, double lon2);

// The nearest place of `kind` within `radius_km`, searching only the cells the radius can
// reach (wrapping at the 180th meridian); ties keep the place met first.
std::optional<NearestPlace> gazetteer_nearest(const Gazetteer& g, double lat, double lon, PlaceKind kind,
                                              double radius_km);

// Country, region and city from the nearest city (region and city only within 60 km) and the
// nearest area; the country comes from the area when no city gives one.
GazetteerHit lookup_in(const Gazetteer& g, double lat, double lon);

// The embedded gazetteer, decoded on first use under a once-initialisation and then shared
// read-only; null when it is unavailable, for the rest of the process. Safe for concurrent use.
const Gazetteer* load_gazetteer();

// lookup_in on the embedded gazetteer; nothing when it is unavailable.
std::optional<GazetteerHit> lookup_places(double lat, double lon);

// The embedded stored text (base64 lines of the gzipped table).
std::string_view embedded_places_text();

}  // namespace mk
