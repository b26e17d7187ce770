// The offline gazetteer on small fixture tables, and the embedded table against a linear scan.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "common/base64.h"
#include "geo/places.h"

namespace mk {
namespace {

// The tests lean on what is here and on what is missing: three countries and regions AD.02 and
// AD.03, but no region AD.09 and no country ZZ.
const char* const kHead =
    "# fixture\n"
    "C\tAD\tAndorra\n"
    "C\tEC\tEcuador\n"
    "C\tFJ\tFiji\n"
    "A\tAD.02\tCanillo\n"
    "A\tAD.03\tEncamp\n";

Gazetteer table(const std::string& rows) { return parse_gazetteer(std::string(kHead) + rows); }

TEST(Gazetteer, RowsAndBadRows) {
  // Of these nine rows four become places: Vila in spite of its CRLF ending, the park, the
  // reserve, and the last row in spite of its extra field. An unreadable latitude, a missing
  // field, a kind that isn't one known letter and a three-letter country row are each dropped
  // without harm to the rest.
  Gazetteer g = table(
      "c\t42.5318\t1.5665\tVila\tAD\t03\r\n"
      "s\t42.5059\t1.5258\tPark Central\tAD\t\n"
      "n\t12.0760\t2.5235\tParc National du W\t\t\n"
      "c\tabc\t1.0\tBad latitude\tAD\t03\n"
      "c\t1.0\t1.0\tFive fields\tAD\n"
      "cc\t1.0\t1.0\tLong letter\tAD\t03\n"
      "x\t1.0\t1.0\tOther letter\tAD\t03\n"
      "C\tAND\tToo long code\n"
      "c\t1.0\t2.0\tThree letters\tAND\t\textra\n");
  ASSERT_EQ(g.places.size(), 4u);
  EXPECT_EQ(g.places[0].name, "Vila");
  EXPECT_EQ(g.places[1].kind, PlaceKind::park);
  EXPECT_EQ(g.places[2].kind, PlaceKind::reserve);
  // A place without a usable country code holds two spaces, whether the field was empty, as here,
  // or too long, as "AND" is in the next place.
  EXPECT_EQ(std::string(g.places[2].country_code.data(), 2), "  ");
  EXPECT_EQ(std::string(g.places[3].country_code.data(), 2), "  ");
  EXPECT_EQ(g.countries.size(), 3u);
  EXPECT_EQ(g.regions.at("AD.02"), "Canillo");
  // A cell is one whole degree each way: Vila (42.5318, 1.5665) and Park Central (42.5059, 1.5258)
  // both fall in 42, 1.
  EXPECT_EQ(g.grid.at(CellKey{42, 1}).size(), 2u);
}

TEST(Gazetteer, CityCountryAndRegionByDistance) {
  // 1.7986 degrees of latitude are 199.99 km, 1.7995 are 200.09 km, 0.5486 are 61.0 km.
  struct Case {
    const char* row;
    GazetteerHit want;
  };
  // The wanted fields are country name, country code, region, city and area. At 199.99 km a city
  // still gives its country, at 200.09 km nothing. At 61.0 km it gives the country but neither its
  // name nor its region; at 0.5 degrees, about 55.6 km, it gives all of them. A code without a
  // country row is kept with an empty name, and a region needs a row under country and region code
  // together.
  const Case cases[] = {
      {"c\t1.7986\t0.0\tEdge\tAD\t02\n", {"Andorra", "AD", "", "", ""}},
      {"c\t1.7995\t0.0\tBeyond\tAD\t02\n", {}},
      {"c\t0.5486\t0.0\tSixty-one\tAD\t02\n", {"Andorra", "AD", "", "", ""}},
      {"c\t0.5\t0.0\tNear\tAD\t02\n", {"Andorra", "AD", "Canillo", "Near", ""}},
      {"c\t0.5\t0.0\tNo region row\tAD\t09\n", {"Andorra", "AD", "", "No region row", ""}},
      {"c\t0.5\t0.0\tNo country\t\t02\n", {"", "", "", "No country", ""}},
      {"c\t0.5\t0.0\tUnknown country\tZZ\t02\n", {"", "ZZ", "", "Unknown country", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup_in(table(c.row), 0, 0), c.want) << c.row;
  // The radius itself still counts.
  Gazetteer g = table("c\t1.7986\t0.0\tEdge\tAD\t02\n");
  // Places keep their coordinates as floats, so the distance is taken from the rounded 1.7986f;
  // the double 1.7986 would give a slightly different one and miss the exact edge.
  double exact = haversine_km(double(1.7986f), 0, 0, 0);
  EXPECT_TRUE(gazetteer_nearest(g, 0, 0, PlaceKind::city, exact));
  // The next smaller double is the tightest radius that must leave the place out.
  EXPECT_FALSE(gazetteer_nearest(g, 0, 0, PlaceKind::city, std::nextafter(exact, 0.0)));
  // The only place is a city, so no radius makes it a park.
  EXPECT_FALSE(gazetteer_nearest(g, 0, 0, PlaceKind::park, 500));
}

TEST(Gazetteer, CellSearchWrapsAndWidensTowardsThePoles) {
  auto city_at = [](double lat, double lon, const char* rows) {
    Gazetteer g = table(rows);
    auto n = gazetteer_nearest(g, lat, lon, PlaceKind::city, 200);
    // The nearest result points into the local table, so the name is returned as a string of its
    // own; "-" stands for nothing found.
    return n ? n->place->name : std::string("-");
  };
  // The two points are 0.1 degree apart across the date line, about 11 km, but their cells lie at
  // opposite ends of the longitude range.
  EXPECT_EQ(city_at(10, 179.95, "c\t10.0\t-179.95\tDateline\tFJ\t\n"), "Dateline");
  EXPECT_EQ(city_at(10, -179.95, "c\t10.0\t179.95\tDateline\tFJ\t\n"), "Dateline");
  // At 89.9 degrees a 200 km search spans 37 cell columns each side: a place in the 37th is
  // found, one in the 38th is not, though both lie only a few km away.
  EXPECT_EQ(city_at(89.9, 0.5, "c\t89.9\t37.5\tColumn 37\tAD\t\n"), "Column 37");
  EXPECT_EQ(city_at(89.9, 0.5, "c\t89.9\t38.5\tColumn 38\tAD\t\n"), "-");
  // Equal distances in two cells: the lower-latitude cell wins, whatever the file order.
  EXPECT_EQ(city_at(1.0, 5.5, "c\t1.25\t5.5\tNorth\tAD\t\nc\t0.75\t5.5\tSouth\tAD\t\n"), "South");
  // Equal distances in one cell: file order.
  EXPECT_EQ(city_at(1.5, 5.5, "c\t1.25\t5.5\tFirst\tAD\t\nc\t1.75\t5.5\tSecond\tAD\t\n"), "First");
  EXPECT_EQ(city_at(0, 0, ""), "-");
}

TEST(Gazetteer, AreasAndTheirCountry) {
  // 0.0135 degrees are 1.50 km, 0.0126 are 1.40 km.
  struct Case {
    const char* rows;
    const char* area;
    const char* country;
  };
  // At equal distance a reserve goes before a park and a park before a forest, but a park at 1.40
  // km beats a reserve at 1.50 km. Each kind has its own reach: a park 2.2 km away is too far
  // while a forest at 5.6 km counts, and a reserve counts at 22 km but not at 44 km. With no city
  // near, the country comes from the area.
  const Case cases[] = {
      {"s\t0.0135\t0.0\tPark\tAD\t\nn\t0.0135\t0.0\tReserve\tAD\t\n", "Reserve", "Andorra"},
      {"s\t0.0126\t0.0\tPark\tAD\t\nn\t0.0135\t0.0\tReserve\tAD\t\n", "Park", "Andorra"},
      {"f\t0.0135\t0.0\tForest\tAD\t\ns\t0.0135\t0.0\tPark\tAD\t\n", "Park", "Andorra"},
      {"s\t0.0200\t0.0\tPark too far\tAD\t\nf\t0.05\t0.0\tForest\tAD\t\n", "Forest", "Andorra"},
      // open sea: no town within 200 km, but inside a reserve that names the country
      {"n\t0.2\t0.0\tGalapagos Marine Reserve\tEC\t\n", "Galapagos Marine Reserve", "Ecuador"},
      {"n\t0.4\t0.0\tReserve too far\tEC\t\n", "", ""},
  };
  for (const Case& c : cases) {
    GazetteerHit hit = lookup_in(table(c.rows), 0, 0);
    EXPECT_EQ(hit.area_name, c.area) << c.rows;
    EXPECT_EQ(hit.country_name, c.country) << c.rows;
    EXPECT_TRUE(hit.city_name.empty());
  }
  // A city's country is kept over the area's.
  GazetteerHit both = lookup_in(table("c\t0.1\t0.0\tTown\tAD\t02\nn\t0.01\t0.0\tReserve\tEC\t\n"), 0, 0);
  EXPECT_EQ(both.country_code, "AD");
  EXPECT_EQ(both.area_name, "Reserve");
}

std::string gzip_bytes(const std::string& text) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // Room for the worst case, so that the single deflate call below can finish the stream; the
  // string is cut to the real length afterwards.
  std::string out(deflateBound(&zs, text.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Breaks base64 into lines as the embedded table stores it, the last one possibly shorter: 200
// characters become 76, 76 and 48.
std::string in_lines(const std::string& b64) {
  std::string out;
  for (size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\n";
  return out;
}

TEST(Gazetteer, StoredFormDecodesOrIsUnavailable) {
  std::string text = std::string(kHead) + "c\t0.5\t0.0\tNear\tAD\t02\n";
  auto good = decode_gazetteer(in_lines(base64_encode(gzip_bytes(text))));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->places.size(), 1u);
  std::string gz = gzip_bytes(text);
  // A gzip trailer is 8 bytes long, so cutting 9 also takes the last byte of the compressed data.
  EXPECT_FALSE(decode_gazetteer(in_lines(base64_encode(gz.substr(0, gz.size() - 9)))));  // cut short
  EXPECT_FALSE(decode_gazetteer(in_lines(base64_encode(text))));                          // not gzip
  EXPECT_FALSE(decode_gazetteer("@@@@\n"));                                               // not base64
  EXPECT_FALSE(decode_gazetteer(in_lines(base64_encode(gzip_bytes("c\t0\t0\t\xff\tAD\t\n")))));  // not UTF-8
  auto big = std::string(kHead);
  // About 134 KB of text once unpacked.
  for (int i = 0; i < 5000; ++i) big += "c\t0.5\t0.0\tPlace " + std::to_string(i) + "\tAD\t02\n";
  auto many = decode_gazetteer(in_lines(base64_encode(gzip_bytes(big))));  // more than one 32 KiB buffer
  ASSERT_TRUE(many);
  EXPECT_EQ(many->places.size(), 5000u);
}

// The nearest place of a kind by looking at every place of the latitude band a radius can
// reach (1 degree of latitude is at least 110 km everywhere): no cells, no wrapping rule.
struct LinearScan {
  // Pointers into the gazetteer's own places: it must outlive the scan and its list must not
  // change meanwhile.
  std::vector<const GazetteerPlace*> by_lat;
  explicit LinearScan(const Gazetteer& g) {
    for (const GazetteerPlace& p : g.places) by_lat.push_back(&p);
    std::sort(by_lat.begin(), by_lat.end(), [](auto* a, auto* b) { return a->lat < b->lat; });
  }
  std::optional<NearestPlace> nearest(double lat, double lon, PlaceKind kind, double r) const {
    // A degree of latitude is really a little over 111 km, so dividing by 110 makes the band
    // slightly too wide and no place in reach is missed: 200 km gives 1.82 degrees where 1.80
    // would do.
    double band = r / 110.0;
    auto lo = std::lower_bound(by_lat.begin(), by_lat.end(), lat - band, [](auto* p, double v) { return p->lat < v; });
    std::optional<NearestPlace> best;
    for (auto it = lo; it != by_lat.end() && (*it)->lat <= lat + band; ++it) {
      const GazetteerPlace& p = **it;
      if (p.kind != kind) continue;
      double d = haversine_km(double(p.lat), double(p.lon), lat, lon);
      // The radius itself counts, as in gazetteer_nearest. Of equally near places the first in
      // latitude order stays.
      if (d <= r && (!best || d < best->km)) best = NearestPlace{&p, d};
    }
    return best;
  }
};

TEST(Gazetteer, EmbeddedTableMatchesALinearScan) {
  const Gazetteer* g = load_gazetteer();
  ASSERT_NE(g, nullptr);
  // These counts belong to the pinned packages; a table built from other data needs new ones.
  EXPECT_EQ(g->countries.size(), 252u);
  EXPECT_EQ(g->countries.at("XK"), "Kosovo");
  EXPECT_EQ(g->regions.size(), 3865u);
  EXPECT_EQ(g->places.size(), 199568u);
  EXPECT_EQ(load_gazetteer(), g);  // built once

  LinearScan scan(*g);
  // A fixed seed, so that a failing point comes up again on the next run.
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<size_t> pick(0, g->places.size() - 1);
  std::uniform_real_distribution<double> jitter(-1.5, 1.5);
  for (int i = 0; i < 3000; ++i) {
    const GazetteerPlace& near = g->places[pick(rng)];
    // Points are drawn within 1.5 degrees of real places, so that many have cities near them.
    // Latitude is clamped at the poles and longitude wraps, 181 becoming -179.
    double lat = std::clamp(double(near.lat) + jitter(rng), -90.0, 90.0);
    double lon = double(near.lon) + jitter(rng);
    if (lon > 180) lon -= 360;
    if (lon < -180) lon += 360;
    auto want = scan.nearest(lat, lon, PlaceKind::city, 200);
    auto got = gazetteer_nearest(*g, lat, lon, PlaceKind::city, 200);
    ASSERT_EQ(got.has_value(), want.has_value()) << lat << "," << lon;
    if (want) {
      // Distances are compared without tolerance. The places are not compared, since two equally
      // near ones may rank differently in the two searches.
      EXPECT_EQ(got->km, want->km) << lat << "," << lon;
      // EXPECT_EQ doesn't end the test, so the loop stops at the first wrong distance instead of
      // reporting thousands.
      if (got->km != want->km) break;
    }
  }
  auto london = lookup_places(51.5072, -0.1276);
  ASSERT_TRUE(london);
  EXPECT_EQ(london->country_name, "United Kingdom");
  EXPECT_EQ(london->country_code, "GB");
  EXPECT_EQ(london->region_name, "England");
  EXPECT_FALSE(london->city_name.empty());
  auto atlantic = lookup_places(0, -30);
  ASSERT_TRUE(atlantic);
  // Open sea is an answer with every field empty, not a failed lookup.
  EXPECT_EQ(*atlantic, GazetteerHit{});
}

}  // namespace
}  // namespace mk
