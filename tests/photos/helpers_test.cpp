// The small rules the photo scan borrows: zone offsets, tag lists, capture seconds, camera
// boilerplate, the sidecar rule and proxy folder names.
#include <gtest/gtest.h>

#include "clips/folder_signature.h"
#include "history/record_index.h"
#include "metadata/still_files.h"
#include "tools/camera_text.h"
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

TEST(PhotosHelpers, CleanCameraText) {
  struct C {
    const char* caption;
    const char* camera;
    const char* want;
  };
  for (const auto& c : std::vector<C>{
           {" OLYMPUS DIGITAL CAMERA ", "OLYMPUS E-M1", ""},
           {"  SONY DSC\u00A0", "", ""},
           {"DCIM\\100CANON\\IMG_0001.JPG", "", ""},
           {"C:\\Photos\\trip.jpg", "", ""},
           {"C:\\My Photos\\trip.jpg", "", "C:\\My Photos\\trip.jpg"},
           {"IMG_0001.JPG", "", "IMG_0001.JPG"},
           {"NIKON D850", "", ""},
           {"Nikon D850", "", "Nikon D850"},
           {"NIKON CAMERA", "", "NIKON CAMERA"},
           {"EOS R5", "Canon Canon EOS R5", ""},
           {"Canon", "Canon EOS R5", "Canon"},  // neither the whole camera name nor its ending
           {"<none>", "", ""},
           {"12", "", ""},
           {"1/250", "", ""},
           {"A1", "", ""},
           {"été", "", "été"},
           {"Sunset over the lake", " ", "Sunset over the lake"},
           {"one two three four five six canon", "canon", "one two three four five six canon"},
           {"ΣΟΝΥ", "", "ΣΟΝΥ"},
       })
    EXPECT_EQ(clean_camera_text(c.caption, c.camera), c.want) << c.caption;
}

TEST(PhotosHelpers, SidecarRule) {
  struct C {
    const char* path;
    std::optional<std::string> want;
  };
  for (const auto& c : std::vector<C>{{"/Shoot/IMG_0412.CR2", "/Shoot/IMG_0412.xmp"},
                                      {"/Shoot/A.B.NEF", "/Shoot/A.B.xmp"},
                                      {"/s/img_0001.cr3", "/s/img_0001.xmp"},
                                      {"/s/IMG_0001.DNG", "/s/IMG_0001.xmp"},
                                      {"/s/x.X3F", "/s/x.xmp"},
                                      {"/s/IMG_0001.JPG", std::nullopt},
                                      {"/s/IMG_0001.jpeg", std::nullopt},
                                      {"/s/IMG_0001.HEIC", std::nullopt},
                                      {"/s/IMG_0001.hif", std::nullopt},
                                      {"/s/IMG_0001.TIF", std::nullopt},
                                      {"/s/IMG_0001.mov", std::nullopt},
                                      {"/s/IMG_0001", std::nullopt},
                                      {"/s/.cr2", std::nullopt},
                                      {"/s/name.", std::nullopt},
                                      {"/s.d/name", std::nullopt}})
    EXPECT_EQ(sidecar_path_for(c.path), c.want) << c.path;
}

TEST(PhotosHelpers, ProxyFolderNamesAndIndex) {
  for (const char* n : {"proxy", "Proxy", "PROXIES", "ProxyMedia", "PROXY MEDIA"}) EXPECT_TRUE(is_proxy_folder_name(n)) << n;
  for (const char* n : {"proxy_media", "proxys", "", "proxy "}) EXPECT_FALSE(is_proxy_folder_name(n)) << n;
  auto idx = index_by_source_file({json{{"SourceFile", "E:\\A.JPG"}, {"n", 1}}, json{{"n", 2}}, json{{"SourceFile", 5}},
                                   json{{"SourceFile", "E:/A.JPG"}, {"n", 3}}});
  EXPECT_EQ(idx.size(), 3u);
  EXPECT_EQ(idx["E:/A.JPG"]["n"], 3);
  EXPECT_EQ(idx[""]["n"], 2);
  EXPECT_TRUE(idx.contains("5"));
  EXPECT_EQ(paths_to_strings({"/a\xFF" "b", "/c"}), (std::vector<std::string>{"/a\xEF\xBF\xBD" "b", "/c"}));
}

}  // namespace
}  // namespace mk
