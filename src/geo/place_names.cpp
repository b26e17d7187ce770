/*
 * Turns a latitude and longitude into place names, nearby named features or the protected area
 * around the point, asking OpenStreetMap services first. reverse_geocode makes one Nominatim
 * lookup, spaced by a process-wide pacer, and reads the names from the JSON address. nearby_names
 * and protected_area build an Overpass query, let overpass_fetch try the servers in turn, and hand
 * the first usable answer to a parser that does no network work. When the online route fails,
 * reverse_geocode and protected_area ask the gazetteer, while nearby_names has no such fallback
 * and returns the failure. The pacer is the mutable state these calls share here, guarded by its
 * own mutex.
 */
#include "geo/place_names.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/path_checks.h"
#include "common/text.h"

namespace mk {
namespace {

constexpr std::string_view kService = "OpenStreetMap";
constexpr double kDegToRad = 0.017453292519943295;

// The order matters in nearby_from_answer, which takes the first key an element carries as its
// kind: a feature tagged landuse=industrial and building=yes becomes "landuse industrial".
// overpass_names_query also emits one clause per key, so adding a key here widens the search too.
const char* const kPlaceKeys[] = {"landuse", "place",  "amenity", "building", "man_made", "industrial",
                                  "office",  "craft",  "leisure", "tourism",  "shop",     "highway"};

std::string nominatim_base() { return service_url("NOMINATIM", "https://nominatim.openstreetmap.org"); }

// Nominatim's usage policy allows one request a second from one program; pages in several
// windows ask at once, so the spacing is kept here for the whole process.
struct NominatimPacer {
  std::mutex m;
  std::chrono::steady_clock::time_point next{};
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };

  // The lock is held through the pause on purpose: other threads queue on the mutex, and each
  // finds next already moved on when it gets in. With next at 11.000 s and a caller arriving at
  // 10.300 s, the pause is 701 ms and the following slot opens at 12.000 s or slightly later.
  void wait_turn() {
    std::lock_guard lock(m);
    auto now = std::chrono::steady_clock::now();
    if (now < next) {
      // duration_cast cuts off the fraction of a millisecond, so one more is added to keep the
      // pause from ending before the slot opens.
      pause(std::chrono::duration_cast<std::chrono::milliseconds>(next - now) + std::chrono::milliseconds(1));
      // A replaced pause may return at once; taking the later of the two times still moves the
      // slots a full second apart, so recorded waits grow as they would with real sleeping.
      now = std::max(std::chrono::steady_clock::now(), next);
    }
    next = now + std::chrono::seconds(1);
  }
};
NominatimPacer& pacer() {
  static NominatimPacer p;
  return p;
}

// The order of keys is the order of preference; a key that is absent or whose text is empty passes
// the choice on to the next one.
std::string first_non_empty(const nlohmann::json& address, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    std::string v = json_text(address.is_object() && address.contains(k) ? address[k] : nlohmann::json());
    if (!v.empty()) return v;
  }
  return {};
}

// Lookups can be chained without checks, because a missing key or a non-object gives a shared null
// instead of throwing. The result is a reference into obj, so obj must outlive it; the null is
// static for the same reason.
const nlohmann::json& member(const nlohmann::json& obj, const char* key) {
  static const nlohmann::json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

// Only A to Z are folded, byte by byte, so accented letters in UTF-8 must match exactly: "CAFE"
// equals "cafe", but "É" differs from "é".
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string spaces_for_underscores(std::string s) {
  std::replace(s.begin(), s.end(), '_', ' ');
  return s;
}

std::optional<GazetteerHit> gazetteer_hit(const PlaceLookupOptions& o, double lat, double lon) {
  return o.gazetteer ? o.gazetteer(lat, lon) : lookup_places(lat, lon);
}

// An Overpass server that runs out of time or memory still answers 200, with its remark.
bool runtime_error_remark(const nlohmann::json& answer) {
  // The type check has to come first, since get_ref throws when the value isn't a string.
  const nlohmann::json& remark = member(answer, "remark");
  return remark.is_string() && remark.get_ref<const std::string&>().starts_with("runtime error");
}

// The online half of reverse_geocode.
Result<PlaceNames> nominatim_lookup(double lat, double lon, const PlaceLookupOptions& o) {
  MK_ASSIGN(client, shared_http_client(o.nominatim_client));
  HttpRequest req = HttpRequest::get(nominatim_reverse_url(lat, lon));
  req.header("User-Agent", o.user_agent);
  // The turn is taken last, with client and request ready, so the spacing is measured close to the
  // actual send.
  pacer().wait_turn();
  MK_ASSIGN(response, send_with_retry(client, std::move(req), kService, o.retry));
  if (response.status() < 200 || response.status() > 299)
    return fail(fmt::format("{} returned {}", kService, http_status_text(response.status())));
  MK_ASSIGN(body, read_response_body(response, o.max_body_bytes));
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string(e.what()));
  }
  // An error can also arrive under a success status, as a JSON object with an "error" text.
  // Without this check it would pass as an address with every name empty, and reverse_geocode
  // would not fall back to the gazetteer.
  if (const nlohmann::json& error = member(answer, "error"); error.is_string()) return fail(error.get<std::string>());
  return place_names_from_answer(answer);
}

}  // namespace

