// The small rules the photo scan borrows: proxy folder names and the index by source file (the clip
// text and camera boilerplate rules are tested in tests/tools/, the sidecar rule in tests/metadata/).
#include <gtest/gtest.h>

#include "clips/folder_signature.h"
#include "history/record_index.h"

namespace mk {
namespace {

using nlohmann::json;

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
