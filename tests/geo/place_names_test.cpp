// Place names online against loopback stand-ins for Nominatim and the two Overpass servers,
// with the gazetteer behind them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/http_fake.h"
#include "geo/place_names.h"
#include "support/test_host.h"

namespace mk {
namespace {
using test::FakeAnswer;
using test::HttpFake;
using nlohmann::json;

// The three services on loopback fakes, and a record of every pause the code asked for.
struct Services3 {
  HttpFake nominatim, overpass, overpass2;
  // Waits asked for by the retry logic after a busy answer. They are kept apart from the pauses
  // that space out Nominatim requests.
  std::vector<std::chrono::seconds> waits;
  std::vector<std::chrono::milliseconds> pauses;
  Services3() {
    // The addresses go into the process environment, so a fixture must be alive before the code
    // under test looks them up, and two fixtures must not overlap.
    setenv("MAVIKORD_URL_NOMINATIM", nominatim.url().c_str(), 1);
    setenv("MAVIKORD_URL_OVERPASS", overpass.url().c_str(), 1);
    setenv("MAVIKORD_URL_OVERPASS2", overpass2.url().c_str(), 1);
    // The hook is process-wide and captures this object, so it must not outlive the fixture. It
    // records the pause and returns at once.
    detail::set_nominatim_pause_for_tests([this](std::chrono::milliseconds d) { pauses.push_back(d); });
  }
  ~Services3() {
    unsetenv("MAVIKORD_URL_NOMINATIM");
    unsetenv("MAVIKORD_URL_OVERPASS");
    unsetenv("MAVIKORD_URL_OVERPASS2");
    // Puts a real sleep back, replacing the hook that points into the object being destroyed.
    detail::set_nominatim_pause_for_tests([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
  }
  // By default there is no gazetteer hit, so an online failure shows up as an error.
  PlaceLookupOptions options(std::optional<GazetteerHit> offline = std::nullopt) {
    PlaceLookupOptions o;
    o.user_agent = "Mavikord/0.9.1 (help@example.org)";
    // Recording without sleeping lets the five busy answers below run without their eight seconds
    // of waiting.
    o.retry.wait = [this](std::chrono::seconds s) { waits.push_back(s); };
    // The hit is captured by value because the lambda is used after this call has returned. The
    // coordinates are ignored, so every lookup gives the same hit.
    o.gazetteer = [offline](double, double) { return offline; };
    return o;
  }
  // The address in the form the error texts quote it, needed because it is only known once the
  // fake is running.
  std::string server1() const { return overpass.url() + "/api/interpreter"; }
  std::string server2() const { return overpass2.url() + "/api/interpreter"; }
};

const GazetteerHit kFrance{"France", "FR", "Occitanie", "Cahors", "Parc naturel régional des Causses du Quercy"};
// A hit with every field empty, which must count as no offline answer, just like an absent hit.
const GazetteerHit kNoCountry{"", "", "", "", ""};

// Follows one call through the command, from the request sent to the answer's exact text. The town
// becomes the city although a county is present, and "gb" comes back as "GB".
TEST(ReverseGeocode, AsksNominatimOnceWithTheProgramsUserAgent) {
  Services3 s;
  s.nominatim.push({.body = R"({"address":{"country":"United Kingdom","country_code":"gb","state":"England",
                                 "town":"Westminster","county":"Greater London"}})"});
  test::TestHost host;
  std::string answer = host.call_text("reverse_geocode", {{"lat", 51.5}, {"lon", -0.12}, {"contact", ""}});
  EXPECT_EQ(answer, R"({"ok":{"country":"United Kingdom","countryCode":"GB","state":"England","city":"Westminster"}})");
  auto seen = s.nominatim.requests();
  ASSERT_EQ(seen.size(), 1u);
  // Coordinates are sent with six decimals, so 51.5 becomes 51.500000.
  EXPECT_EQ(seen[0].path, "/reverse?format=jsonv2&lat=51.500000&lon=-0.120000&zoom=14&accept-language=en");
  auto ua = seen[0].header("user-agent");
  ASSERT_TRUE(ua);
  // The contact in the user agent is the host's support address. The nearby names test passes the
  // contact "x" and still expects this same address.
  EXPECT_EQ(*ua, "Mavikord/0.9.1 (" + host.services().opening.support_address + ")");
}

// Each field takes the first usable value from several tags: town before county for the city, and
// state, then region, for the state. An empty state is skipped in favour of the region, a numeric
// city 7 becomes the text "7", and an error that is an object does not spoil the address beside
// it.
TEST(ReverseGeocode, AddressFields) {
  struct Case {
    const char* answer;
    const char* want;
  };
  const Case cases[] = {
      {R"({})", R"({"country":"","countryCode":"","state":"","city":""})"},
      {R"({"address":{"town":"T","county":"C"}})", R"({"country":"","countryCode":"","state":"","city":"T"})"},
      {R"({"address":{"county":"C"}})", R"({"country":"","countryCode":"","state":"","city":"C"})"},
      {R"({"address":{"region":"R","province":"P"}})", R"({"country":"","countryCode":"","state":"R","city":""})"},
      {R"({"address":{"state":"","region":"R"}})", R"({"country":"","countryCode":"","state":"R","city":""})"},
      {R"({"address":{"state":"S","region":"R"}})", R"({"country":"","countryCode":"","state":"S","city":""})"},
      {R"({"address":{"country_code":"gb","city":7}})", R"({"country":"","countryCode":"GB","state":"","city":"7"})"},
      {R"({"error":{"code":1},"address":{"city":"X"}})", R"({"country":"","countryCode":"","state":"","city":"X"})"},
  };
  for (const Case& c : cases) {
    // The ordered type keeps the fields in insertion order, so the dump can be compared as text.
    nlohmann::ordered_json j = place_names_from_answer(json::parse(c.answer));
    EXPECT_EQ(j.dump(), c.want) << c.answer;
  }
}

TEST(ReverseGeocode, FallsBackToTheGazetteerOnEveryOnlineFailure) {
  struct Case {
    std::vector<FakeAnswer> answers;
    std::string error;  // without a gazetteer country
  };
  // Retry-After asks for two seconds, and the message inside the error object ends up at the end
  // of the final error text.
  FakeAnswer busy{.status = 429, .body = R"({"error":{"message":"slow down"}})", .headers = {{"Retry-After", "2"}}};
  const Case cases[] = {
      {{{.body = R"({"error":"Unable to geocode"})"}}, "Unable to geocode"},
      {{{.status = 404, .body = "nothing here"}}, "OpenStreetMap returned 404 Not Found"},
      {{{.status = 599, .body = ""}}, "OpenStreetMap returned 599 <unknown status code>"},
      {{busy, busy, busy, busy, busy}, "OpenStreetMap kept answering that it was busy. slow down"},
  };
  for (const Case& c : cases) {
    // Every failure is tried with a usable hit, a hit without a country and no hit. Only the first
    // may turn the failure into an answer; the other two must leave the online error unchanged.
    for (auto offline : {std::optional(kFrance), std::optional(kNoCountry), std::optional<GazetteerHit>()}) {
      Services3 s;
      for (const auto& a : c.answers) s.nominatim.push(a);
      auto r = reverse_geocode(44.4, 1.4, s.options(offline));
      if (offline == kFrance) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->country, "France");
        EXPECT_EQ(r->country_code, "FR");
        EXPECT_EQ(r->state, "Occitanie");
        EXPECT_EQ(r->city, "Cahors");
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
      }
      // Every queued answer is used and no further request is made, so a 404 is asked once and a
      // busy server five times.
      EXPECT_EQ(s.nominatim.requests().size(), c.answers.size());
      // Five attempts have four gaps, each as long as Retry-After said, with no wait after the
      // last attempt.
      if (c.answers.size() == 5) { EXPECT_EQ(s.waits, std::vector<std::chrono::seconds>(4, std::chrono::seconds(2))); }
    }
  }
  // An answer over the size cap counts as unreadable.
  Services3 s;
  // The 200 letters alone exceed the cap of 100 bytes set below, though the JSON itself is valid.
  // With no gazetteer hit in these options, the lookup has to fail.
  s.nominatim.push({.body = R"({"address":{"city":")" + std::string(200, 'x') + R"("}})"});
  auto o = s.options();
  o.max_body_bytes = 100;
  EXPECT_FALSE(reverse_geocode(1, 1, o));
}

TEST(ReverseGeocode, RequestsOfTheWholeProcessAreSpacedOneSecondApart) {
  Services3 s;
  s.nominatim.fallback({.body = R"({"address":{}})"});
  auto o = s.options();
  ASSERT_TRUE(reverse_geocode(1, 1, o));
  ASSERT_TRUE(reverse_geocode(1, 1, o));
  ASSERT_TRUE(reverse_geocode(1, 1, o));
  // Three calls leave two gaps. Whether the first call pauses too depends on how recently an
  // earlier test in this process made a request, so the count is a minimum.
  ASSERT_GE(s.pauses.size(), 2u);
  // The bound is below a full second because time already spent since the previous request is
  // taken off the pause.
  for (auto p : s.pauses) EXPECT_GE(p, std::chrono::milliseconds(800));
}

// The first server answers 504, so the identical query goes to the second. The kind is the tag's
// key and value with underscores turned into spaces: man_made=water_mill gives "man made water
// mill".
TEST(NearbyNames, OneQueryToTheFirstServerThatAnswers) {
  Services3 s;
  s.overpass.push({.status = 504, .body = "busy"});
  s.overpass2.push({.body = R"({"elements":[{"tags":{"name":"Mill","man_made":"water_mill"},"lat":51.5,"lon":-0.12}]})"});
  test::TestHost host;
  std::string answer = host.call_text("nearby_names", {{"lat", 51.5}, {"lon", -0.12}, {"radiusM", 2500}, {"contact", "x"}});
  EXPECT_EQ(answer, R"({"ok":[{"name":"Mill","kind":"man made water mill","distanceM":0.0}]})");
  auto first = s.overpass.requests(), second = s.overpass2.requests();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // The query is rebuilt here piece by piece, so the order of the keys matters as much as their
  // names.
  std::string query = "[out:json][timeout:25];(";
  for (const char* key : {"landuse", "place", "amenity", "building", "man_made", "industrial", "office", "craft",
                          "leisure", "tourism", "shop", "highway"})
    query += std::string("nwr(around:2500,51.500000,-0.120000)[\"name\"][\"") + key + "\"];";
  query += ");out tags center 80;";
  EXPECT_EQ(second[0].path, "/api/interpreter?" + form_query({{"data", query}}));
  EXPECT_EQ(first[0].path, second[0].path);
  EXPECT_EQ(second[0].header("user-agent").value_or(""), "Mavikord/0.9.1 (" + host.services().opening.support_address + ")");
  // The radius is clamped.
  for (auto [asked, sent] : {std::pair{0, "around:100,"}, std::pair{20000, "around:5000,"}}) {
    // An empty object is a successful answer with no names, so the second server is not needed.
    s.overpass.push({.body = "{}"});
    ASSERT_TRUE(host.call("nearby_names", {{"lat", 1}, {"lon", 2}, {"radiusM", asked}, {"contact", ""}}));
    // The fragment is encoded as it would be in the request, and substr(2) cuts off the "x=" that
    // form_query puts before it. A radius of 0 is sent as 100, and 20000 as 5000.
    EXPECT_NE(s.overpass.requests().back().path.find(form_query({{"x", sent}}).substr(2)), std::string::npos) << sent;
  }
}

// When both servers fail, the error is the second one's: 429 followed by 503 reports 503. A 200
// answer whose remark is a runtime error counts as a failure and moves on, while the remark "fine"
// or an empty list is final, so the mill on the second server is not returned.
TEST(NearbyNames, ServerFailures) {
  struct Case {
    std::vector<FakeAnswer> first, second;
    std::string want;  // the answer's dump, or the error
  };
  const std::string mill = R"({"elements":[{"tags":{"name":"Mill"},"lat":1,"lon":2}]})";
  const Case cases[] = {
      {{{.status = 504}}, {{.status = 504}}, "Couldn't reach OpenStreetMap: {2} returned 504 Gateway Timeout"},
      {{{.status = 429}}, {{.status = 503}}, "Couldn't reach OpenStreetMap: {2} returned 503 Service Unavailable"},
      {{{.body = "<html>"}}, {{.body = "not json"}}, "Couldn't reach OpenStreetMap: {2} sent an unreadable reply"},
      {{{.body = R"({"remark":"runtime error: Query timed out in \"query\" at line 1 after 26 seconds.","elements":[]})"}},
       {{.body = mill}}, R"([{"name":"Mill","kind":"","distanceM":0.0}])"},
      {{{.body = R"({"elements":[]})"}}, {{.body = mill}}, "[]"},
      {{{.body = R"({"remark":"fine"})"}}, {{.body = mill}}, "[]"},
      {{{.status = 504}}, {{.body = std::string(300, ' ') + mill}}, "Couldn't reach OpenStreetMap: {2} sent an unreadable reply"},
  };
  for (const Case& c : cases) {
    Services3 s;
    for (const auto& a : c.first) s.overpass.push(a);
    for (const auto& a : c.second) s.overpass2.push(a);
    auto o = s.options();
    // Large enough for the short answers in the table, but too small for the one padded with 300
    // spaces, which is otherwise valid JSON.
    o.max_body_bytes = 200;
    auto r = nearby_names(1, 2, 100, o);
    std::string want = c.want;
    // The table is built before the fakes exist, so {2} holds the place of the second server's
    // address.
    if (auto at = want.find("{2}"); at != std::string::npos) want.replace(at, 3, s.server2());
    std::string got = r ? nlohmann::ordered_json(answer_list(*r)).dump() : r.error();
    EXPECT_EQ(got, want);
    EXPECT_TRUE(s.waits.empty());  // busy servers are not waited for
  }
}

// The first server stalls partway through its body, after the request has been accepted. The
// client's limits must end that transfer for the second server to be asked.
TEST(NearbyNames, AStalledServerGivesWayToTheNext) {
  Services3 s;
  s.overpass.push({.body = std::string(4000, ' '), .stall_body = true});
  s.overpass2.push({.body = R"({"elements":[{"tags":{"name":"Mill"},"lat":1,"lon":2}]})"});
  auto o = s.options();
  // Short limits keep the test quick. The ten seconds allowed below leave room for a two-second
  // timeout plus the second request.
  o.overpass_client = {std::chrono::seconds(2), std::chrono::seconds(2)};
  auto start = std::chrono::steady_clock::now();
  auto r = nearby_names(1, 2, 100, o);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Entries are sorted by distance, and names that differ only in ASCII case are merged. The first
// one stays, so "Old Mill" keeps its 1112 m although "OLD MILL" lies at the very point asked for.
// "Café" and "CAFÉ" remain separate because É is not folded. Elements without a position or a name
// are dropped.
TEST(NearbyNames, ElementsToEntries) {
  json answer = json::parse(R"({"elements":[
    {"tags":{"name":"Old Mill","shop":"bakery","amenity":"cafe"},"lat":1.01,"lon":2},
    {"tags":{"name":"OLD MILL"},"lat":1.0,"lon":2},
    {"tags":{"name":"Café","shop":7,"highway":"bus_stop"},"lat":1.002,"lon":2},
    {"tags":{"name":"CAFÉ"},"lat":1.003,"lon":2},
    {"tags":{"name:en":"","name":"Square"},"center":{"lat":1.004,"lon":2}},
    {"tags":{"name":"Nowhere"}},
    {"tags":{"name":""},"lat":1,"lon":2},
    {"tags":{"name:en":"English","name":"Local"},"lat":1.0,"lon":3}
  ]})");
  auto got = nearby_from_answer(answer, 1.0, 2.0);
  std::vector<std::string> names, kinds;
  for (auto& p : got) names.push_back(p.name), kinds.push_back(p.kind);
  EXPECT_EQ(names, (std::vector<std::string>{"Café", "CAFÉ", "Square", "Old Mill", "English"}));
  // A tag value that isn't text is skipped, so shop 7 gives way to the bus stop. The amenity comes
  // before the shop although the answer lists the shop first.
  EXPECT_EQ(kinds, (std::vector<std::string>{"highway bus stop", "", "", "amenity cafe", ""}));
  // 0.01 degrees of latitude is a hundredth of the 111194.9 m that one degree measures on the next
  // line.
  EXPECT_NEAR(got[3].distance_m, 1111.95, 0.01);
  EXPECT_NEAR(haversine_m(0, 0, 1, 0), 111194.9, 0.1);

