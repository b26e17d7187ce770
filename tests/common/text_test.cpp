#include "common/text.h"

#include <gtest/gtest.h>

#include "platform/disk_space.h"

TEST(Utf8, Validity) {
  EXPECT_TRUE(mk::is_valid_utf8("plain é 😀"));
  for (std::string bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80"}) EXPECT_FALSE(mk::is_valid_utf8(bad));
  EXPECT_EQ(mk::lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Utf8, Lowercase) { EXPECT_EQ(mk::to_lower_utf8("ÉTÉ.JPG Ä"), "été.jpg ä"); }

TEST(VolumeSpace, RootAndFreeBytes) {
  auto v = mk::volume_free_space("/");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->root, "/");
  auto tmp = mk::volume_free_space("/tmp/not/yet/made");
  ASSERT_TRUE(tmp);
  EXPECT_GT(tmp->free, 0u);
}
