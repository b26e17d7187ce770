// The shared rules: phone identifiers, the paths a phone may name, day tracks and the two
// member-record readers.
#include <gtest/gtest.h>

#include <fstream>

#include "phone/phone_records.h"
#include "phone/phone_rules.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

TEST(PhoneRules, Identifiers) {
  for (const char* good : {"0123456789abcdef", "0123456789ABCDEF", "aBcDeF0123456789"}) EXPECT_TRUE(is_phone_id(good)) << good;
  // Several of these are exactly 16 bytes long, among them the one ending in a two-byte letter and
  // the one made of "../" steps, so they fail on their characters and not on their length.
  for (const char* bad : {"", "phone-1", "0123456789abcde", "0123456789abcdef0", "0123456789abcdeg",
                          "0123456789abcd\xc3\xa9", "../../../../etc/"})
    EXPECT_FALSE(is_phone_id(bad)) << bad;
}

TEST(PhoneRules, PathsAPhoneMayName) {
  // COM10, LPT, COM and LPT1X only resemble reserved device names, which need exactly one digit,
  // so they stay allowed.
  for (const char* good : {"hello.json", "index.json", "Days/2024-05-01.gpx", "Photos/a/b.jpg", "Places/Client.geojson",
                           "Crew/Ann/Days/2024-05-01.gpx", "Reports/COM10.pdf", "Reports/LPT.txt", "Reports/COM.txt",
                           "Reports/LPT1X", "Photos/caf\xc3\xa9.jpg"})
    EXPECT_TRUE(phone_path_allowed(good)) << good;
  // Folder names are case-sensitive, but device names are refused in any case and with or without
  // an extension. The bytes c2 85 are the UTF-8 form of the control character U+0085, so a check
  // for ASCII controls alone would miss it.
  for (const char* bad : {"", "Days", "Days/", "days/2024-05-01.gpx", "/Days/x", "Days//x", "Days/a\\b", "Days/.hidden",
                          "Days/..", "Days/x.", "Days/x ", "Days/a|b", "Days/a:b", "Days/a\x01", "Days/a\xc2\x85",
                          "Reports/con", "Reports/CON.txt", "Reports/com1.pdf", "Reports/Lpt9", "Other/x", "hello.json/x"})
    EXPECT_FALSE(phone_path_allowed(bad)) << bad;
  // The length is given because a plain literal would end at the zero byte and arrive as the
  // allowed path "Days/a".
  EXPECT_FALSE(phone_path_allowed(std::string_view("Days/a\0b", 8)));
  // 7 + 196 + 1 + 196 = 400 bytes, with each component well under 255, so only the limit on the
  // whole path is tested.
  std::string p400 = "Photos/" + std::string(196, 'a') + "/" + std::string(196, 'a');
  ASSERT_EQ(p400.size(), 400u);
  EXPECT_TRUE(phone_path_allowed(p400));
  EXPECT_FALSE(phone_path_allowed(p400 + "a"));
  // A component is a file name: 255 bytes at most, wherever it stands.
  const std::string c255(255, 'a'), c256(256, 'a');
  // The longest path in this group is 7 + 256 + 6 = 269 bytes, under 400, so the component limit
  // alone decides.
  EXPECT_TRUE(phone_path_allowed("Photos/" + c255));
  EXPECT_TRUE(phone_path_allowed("Photos/" + c255 + "/b.jpg"));
  EXPECT_FALSE(phone_path_allowed("Photos/" + c256));
  EXPECT_FALSE(phone_path_allowed("Photos/" + c256 + "/b.jpg"));
  // 128 + 2 + 126 = 256 bytes but only 255 characters, which shows that the limit counts bytes.
  EXPECT_FALSE(phone_path_allowed("Photos/" + std::string(128, 'a') + "\xc3\xa9" + std::string(126, 'a')));
}

TEST(PhoneRules, DayTracksAreTenBytesBeforeGpx) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "Days" / "abcdefghij.gpx");  // a folder counts too
  for (const char* name : {"2024-05-02.gpx", "2024-05-01.gpx", "notes.gpx", "2024-05-03.GPX", "2024-05-04.gpx.tmp"})
    std::ofstream(dir / "Days" / name) << "x";
  // Only the length and the exact ".gpx" ending count, not the shape of a date. The result is
  // sorted, although the second of May was created first.
  EXPECT_EQ(days_subdir(dir.path()), (std::vector<std::string>{"2024-05-01", "2024-05-02", "abcdefghij"}));
  EXPECT_TRUE(days_subdir(dir / "missing").empty());
}

