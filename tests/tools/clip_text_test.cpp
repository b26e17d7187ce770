// The clip text rules the photo scan borrows: zone offsets, tag lists and capture seconds. The
// suite keeps the name it had beside the photo scan, so the test names stay as they were.
#include <gtest/gtest.h>

#include "tools/clip_text.h"

namespace mk {
namespace {

using nlohmann::json;

TEST(PhotosHelpers, TzOffsetOf) {
  struct C {
    const char* in;
    std::optional<std::string> want;
  };
  for (const auto& c : std::vector<C>{{"+02:00", "+02:00"},
                                      {"2024:05:01 12:00:00-05:30", "-05:30"},
                                      {"\u00A0+09:00\u3000", "+09:00"},
                                      {"Z", "+00:00"},
                                      {"12:00Z", "+00:00"},
                                      {"+0200", std::nullopt},
                                      {"+2:00", std::nullopt},
                                      {"", std::nullopt},
                                      {"  ", std::nullopt},
                                      {"+02:0x", std::nullopt}})
    EXPECT_EQ(tz_offset_of(c.in), c.want) << c.in;
}

TEST(PhotosHelpers, JsonValueText) {
  using V = std::vector<std::string>;
  EXPECT_EQ(json_value_text(nullptr), V{});
  EXPECT_EQ(json_value_text(""), V{""});
  EXPECT_EQ(json_value_text(json::array({"a", "", nullptr, 7, true, json::object({{"k", 1}})})), (V{"a", "7", "true", R"({"k":1})"}));
  EXPECT_EQ(json_value_text(1.5), V{"1.5"});
  EXPECT_EQ(json_value_text(false), V{"false"});
  // A tag value from outside may nest however deep; its text is written without running out of
  // stack, the same text a shallow one gets.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  EXPECT_EQ(json_value_text(json::array({"a", json::parse(deep), 1.5})), (V{"a", deep, "1.5"}));
  EXPECT_EQ(json_value_text(json::parse("{\"k\":" + deep + "}")), V{"{\"k\":" + deep + "}"});
}

TEST(PhotosHelpers, ExifDatetimeSeconds) {
  struct C {
    std::string in;
    std::optional<std::int64_t> want;
  };
  for (const auto& c : std::vector<C>{{"1970:01:01 00:00:00", 0},
                                      {"2024:05:01 12:34:56", 1714566896},
                                      {"2024:05:01 12:34:56+02:00", 1714566896},
                                      {"2024:05:01T12:34:56.123", 1714566896},
                                      {"2023:02:31 00:00:00", 1677801600},  // the month's length is not held against it
                                      {"2024:05:01 +1:-1:+5", 1714521600 + 3600 - 60 + 5},
                                      {"2024:05:01 99:99:99", 1714521600 + 99 * 3600 + 99 * 60 + 99},
                                      {"2024:05:01 12:34", std::nullopt},
                                      {"2024:13:01 12:34:56", std::nullopt},
                                      {"2024:05:01 1a:34:56", std::nullopt},
                                      {"2024:05:01\xC3\xA9" "2:34:56", std::nullopt},  // no character boundary at byte 11
                                      {"yesterday at noon!!", std::nullopt}})
    EXPECT_EQ(exif_datetime_seconds(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace mk