namespace detail {
void set_nominatim_pause_for_tests(std::function<void(std::chrono::milliseconds)> pause) {
  // wait_turn calls pause under this same mutex, so swapping it waits for a running pause to end.
  // A pause function must not call back into here, or it would deadlock.
  std::lock_guard lock(pacer().m);
  pacer().pause = std::move(pause);
}
}  // namespace detail

std::string places_user_agent(std::string_view version, std::string_view support_address) {
  return fmt::format("Mavikord/{} ({})", version, support_address);
}

std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto encode = [](std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
      // The 0x80 test keeps bytes of multi-byte UTF-8 characters out even if the locale counts
      // them as letters. They are escaped one by one, so "é" becomes "%C3%A9".
      if (std::isalnum(c) && c < 0x80) out.push_back(char(c));
      else if (c == '*' || c == '-' || c == '.' || c == '_') out.push_back(char(c));
      else if (c == ' ') out.push_back('+');
      else out += fmt::format("%{:02X}", c);
    }
    return out;
  };
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += encode(k) + "=" + encode(v);
  }
  return out;
}

std::string fixed_degrees(double v, int digits) { return fmt::format("{:.{}f}", v, digits); }

void to_json(nlohmann::ordered_json& j, const PlaceNames& p) {
  j = nlohmann::ordered_json{{"country", p.country}, {"countryCode", p.country_code}, {"state", p.state}, {"city", p.city}};
}

PlaceNames place_names_from_answer(const nlohmann::json& answer) {
  const nlohmann::json& address = member(answer, "address");
  PlaceNames p;
  p.country = json_text(member(address, "country"));
  // The code is upper-cased so that "de" from the service has the same form as the gazetteer's
  // codes, such as "AD".
  p.country_code = full_upper_utf8(json_text(member(address, "country_code")));
  p.state = first_non_empty(address, {"state", "region", "province"});
  // Runs from the larger settlement types down to the county, so a point outside any settlement
  // can still get a name: an address with only "village" and "county" gives the village.
  p.city = first_non_empty(address, {"city", "town", "village", "hamlet", "municipality", "county"});
  return p;
}

std::optional<PlaceNames> offline_city(const std::optional<GazetteerHit>& hit) {
  // A hit without a country name counts as no answer, which makes reverse_geocode return the
  // online failure instead of a nearly empty result.
  if (!hit || hit->country_name.empty()) return std::nullopt;
  return PlaceNames{hit->country_name, hit->country_code, hit->region_name, hit->city_name};
}

std::string nominatim_reverse_url(double lat, double lon) {
  return nominatim_base() + "/reverse?" +
         form_query({{"format", "jsonv2"},
                     {"lat", fixed_degrees(lat, 6)},
                     {"lon", fixed_degrees(lon, 6)},
                     {"zoom", "14"},
                     {"accept-language", "en"}});
}

// The gazetteer is consulted only after the online lookup has failed. An online answer with empty
// names is still a success and is returned as it is.
Result<PlaceNames> reverse_geocode(double lat, double lon, const PlaceLookupOptions& options) {
  auto online = nominatim_lookup(lat, lon, options);
  if (online) return online;
  if (auto offline = offline_city(gazetteer_hit(options, lat, lon))) return *offline;
  return online;
}

