// Raw + JPEG pairs from the page's list of photos, and the argument rules of `still_pairs`.
#include <gtest/gtest.h>

#include "photos/still_pairs.h"
#include "support/test_host.h"

namespace mk {

// Readable rows in failure messages.
void PrintTo(const StillPair& p, std::ostream* os) { *os << "{" << p.raw << " + " << p.jpeg << "}"; }

namespace {

using nlohmann::json;

struct PairCase {
  const char* name;
  std::vector<PairInput> items;
  std::vector<StillPair> want;
};

const std::string D = "/media/card/DCIM/100MEDIA/";
const std::string T0 = "2024:05:01 12:34:56";

TEST(PhotosStillPairs, Table) {
  std::vector<PairCase> cases = {
      {"one second apart", {{D + "IMG_0001.CR3", "1234", T0}, {D + "IMG_0001.JPG", "1234", "2024:05:01 12:34:57"}},
       {{D + "IMG_0001.CR3", D + "IMG_0001.JPG"}}},
      {"two seconds, JPEG first", {{D + "IMG_0001.JPG", "", "2024:05:01 12:34:58"}, {D + "IMG_0001.CR3", "", T0}},
       {{D + "IMG_0001.CR3", D + "IMG_0001.JPG"}}},
      {"three seconds apart", {{D + "IMG_0001.CR3", "1234", T0}, {D + "IMG_0001.JPG", "1234", "2024:05:01 12:34:59"}}, {}},
      {"stems ignore case", {{D + "IMG_0001.CR3", "", T0}, {D + "img_0001.jpeg", "", T0}}, {{D + "IMG_0001.CR3", D + "img_0001.jpeg"}}},
      {"stems by full lower-casing", {{D + "ΟΔΟΣ.NEF", "", T0}, {D + "οδος.jpg", "", T0}}, {{D + "ΟΔΟΣ.NEF", D + "οδος.jpg"}}},
      {"folders keep their case", {{D + "IMG_0001.CR3", "", T0}, {"/media/card/dcim/100media/IMG_0001.JPG", "", T0}}, {}},
      {"doubled separator is another folder", {{D + "IMG_0001.CR3", "", T0}, {"/media/card/DCIM//100MEDIA/IMG_0001.JPG", "", T0}}, {}},
      {"other folder", {{D + "IMG_0001.CR3", "", T0}, {"/media/card/DCIM/101MEDIA/IMG_0001.JPG", "", T0}}, {}},
      {"two raws of one shot", {{D + "IMG_0001.CR3", "", T0}, {D + "IMG_0001.DNG", "", T0}, {D + "IMG_0001.JPG", "", T0}}, {}},
      {"the same raw twice", {{D + "IMG_0001.CR3", "", T0}, {D + "IMG_0001.CR3", "", T0}, {D + "IMG_0001.JPG", "", T0}}, {}},
      {"two JPEGs of one shot", {{D + "IMG_0001.CR3", "", T0}, {D + "IMG_0001.JPG", "", T0}, {D + "IMG_0001.jpeg", "", T0}}, {}},
      {"raw without a time", {{D + "IMG_0001.CR3", "", std::nullopt}, {D + "IMG_0001.JPG", "", T0}}, {}},
      {"time too short", {{D + "IMG_0001.CR3", "", "2024:05:01 12:34"}, {D + "IMG_0001.JPG", "", T0}}, {}},
      {"not a date", {{D + "IMG_0001.CR3", "", "yesterday at noon!!"}, {D + "IMG_0001.JPG", "", T0}}, {}},
      {"zones are not read", {{D + "IMG_0001.CR3", "", T0 + "+02:00"}, {D + "IMG_0001.JPG", "", T0 + "-05:00"}},
       {{D + "IMG_0001.CR3", D + "IMG_0001.JPG"}}},
      {"serial trimmed of white space", {{D + "A.CR3", " 1234\u00A0", T0}, {D + "A.JPG", "1234", T0}}, {{D + "A.CR3", D + "A.JPG"}}},
      {"ideographic space is white space", {{D + "A.CR3", "\u30001234", T0}, {D + "A.JPG", "1234", T0}}, {{D + "A.CR3", D + "A.JPG"}}},
      {"serial case counts", {{D + "A.CR3", "ABC", T0}, {D + "A.JPG", "abc", T0}}, {}},
      {"empty against a serial", {{D + "A.CR3", "", T0}, {D + "A.JPG", "1234", T0}}, {}},
      {"HEIF and TIFF never pair", {{D + "A.HEIC", "", T0}, {D + "A.JPG", "", T0}, {D + "B.TIF", "", T0}, {D + "B.JPG", "", T0}}, {}},
      {"no parent folder", {{"A.CR3", "", T0}, {"A.JPG", "", T0}}, {}},
      {"a root-level shot", {{"/A.CR3", "", T0}, {"/A.JPG", "", T0}}, {{"/A.CR3", "/A.JPG"}}},
      {"names that are only an extension", {{D + ".CR3", "", T0}, {D + ".JPG", "", T0}}, {}},
      {"sorted by raw bytes",
       {{D + "b2.nef", "", T0}, {D + "b2.jpg", "", T0}, {D + "B1.ARW", "", T0}, {D + "B1.JPG", "", T0}, {D + "a3.raf", "", T0},
        {D + "a3.jpg", "", T0}, {D + "a", "", T0}},
       {{D + "B1.ARW", D + "B1.JPG"}, {D + "a3.raf", D + "a3.jpg"}, {D + "b2.nef", D + "b2.jpg"}}},
      {"case-different names are one shot", {{D + "b.nef", "", T0}, {D + "B.ARW", "", T0}, {D + "b.jpg", "", T0}}, {}},
      {"every raw extension by name",
       {{D + "x.IIQ", "", T0}, {D + "x.jpg", "", T0}, {D + "y.X3F", "", T0}, {D + "y.JPG", "", T0}, {D + "z.GPR", "", T0}, {D + "z.jpg", "", T0}},
       {{D + "x.IIQ", D + "x.jpg"}, {D + "y.X3F", D + "y.JPG"}, {D + "z.GPR", D + "z.jpg"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(still_pairs(c.items), c.want) << c.name;
}

TEST(PhotosStillPairs, CommandReadsObjectsAndArrays) {
  test::TestHost host;
  json items = json::array({
      {{"path", D + "IMG_0002.NEF"}, {"serial", "9"}, {"captured", T0}, {"fileName", "ignored"}},
      json::array({D + "IMG_0002.JPG", "9", T0}),
      json::array({D + "IMG_0001.DNG"}),
      json::array({D + "IMG_0001.jpg", ""}),
  });
  auto r = host.call_text("still_pairs", {{"items", items}});
  EXPECT_EQ(r, R"({"ok":[{"raw":")" + D + R"(IMG_0002.NEF","jpeg":")" + D + R"(IMG_0002.JPG"}]})");
  EXPECT_EQ(host.call_text("still_pairs", {{"items", json::array()}}), R"({"ok":[]})");
}

TEST(PhotosStillPairs, RefusalsAreArgumentErrors) {
  test::TestHost host;
  const std::string head = "invalid args `items` for command `still_pairs`: ";
  struct Refusal {
    json items;
    std::string reason;
  };
  std::vector<Refusal> refusals = {
      {json::array({{{"path", "/a.CR3"}, {"serial", nullptr}}}), "invalid type: null, expected a string"},
      {json::array({json::array({"/a.CR3", "1", T0, "extra"})}), "invalid length 4, expected struct PairInput with 1 to 3 elements"},
      {json::array({{{"path", "/a.CR3"}, {"captured", 20240501}}}), "invalid type: integer `20240501`, expected a string"},
      {json::array({{{"serial", "1"}}}), "missing field `path`"},
      {json::array({{{"path", 5}}}), "invalid type: integer `5`, expected a string"},
      {json::array({"/a.CR3"}), "invalid type: string \"/a.CR3\", expected struct PairInput"},
      {json::object(), "invalid type: map, expected a sequence"},
  };
  for (const auto& r : refusals) {
    auto got = host.call("still_pairs", {{"items", r.items}});
    ASSERT_FALSE(got) << r.items.dump();
    EXPECT_EQ(got.error(), head + r.reason) << r.items.dump();
  }
  auto missing = host.call("still_pairs", json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `items` for command `still_pairs`: command still_pairs missing required key items");
}

}  // namespace
}  // namespace mk