  json many = {{"elements", json::array()}};
  // The integer division i / 2 puts neighbours at the same distance: P28 and P29 both lie 0.016
  // degrees away, the nearest pair, while P0 and P1 are farthest at 0.030. Of the 30 entries, 25
  // are kept.
  for (int i = 0; i < 30; ++i)
    many["elements"].push_back({{"tags", {{"name", "P" + std::to_string(i)}}}, {"lat", 1.0 + 0.001 * (30 - i / 2)}, {"lon", 2.0}});
  auto top = nearby_from_answer(many, 1.0, 2.0);
  ASSERT_EQ(top.size(), 25u);
  EXPECT_EQ(top[0].name, "P28");  // equal distances keep the answer's order
  EXPECT_EQ(top[1].name, "P29");
}

// A national park beats a class 5 area in either order. In the rows for A and B, R1 and R2, "Case"
// and "Later", and the empty and null classes, the second entry is expected, so coming first gives
// no advantage. The boundary value is case-sensitive, and an area without a name is never picked.
TEST(ProtectedArea, PicksTheMostSignificantNamedArea) {
  struct Case {
    const char* elements;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"([{"tags":{"name":"Park","boundary":"national_park"}},{"tags":{"name":"Big","protect_class":"5"}}])", "Park"},
      {R"([{"tags":{"name":"Big","protect_class":"5"}},{"tags":{"name":"Park","boundary":"national_park"}}])", "Park"},
      {R"([{"tags":{"name":"A","boundary":"national_park","protect_class":"2"}},{"tags":{"name":"B","boundary":"national_park","protect_class":2}}])", "B"},
      {R"([{"tags":{"name":"R1","leisure":"nature_reserve"}},{"tags":{"name":"R2"}}])", "R2"},
      {R"([{"tags":{"name":"Case","boundary":"National_Park"}},{"tags":{"name":"Later"}}])", "Later"},
      {R"([{"tags":{"name":"Empty class","protect_class":""}},{"tags":{"name":"Null class","protect_class":null}}])", "Null class"},
      {R"([{"tags":{"name:en":"English","name":"Local","boundary":"national_park"}},{"tags":{"name:en":"","name":"Local2"}}])", "English"},
      {R"([{"tags":{"boundary":"national_park","protect_class":"2"}}])", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pick_protected_area(json{{"elements", json::parse(c.elements)}}), c.want) << c.elements;
  EXPECT_EQ(pick_protected_area(json::object()), std::nullopt);
  // This query writes coordinates with five decimals, unlike the six in the nearby names query.
  EXPECT_EQ(protected_area_query(51.5, -0.12),
            "[out:json][timeout:25];is_in(51.50000,-0.12000)->.a;(area.a[boundary~\"^(protected_area|national_park)$\"];"
            "area.a[leisure=nature_reserve];);out tags;");
}