std::vector<std::string> overpass_servers() {
  return {service_url("OVERPASS", "https://overpass-api.de") + "/api/interpreter",
          service_url("OVERPASS2", "https://overpass.kumi.systems") + "/api/interpreter"};
}

Result<nlohmann::json> overpass_fetch(const HttpClient& client, const std::string& query,
                                      const PlaceLookupOptions& options, const std::vector<std::string>& servers) {
  // Holds the latest failure only; each failed server overwrites it, and this first text survives
  // just when the list is empty.
  std::string last = "No server answered.";
  for (const std::string& server : servers) {
    HttpRequest req = HttpRequest::get(server + "?" + form_query({{"data", query}}));
    req.header("User-Agent", options.user_agent);
    auto response = send_once(client, std::move(req), server);
    if (!response) {
      // The client's own text, without the sender's lead-in naming the server.
      std::string text = response.error();
      // This must match the lead-in that send_once puts before its error; if the two differ, the
      // text is kept whole.
      std::string lead = "Couldn't reach " + server + ": ";
      if (text.starts_with(lead)) text.erase(0, lead.size());
      last = text;
      continue;
    }
    if (response->status() < 200 || response->status() > 299) {
      last = fmt::format("{} returned {}", server, http_status_text(response->status()));
      continue;
    }
    auto body = read_response_body(*response, options.max_body_bytes);
    // Parsing with exceptions off gives a discarded value for bad JSON. A body that couldn't be
    // read is turned into the same value, so one check below covers both.
    nlohmann::json answer = body ? nlohmann::json::parse(*body, nullptr, false) : nlohmann::json(nlohmann::json::value_t::discarded);
    if (answer.is_discarded()) {
      last = server + " sent an unreadable reply";
      continue;
    }
    if (runtime_error_remark(answer)) {
      last = server + " ran out of time or memory for this search";
      continue;
    }
    return answer;
  }
  return fail(std::move(last));
}

std::string overpass_names_query(std::uint32_t radius, double lat, double lon) {
  std::string out;
  for (const char* key : kPlaceKeys)
    out += fmt::format("nwr(around:{},{},{})[\"name\"][\"{}\"];", radius, fixed_degrees(lat, 6), fixed_degrees(lon, 6), key);
  return out;
}

void to_json(nlohmann::ordered_json& j, const NearbyPlace& p) {
  j = nlohmann::ordered_json{{"name", p.name}, {"kind", p.kind}, {"distanceM", p.distance_m}};
}

double haversine_m(double lat0, double lon0, double lat1, double lon1) {
  double p0 = lat0 * kDegToRad, p1 = lat1 * kDegToRad;
  double dp = p1 - p0, dl = (lon1 - lon0) * kDegToRad;
  // Here a is the squared half-chord between the points on a unit sphere. Rounding can lift its
  // root just above 1 for opposite points, where asin would give NaN, hence the min below. One
  // degree along a meridian comes to about 111195 m.
  double a = std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p0) * std::cos(p1) * std::sin(dl / 2) * std::sin(dl / 2);
  return 12742000.0 * std::asin(std::min(1.0, std::sqrt(a)));
}

std::string overpass_element_name(const nlohmann::json& element) {
  const nlohmann::json& tags = member(element, "tags");
  std::string name = json_text(member(tags, "name:en"));
  if (name.empty()) name = json_text(member(tags, "name"));
  return name;
}

