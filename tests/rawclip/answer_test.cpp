/*
 * Checks the text functions behind the helper's answers directly, with no process, clip or
 * decoder. Fixed inputs are compared with exact text, while number reading and six-digit printing
 * are also held against the C library and Python, so those expectations come from a second
 * implementation.
 */
#include "rawclip/answer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>

#include "helper_support.h"

namespace rawclip {
namespace {

TEST(RawclipText, EscapesControlBytesQuotesAndBackslashesOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"say \"hi\" \\ there", "say \\\"hi\\\" \\\\ there"},
      {std::string("\x01\x08\x0c\x1f", 4), "\\u0001\\u0008\\u000c\\u001f"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x7f/é日本", "\x7f/é日本"},  // 0x7F, the slash and UTF-8 pass unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(json_escape(c.in), c.out) << c.in;
}

TEST(RawclipText, NumbersReadLikeAtoiAndAtofButSaturate) {
  for (const char* t : {"640", "  -12x", "+7", "abc", "", "0", "23.976", "\t42", "2147483647", "-2147483648"}) {
    EXPECT_EQ(integer_of(t), std::atoi(t)) << t;
    EXPECT_EQ(number_of(t), std::atof(t)) << t;
  }
  // atoi is undefined for values outside int, so these inputs are held against fixed limits and
  // not against atoi.
  EXPECT_EQ(integer_of("99999999999999999999"), INT_MAX);
  EXPECT_EQ(integer_of("2147483648"), INT_MAX);
  EXPECT_EQ(integer_of("-99999999999"), INT_MIN);
  EXPECT_EQ(number_of("1e999"), HUGE_VAL);
}

TEST(RawclipText, ExtensionIsTheLowerCasedTextAfterTheLastDotOfTheName) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {{"/a/b/A001.R3D", "r3d"}, {"clip.NeV", "nev"}, {"x.braw", "braw"},
               {"/shoot.day1/clip", ""}, {"C:\\card.2\\clip", ""}, {"clip.", ""},
               {"noext", ""},           {"a.tar.MOV", "mov"}};
  // Dots in folder names don't count, and a backslash ends a folder as a slash does:
  // C:\card.2\clip has no extension.
  for (const auto& c : cases) EXPECT_EQ(clip_extension(c.path), c.ext) << c.path;
}

TEST(RawclipText, PatternReplacesOnlyTheFirstPlaceholder) {
  EXPECT_EQ(expand_frame_pattern("/t/f{n}_{n}.jpg", 12), "/t/f12_{n}.jpg");
  EXPECT_EQ(expand_frame_pattern("/t/same.jpg", 3), "/t/same.jpg");
  EXPECT_EQ(expand_frame_pattern("{n", 3), "{n");
}

TEST(RawclipText, ObjectsKeepPairOrderAndSortMapKeysBytewise) {
  AnswerPairs pairs;
  push_bool_pair(pairs, "ok", true);
  push_string_pair(pairs, "k\"ey", "v\\");
  push_signed_pair(pairs, "n", -3);
  // This is 2^64 - 1, which would print as -1 if it went through a signed type.
  push_integer_pair(pairs, "u", 18446744073709551615ull);
  EXPECT_EQ(json_object_from_pairs(pairs), R"({"ok":true,"k\"ey":"v\\","n":-3,"u":18446744073709551615})");
  EXPECT_EQ(json_object_from_pairs({}), "{}");
  MetadataMap map{{"b", "1"}, {"B", "2"}, {"\xc3\xa9", "3"}, {"a", "4"}};
  // B (0x42) comes before a (0x61). The two-byte key starts with 0xC3 and comes last only when
  // bytes compare as unsigned.
  EXPECT_EQ(json_object_from_map(map), "{\"B\":\"2\",\"a\":\"4\",\"b\":\"1\",\"\xc3\xa9\":\"3\"}");
  EXPECT_EQ(json_object_from_map({}), "{}");
}

TEST(RawclipText, SixSignificantDigitsMatchPython) {
  const double values[] = {static_cast<double>(23.976f), static_cast<double>(29.97f), 1234567.0, 25.0,
                           0.0001234567, 0.00001234567, 2.5, 0.0, -1.5e-7, 123456.0, 999999.5};
  std::string args, ours;
  for (double v : values) {
    char buf[40];
    // Seventeen significant digits restore a double exactly, so Python formats the same value as
    // format_number. At six digits 999999.5 rounds up and becomes 1e+06.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    args += std::string(buf) + " ";
    ours += format_number(v) + "\n";
  }
  std::string theirs = mk::rawclip_test::python(
      "import sys\nfor a in sys.argv[1].split(): print('%.6g' % float(a))", {args});
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(format_number(static_cast<double>(23.976f)), "23.976");
  EXPECT_EQ(format_number(1234567.0), "1.23457e+06");
}

}  // namespace
}  // namespace rawclip