// An empty list, or an answer without elements, is a real "no area here": it gives null even
// though the gazetteer knows a reserve. The gazetteer is used only after both servers fail, and a
// hit without an area name leaves the second server's error standing.
TEST(ProtectedArea, OfflineOnlyWhenEveryServerFailed) {
  const GazetteerHit reserve{"Ecuador", "EC", "", "", "Galapagos Marine Reserve"};
  const std::string timed_out = R"({"remark":"runtime error: Query ran out of memory","elements":[]})";
  struct Case {
    FakeAnswer first, second;
    std::optional<GazetteerHit> offline;
    std::string want;  // JSON answer or the error text
  };
  const Case cases[] = {
      {{.status = 504}, {.status = 504}, reserve, "\"Galapagos Marine Reserve\""},
      {{.status = 504}, {.status = 504}, kFrance, "\"Parc naturel régional des Causses du Quercy\""},
      {{.status = 504}, {.status = 504}, kNoCountry, "{2} returned 504 Gateway Timeout"},
      {{.body = timed_out}, {.body = timed_out}, reserve, "\"Galapagos Marine Reserve\""},
      {{.body = R"({"elements":[]})"}, {.status = 504}, reserve, "null"},
      {{.body = R"({"version":0.6})"}, {.status = 504}, reserve, "null"},
  };
  for (const Case& c : cases) {
    Services3 s;
    s.overpass.push(c.first);
    s.overpass2.push(c.second);
    auto r = protected_area(-0.9, -90.5, s.options(c.offline));
    std::string want = c.want;
    if (auto at = want.find("{2}"); at != std::string::npos) want.replace(at, 3, s.server2());
    // Three outcomes share one string: the quoted name, "null" for a successful lookup that found
    // no area, and the error text.
    std::string got = r ? (*r ? json(**r).dump() : "null") : r.error();
    EXPECT_EQ(got, want);
  }
}

// Through the command, finding no area is still a success, carried as null under "ok".
TEST(ProtectedArea, ThroughTheCommand) {
  Services3 s;
  s.overpass.push({.body = R"({"elements":[{"tags":{"name":"Richmond Park","protect_class":"4"}}]})"});
  test::TestHost host;
  EXPECT_EQ(host.call_text("protected_area", {{"lat", 51.44}, {"lon", -0.27}, {"contact", ""}}), R"({"ok":"Richmond Park"})");
  s.overpass.push({.body = R"({"elements":[]})"});
  EXPECT_EQ(host.call_text("protected_area", {{"lat", 51.44}, {"lon", -0.27}, {"contact", ""}}), R"({"ok":null})");
}

}  // namespace
}  // namespace mk