std::vector<NearbyPlace> nearby_from_answer(const nlohmann::json& answer, double lat, double lon) {
  std::vector<NearbyPlace> out;
  const nlohmann::json& elements = member(answer, "elements");
  if (!elements.is_array()) return out;
  for (const nlohmann::json& el : elements) {
    const nlohmann::json& tags = member(el, "tags");
    std::string name = overpass_element_name(el);
    // Nodes carry lat and lon themselves, while ways and relations get them in the "center" object
    // that the query's "out ... center" asks for. Both are needed; an element lacking either
    // coordinate is skipped.
    auto coord = [&](const char* k) -> std::optional<double> {
      if (const nlohmann::json& v = member(el, k); v.is_number()) return v.get<double>();
      if (const nlohmann::json& v = member(member(el, "center"), k); v.is_number()) return v.get<double>();
      return std::nullopt;
    };
    auto plat = coord("lat"), plon = coord("lon");
    if (name.empty() || !plat || !plon) continue;
    // Duplicates are dropped before sorting, so of two features with the same name the one earlier
    // in the answer stays, even if the later one is nearer.
    if (std::any_of(out.begin(), out.end(), [&](const NearbyPlace& p) { return ascii_iequal(p.name, name); })) continue;
    std::string kind;
    for (const char* key : kPlaceKeys) {
      if (const nlohmann::json& v = member(tags, key); v.is_string()) {
        kind = spaces_for_underscores(key) + " " + spaces_for_underscores(v.get<std::string>());
        break;
      }
    }
    out.push_back(NearbyPlace{std::move(name), std::move(kind), haversine_m(lat, lon, *plat, *plon)});
  }
  // The sort is stable, so places at equal distance keep the answer's order, and it must precede
  // the cut to 25 or nearer places could be lost.
  std::stable_sort(out.begin(), out.end(), [](const NearbyPlace& a, const NearbyPlace& b) { return a.distance_m < b.distance_m; });
  if (out.size() > 25) out.resize(25);
  return out;
}

Result<std::vector<NearbyPlace>> nearby_names(double lat, double lon, std::uint32_t radius_m,
                                              const PlaceLookupOptions& options) {
  std::uint32_t radius = std::clamp<std::uint32_t>(radius_m, 100, 5000);
  // Overpass is told to give up after 25 s, below the default client limit of 40 s, so its own
  // remark can arrive before the client stops waiting. The parentheses join the clauses into one
  // set, and at most 80 elements come back.
  std::string query = "[out:json][timeout:25];(" + overpass_names_query(radius, lat, lon) + ");out tags center 80;";
  MK_ASSIGN(client, shared_http_client(options.overpass_client));
  auto answer = overpass_fetch(client, query, options, overpass_servers());
  if (!answer) return fail(fmt::format("Couldn't reach {}: {}", kService, answer.error().words()));
  return nearby_from_answer(*answer, lat, lon);
}

std::optional<std::string> pick_protected_area(const nlohmann::json& answer) {
  const nlohmann::json& elements = member(answer, "elements");
  if (!elements.is_array()) return std::nullopt;
  std::optional<std::string> best;
  // Starting below the lowest score lets a named element that scores 0 be chosen.
  int best_score = -1;
  for (const nlohmann::json& el : elements) {
    std::string name = overpass_element_name(el);
    if (name.empty()) continue;
    const nlohmann::json& tags = member(el, "tags");
    const nlohmann::json& boundary = member(tags, "boundary");
    // A national park with a protection class scores 3, one without scores 2, another area with a
    // class 1 and the rest 0. The class can therefore never lift an ordinary area above a national
    // park.
    int score = (boundary.is_string() && boundary.get_ref<const std::string&>() == "national_park") ? 2 : 0;
    if (!json_text(member(tags, "protect_class")).empty()) score += 1;
    if (score >= best_score) {
      best_score = score;
      best = std::move(name);
    }
  }
  return best;
}

// is_in collects the areas enclosing the point into the set a, and the two area.a filters pick the
// protected ones from it. Five decimals place the point to about a metre.
std::string protected_area_query(double lat, double lon) {
  return "[out:json][timeout:25];is_in(" + fixed_degrees(lat, 5) + "," + fixed_degrees(lon, 5) +
         ")->.a;(area.a[boundary~\"^(protected_area|national_park)$\"];area.a[leisure=nature_reserve];);out tags;";
}

// An answer that names no area is a success holding nothing and doesn't reach the gazetteer; only
// a failure of all servers does. The gazetteer then gives the nearest area within its radius,
// which need not enclose the point.
Result<std::optional<std::string>> protected_area(double lat, double lon, const PlaceLookupOptions& options) {
  MK_ASSIGN(client, shared_http_client(options.overpass_client));
  auto answer = overpass_fetch(client, protected_area_query(lat, lon), options, overpass_servers());
  if (answer) return pick_protected_area(*answer);
  if (auto hit = gazetteer_hit(options, lat, lon); hit && !hit->area_name.empty()) return std::optional(hit->area_name);
  return fail(std::move(answer).error());
}

}  // namespace mk
