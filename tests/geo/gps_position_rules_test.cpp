// Reading a clip's first embedded GPS fix out of exiftool's JSON.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "geo/gps_position.h"

namespace mk {
namespace {

// A key counts only when it is exactly "Doc", a number and ":GPSLatitude", in that letter case.
// One plus sign before the digits is accepted, while a minus, a space or a second plus is not. The
// number must fit 32 bits: 4294967295 is the largest accepted, and 4294967296 gives nothing
// instead of wrapping to 0.
TEST(GpsDocNumber, AcceptsOnlyEmbeddedLatitudeKeys) {
  struct Case {
    const char* key;
    std::optional<std::uint32_t> number;
  };
  const Case cases[] = {
      {"Doc0:GPSLatitude", 0},        {"Doc12:GPSLatitude", 12},
      {"Doc+7:GPSLatitude", 7},       {"Doc4294967295:GPSLatitude", 4294967295u},
      {"Doc4294967296:GPSLatitude", {}}, {"Doc1-2:GPSLatitude", {}},
      {"Doc:GPSLatitude", {}},        {"Doc-1:GPSLatitude", {}},
      {"Doc 1:GPSLatitude", {}},      {"Doc++1:GPSLatitude", {}},
      {"Main:GPSLatitude", {}},       {"Doc1:GPSLongitude", {}},
      {"Doc1:GPSLatitudeRef", {}},    {"Doc1:GPSLatitud", {}},
      {"Doc1:Track1:GPSLatitude", {}}, {"doc1:GPSLatitude", {}},
      {"Doc1", {}},                   {"", {}},
  };
  for (const Case& c : cases) {
    auto got = gps_doc_number(c.key);
    ASSERT_EQ(got.has_value(), c.number.has_value()) << c.key;
    if (got) {
      EXPECT_EQ(got->number, *c.number) << c.key;
      // The prefix is the text before the colon as written, so "Doc+7:GPSLatitude" must give
      // "Doc+7" and not a rebuilt "Doc7".
      EXPECT_EQ(got->prefix, std::string(c.key).substr(0, std::string(c.key).find(':'))) << c.key;
    }
  }
}

// A document is passed over, and the next number tried, when its pair is 0,0, out of range,
// incomplete or not numeric. A single zero is a real position, so 0,11.5 is kept. The limits
// themselves are valid: -90 and 180 pass, -180.0001 does not.
TEST(FirstEmbeddedGps, PicksFirstValidDocumentInNumberOrder) {
  using P = std::optional<std::pair<double, double>>;
  struct Case {
    const char* json;
    P want;
  };
  const Case cases[] = {
      // the main document never counts
      {R"([{"Main:GPSLatitude":48.1,"Main:GPSLongitude":11.5}])", {}},
      // number order, not text order
      {R"([{"Doc10:GPSLatitude":1,"Doc10:GPSLongitude":2,"Doc2:GPSLatitude":3,"Doc2:GPSLongitude":4}])", P{{3, 4}}},
      {R"([{"Doc1:GPSLatitude":0,"Doc1:GPSLongitude":0,"Doc2:GPSLatitude":48.1,"Doc2:GPSLongitude":11.5}])", P{{48.1, 11.5}}},
      {R"([{"Doc1:GPSLatitude":0,"Doc1:GPSLongitude":11.5}])", P{{0, 11.5}}},
      {R"([{"Doc1:GPSLatitude":91,"Doc1:GPSLongitude":1,"Doc2:GPSLatitude":-90,"Doc2:GPSLongitude":180}])", P{{-90, 180}}},
      {R"([{"Doc1:GPSLatitude":10,"Doc1:GPSLongitude":-180.0001}])", {}},
      {R"([{"Doc1:GPSLatitude":10,"Doc1:GPSLongitude":-180}])", P{{10, -180}}},
      {R"([{"Doc1:GPSLatitude":10,"Doc2:GPSLatitude":5,"Doc2:GPSLongitude":6}])", P{{5, 6}}},
      {R"([{"Doc1:GPSLatitude":"48.1","Doc1:GPSLongitude":11.5}])", {}},
      {R"([{"Doc1:GPSLatitude":null,"Doc1:GPSLongitude":11.5}])", {}},
      {R"([{"Doc1:GPSLatitude":48,"Doc1:GPSLongitude":-11}])", P{{48.0, -11.0}}},
      {R"([{"Doc1:GPSLatitude":48,"Doc1:GPSLongitude":true}])", {}},
      // only the first element is read
      {R"([{"SourceFile":"a"},{"Doc1:GPSLatitude":1,"Doc1:GPSLongitude":2}])", {}},
      {R"([])", {}},
      {R"({"Doc1:GPSLatitude":1,"Doc1:GPSLongitude":2})", {}},
      {R"([1])", {}},
      {"not json", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto got = first_embedded_gps(c.json);
    // Stops here on a mismatch, because the lines below read both optionals.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.json;
    if (got) {
      // Exact comparison works because both sides come from the same short decimal, so no
      // arithmetic has rounded either one.
      EXPECT_EQ(got->first, c.want->first) << c.json;
      EXPECT_EQ(got->second, c.want->second) << c.json;
    }
  }
}

}  // namespace
}  // namespace mk
