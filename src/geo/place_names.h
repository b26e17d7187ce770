#pragma once
// Naming a position online through OpenStreetMap (Nominatim's reverse endpoint and two
// Overpass servers), with the offline gazetteer behind it when they fail.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "common/http_client.h"
#include "common/http_status.h"
#include "geo/places.h"

namespace mk {

// How the lookups reach the network and the gazetteer. The defaults are the program's;
// tests shorten the limits, record the waits and give fixture gazetteers.
struct PlaceLookupOptions {
  std::string user_agent;  // "Mavikord/<version> (<support address>)"
  HttpClientSettings nominatim_client{};
  // Each Overpass call's own client: 40 s for a whole request.
  HttpClientSettings overpass_client{std::chrono::seconds(40), std::chrono::seconds(40)};
  RetryOptions retry{};
  // Answers larger than this count as unreadable.
  std::uint64_t max_body_bytes = 8ull * 1024 * 1024;
  // The gazetteer lookup; the embedded one when empty.
  std::function<std::optional<GazetteerHit>(double, double)> gazetteer;
};

// "Mavikord/<version> (<support address>)".
std::string places_user_agent(std::string_view version, std::string_view support_address);

// Form encoding of query pairs, "a=1&b=x+y".
std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs);

// Fixed-point text with `digits` decimals, rounded to nearest, never an exponent.
std::string fixed_degrees(double v, int digits);

struct PlaceNames {
  std::string country, country_code, state, city;
};
void to_json(nlohmann::ordered_json& j, const PlaceNames& p);

// The names in a Nominatim jsonv2 answer's "address" (a missing member gives empty texts).
PlaceNames place_names_from_answer(const nlohmann::json& answer);

// PlaceNames from the gazetteer hit, or nothing when it names no country.
std::optional<PlaceNames> offline_city(const std::optional<GazetteerHit>& hit);

// The Nominatim reverse address for a point, with the query parameters in their order.
std::string nominatim_reverse_url(double lat, double lon);

// Names the place at a point through Nominatim, falling back to the gazetteer; fails with the
// online failure's text only when the gazetteer has no country either. Requests of the whole
// process are spaced at least 1 s apart, as the service asks. Blocking; safe for concurrent use.
Result<PlaceNames> reverse_geocode(double lat, double lon, const PlaceLookupOptions& options);

// The Overpass servers in order: OVERPASS then OVERPASS2, each + "/api/interpreter".
std::vector<std::string> overpass_servers();

// The first useful JSON answer of the servers tried in order through `client`; a server's
// busy answer, error status, unreadable body or out-of-time remark is its failure and the next
// one is tried. Fails with the last server's failure ("No server answered." without servers).
Result<nlohmann::json> overpass_fetch(const HttpClient& client, const std::string& query,
                                      const PlaceLookupOptions& options, const std::vector<std::string>& servers);

// The twelve "nwr(around:...)" clauses of the names search.
std::string overpass_names_query(std::uint32_t radius, double lat, double lon);

struct NearbyPlace {
  std::string name;
  std::string kind;
  double distance_m = 0;
};
void to_json(nlohmann::ordered_json& j, const NearbyPlace& p);

// Metres between two points (haversine on twice the mean radius).
double haversine_m(double lat0, double lon0, double lat1, double lon1);

// The named features of an Overpass answer, nearest first, at most 25, one per name
// (ASCII case folded), the first in the answer's order kept.
std::vector<NearbyPlace> nearby_from_answer(const nlohmann::json& answer, double lat, double lon);

// Named places within radius_m (clamped to 100..5000) of a point. Fails with the client's
// text or "Couldn't reach OpenStreetMap: <last failure>". Blocking; safe for concurrent use.
Result<std::vector<NearbyPlace>> nearby_names(double lat, double lon, std::uint32_t radius_m,
                                              const PlaceLookupOptions& options);

// The element's "name:en", else its "name"; empty when it has neither.
std::string overpass_element_name(const nlohmann::json& element);
// Of the named elements, the most significant: national parks first, then areas with a
// protection class; the last of equal score. Nothing when none is named.
std::optional<std::string> pick_protected_area(const nlohmann::json& answer);
// The is_in query for the areas enclosing a point.
std::string protected_area_query(double lat, double lon);

// The name of the protected area holding a point, or nothing; the gazetteer's nearest area
// when no server answers. Fails with the client's text, or the last server's failure text
// when the gazetteer has no area either. Blocking; safe for concurrent use.
Result<std::optional<std::string>> protected_area(double lat, double lon, const PlaceLookupOptions& options);

namespace detail {
// The process-wide spacing of Nominatim requests; tests replace how a pause is spent.
void set_nominatim_pause_for_tests(std::function<void(std::chrono::milliseconds)> pause);
}  // namespace detail

}  // namespace mk
