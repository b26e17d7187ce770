#include "common/text.h"

#include <gtest/gtest.h>

#include "platform/disk_space.h"

TEST(Utf8, Validity) {
  EXPECT_TRUE(mk::is_valid_utf8("plain é 😀"));
  for (std::string bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80"}) EXPECT_FALSE(mk::is_valid_utf8(bad));
  EXPECT_EQ(mk::lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

// Plain ASCII is passed over a word at a time: an ill-formed sequence must be found wherever
// it falls against the words, and a good one that straddles two words must pass.
TEST(Utf8, ValidityAtEveryPlaceInALongText) {
  const std::string ascii(40, 'a');
  for (size_t at = 0; at <= ascii.size(); ++at) {
    for (std::string bad : {"\xFF", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80"}) {
      std::string text = ascii;
      text.insert(at, bad);
      EXPECT_FALSE(mk::is_valid_utf8(text)) << at << " " << bad.size();
    }
    for (std::string good : {"\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"}) {
      std::string text = ascii;
      text.insert(at, good);
      EXPECT_TRUE(mk::is_valid_utf8(text)) << at << " " << good.size();
    }
  }
  EXPECT_FALSE(mk::is_valid_utf8(ascii + "\xF0\x9F\x98"));  // cut short at the very end
}

TEST(Utf8, Lowercase) { EXPECT_EQ(mk::to_lower_utf8("ÉTÉ.JPG Ä"), "été.jpg ä"); }

// Full case mapping from the Unicode tables, not one code point for one as the C library does.
TEST(Utf8, FullCaseMapping) {
  struct C {
    const char* in;
    const char* lower;
    const char* upper;
  };
  for (const auto& c : std::vector<C>{
           {"ß", "ß", "SS"},
           {"İSTANBUL", "i\u0307stanbul", "İSTANBUL"},
           {"ΟΔΟΣ ΣΑΣ", "οδος σας", "ΟΔΟΣ ΣΑΣ"},   // a final capital sigma becomes ς
           {"ΣΑ", "σα", "ΣΑ"},
           {"ǅemal", "ǆemal", "ǄEMAL"},
           {"ﬁle", "ﬁle", "FILE"},
           {"ASCII Only 123", "ascii only 123", "ASCII ONLY 123"},
           {"\xFF", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
       }) {
    EXPECT_EQ(mk::full_lower_utf8(c.in), c.lower) << c.in;
    EXPECT_EQ(mk::full_upper_utf8(c.in), c.upper) << c.in;
  }
  EXPECT_EQ(mk::ascii_lower("ÀB"), "Àb");
  // A name compared by ASCII rules is not matched by a look-alike.
  EXPECT_NE(mk::ascii_lower("DEİTY"), "deity");
}

TEST(Utf8, WhiteSpaceAndLetters) {
  EXPECT_EQ(mk::trim_unicode_white_space("\u00A0\u3000 1234\t\u2003\u0085"), "1234");
  EXPECT_EQ(mk::trim_unicode_white_space("\u200B1234"), "\u200B1234");  // zero width space is not white space
  EXPECT_EQ(mk::trim_unicode_white_space(" \u00A0 "), "");
  EXPECT_EQ(mk::trim_unicode_white_space("é"), "é");
  EXPECT_EQ(mk::split_unicode_white_space(" one\u3000two\u00A0 three "), (std::vector<std::string_view>{"one", "two", "three"}));
  EXPECT_EQ(mk::count_unicode_alphabetic("a1ßΣ漢ª_-"), 5u);  // letters of every script, ª included
  EXPECT_EQ(mk::count_unicode_alphabetic("12/250"), 0u);
  EXPECT_TRUE(mk::is_unicode_white_space(0x3000));
  EXPECT_FALSE(mk::is_unicode_white_space(0xFEFF));
}

TEST(VolumeSpace, RootAndFreeBytes) {
  auto v = mk::volume_free_space("/");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->root, "/");
  auto tmp = mk::volume_free_space("/tmp/not/yet/made");
  ASSERT_TRUE(tmp);
  EXPECT_GT(tmp->free, 0u);
}