TEST(PhoneRules, MemberRecordReaders) {
  // Reads through from_text_with, which also refuses anything after the value, as the case ending
  // in "x" shows.
  auto seq = [](std::string_view text) {
    return strict::from_text_with<std::map<std::string, std::uint64_t>>(text, read_seq_map);
  };
  // A repeated key is accepted here and the later value wins, so "a" ends as 7. The value of "b"
  // is the largest 64-bit unsigned number and would not survive a trip through a double.
  auto a = seq(R"({"a": 1, "b": 18446744073709551615, "a": 7})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, (std::map<std::string, std::uint64_t>{{"a", 7}, {"b", 18446744073709551615ull}}));
  // 1.0 and 1e3 are refused although they are whole numbers, and the long one is a single step
  // past the 64-bit range.
  for (const char* bad : {R"({"a": -1})", R"({"a": 1.0})", R"({"a": 1e3})", R"({"a": 18446744073709551616})",
                          R"({"a": "1"})", "[]", R"({"a": 1} x)"})
    EXPECT_FALSE(seq(bad)) << bad;
  auto m = strict::from_text_with<std::map<std::string, std::string>>(R"({"k": "x", "k": "y"})", read_keyed_object_map);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at("k"), "y");
  EXPECT_FALSE((strict::from_text_with<std::map<std::string, std::string>>(R"({"k": 1})", read_keyed_object_map)));
}

TEST(PhoneRecords, LenientSizesAndStrictInfo) {
  struct Case { const char* json; std::uint64_t size; };
  // A size never fails the record: -1 becomes 0, 1.9 is cut to 1, 1e30 is held at the 64-bit
  // maximum, and text, null or a missing key gives 0.
  for (const Case& c : {Case{R"({"path":"p","size":-1})", 0}, Case{R"({"path":"p","size":1.9})", 1},
                        Case{R"({"path":"p","size":1e30})", UINT64_MAX}, Case{R"({"path":"p","size":"5"})", 0},
                        Case{R"({"path":"p","size":null})", 0}, Case{R"({"path":"p"})", 0}}) {
    auto e = strict::from_text<ListingEntry>(c.json);
    ASSERT_TRUE(e) << c.json << ": " << e.error();
    EXPECT_EQ(e->size, c.size) << c.json;
  }
  // The leniency covers the size only; a repeated key still fails the entry.
  EXPECT_FALSE(strict::from_text<ListingEntry>(R"({"path":"p","path":"q"})"));
  const std::string base = R"("id":"0123456789abcdef","device":"D","platform":"ios","app":"Mavikord Field")";
  EXPECT_TRUE(strict::from_text<Info>("{" + base + "}"));
  EXPECT_TRUE(strict::from_text<Info>("{" + base + R"(,"v":4294967295})"));
  // "v" has to be a whole number up to 4294967295, the 32-bit maximum. A name may be missing, as
  // above, but may not be null.
  for (const char* bad : {R"(,"v":2.5)", R"(,"v":-1)", R"(,"v":4294967296)", R"(,"name":null)", R"(,"id":"x")"})
    EXPECT_FALSE(strict::from_text<Info>("{" + base + bad + "}")) << bad;

  // 255 is the highest key version accepted, and the unknown "x" is passed over.
  auto shoot = strict::from_text<PhoneShoot>(R"({"shootId":"s1","keyVersion":255,"hasKey":true,"x":null})");
  ASSERT_TRUE(shoot) << shoot.error();
  EXPECT_EQ(shoot->key_version, 255);
  EXPECT_TRUE(shoot->has_key);
  EXPECT_EQ(shoot->member_id, "");
  // A missing memberId reads as an empty string, but a null one is an error. shootId is required.
  for (const char* bad : {R"({"shootId":"s","keyVersion":256})", R"({"shootId":"s","keyVersion":1.5})",
                          R"({"shootId":"s","keyVersion":-1})", R"({"shootId":"s","memberId":null})",
                          R"({"shootId":"s","shootId":"t"})", R"({"memberId":"m"})"})
    EXPECT_FALSE(strict::from_text<PhoneShoot>(bad)) << bad;
}

}  // namespace
}  // namespace mk
