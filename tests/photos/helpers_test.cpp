// The small rules the photo scan borrows: the sidecar rule and proxy folder names (the clip text
// rules it borrows are tested in tests/tools/, the camera boilerplate in tests/sense_cmd/).
#include <gtest/gtest.h>

#include "clips/folder_signature.h"
#include "history/record_index.h"
#include "metadata/still_files.h"

namespace mk {
namespace {

using nlohmann::json;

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
