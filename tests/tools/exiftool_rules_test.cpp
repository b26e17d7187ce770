// The runner's pure rules: warning folding, update counts and the argument file's text.
#include <gtest/gtest.h>

#include "tools/exiftool.h"

namespace mk {
namespace {

TEST(ExiftoolWarnings, FoldsMinorWarningsIntoOneLineAfterTheOthers) {
  struct Case {
    const char* err;
    const char* folded;
  } cases[] = {
      {"Warning: [minor] Bad MakerNotes offset - /a/b.jpg\r\nWarning: Something else - /a/b.jpg\r\n",
       "Warning: Something else - /a/b.jpg\n"
       "1 minor ExifTool warnings, which it handles itself (for example: Bad MakerNotes offset)."},
      {"x Warning: [minor] First - f\nWarning: [minor] Second - g\n",
       "2 minor ExifTool warnings, which it handles itself (for example: x First)."},
      {"plain one\nplain two", "plain one\nplain two"},
      {"", ""},
      // A carriage return that doesn't end a line stays.
      {"ends with cr\r", "ends with cr\r"},
      // A minor line that gives no example: the next one gives it.
      {"Warning: [minor] \nWarning: [minor] Next - f\n",
       "2 minor ExifTool warnings, which it handles itself (for example: Next)."},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_exiftool_warnings(c.err), c.folded) << c.err;
}

TEST(ExiftoolWarnings, HardErrorsOnlyCountOutsideMinorLines) {
  EXPECT_TRUE(exiftool_hard_error("Error: File not found - x\nTag 'Foo' is not defined"));
  EXPECT_TRUE(exiftool_hard_error("Error: /x doesn't exist or isn't writable"));
  EXPECT_FALSE(exiftool_hard_error(exiftool_kept_lines("Warning: [minor] Tag is not defined - x\n")));
  EXPECT_TRUE(exiftool_hard_error(exiftool_kept_lines("Warning: [minor] a - x\nTag is not defined\n")));
  EXPECT_FALSE(exiftool_hard_error("Warning: nothing hard"));
}

TEST(ExiftoolCounts, SumsUpdatedCreatedRestoredAndDeleted) {
  EXPECT_EQ(exiftool_update_count("    1 image files updated\n    2 image files unchanged\n    3 image files created\n"), 4u);
  EXPECT_EQ(exiftool_update_count("1 image files restored from original\n5 original files deleted\n"), 6u);
  EXPECT_EQ(exiftool_update_count("12345678901 image files updated\n1 image files updated"), 1u);
  EXPECT_EQ(exiftool_update_count("+2 image files updated\r\n- image files updated\n+ image files created\n"), 2u);
  EXPECT_EQ(exiftool_update_count("1 directories scanned\n2 image files read\n0 image files updated because of errors"), 0u);
  EXPECT_EQ(exiftool_update_count("3x image files updated\nnospace"), 0u);
}

TEST(ExiftoolArgs, PathArgHidesNameCodesOnlyWhenThereAreAny) {
  // exiftool takes a value without a name code as it is, so such a path stays unchanged; in
  // one with a code every "%" is followed by a code that expands to nothing.
  struct Case {
    const char* path;
    const char* arg;
  } cases[] = {
      {"/plain/path.jpg", "/plain/path.jpg"},
      {"/a/100%/b%%c 5%.NEF", "/a/100%/b%%c 5%.NEF"},
      {"/a/%c/%x%", "/a/%c/%x%"},
      {"/a/b%d.NEF", "/a/b%%.9999fd.NEF"},
      {"/a%%/%-2.3lf", "/a%%.9999f%%.9999f/%%.9999f-2.3lf"},
      {"/a/%:1D", "/a/%%.9999f:1D"},
  };
  for (const auto& c : cases) EXPECT_EQ(exiftool_path_arg(c.path), c.arg) << c.path;

  for (const char* ok : {"/a/b.xmp", "/a/100%/5%d%f.xmp", "/a/%x.xmp", "/a/%:c.xmp"})
    EXPECT_EQ(exiftool_output_path_refusal(ok), std::nullopt) << ok;
  EXPECT_EQ(exiftool_output_path_refusal("/a/b%-2nc.xmp"),
            "ExifTool would read \"%-2nc\" in this path as a copy number and write elsewhere: /a/b%-2nc.xmp");
  for (const char* bad : {"/a/%c/b.xmp", "/a/b%C.xmp", "/a/b%3.2uc.xmp", "/a/%.c.xmp"})
    EXPECT_NE(exiftool_output_path_refusal(bad), std::nullopt) << bad;
}

TEST(ExiftoolArgs, ArgumentFileKeepsEveryArgumentAsGiven) {
  EXPECT_EQ(exiftool_argfile_text({}), "\n");
  EXPECT_EQ(exiftool_argfile_text({"-j", "-n", "/cards/A 001.MOV"}), "-j\n-n\n/cards/A 001.MOV\n");
  // exiftool would drop these lines or eat their blanks; they go in its C-string form.
  EXPECT_EQ(exiftool_argfile_text({"#not a comment"}), "#[CSTR]#not a comment\n");
  EXPECT_EQ(exiftool_argfile_text({"  lead"}), "#[CSTR]  lead\n");
  EXPECT_EQ(exiftool_argfile_text({"-Comment= kept"}), "#[CSTR]-Comment= kept\n");
  EXPECT_EQ(exiftool_argfile_text({"-XMP:Title =x"}), "#[CSTR]-XMP:Title =x\n");
  EXPECT_EQ(exiftool_argfile_text({"-Comment=a\\b"}), "-Comment=a\\b\n");
  EXPECT_EQ(exiftool_argfile_text({"#back\\slash"}), "#[CSTR]#back\\\\slash\n");
  EXPECT_EQ(single_line("a\nb\r\nc"), "a b  c");
}

}  // namespace
}  // namespace mk
