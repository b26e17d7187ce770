// The rules that cut one exiftool run's output back per file and judge each file, and the
// argument lists of the writers, without running exiftool.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "metadata/backups.h"
#include "metadata/metadata_batch.h"
#include "metadata/metadata_write.h"
#include "metadata/per_file_runs.h"
#include "metadata/still_files.h"

namespace mk {
namespace {

using Strings = std::vector<std::string>;

// Each case feeds one item's stdout and stderr to the judge and expects either a failure message
// or none, which means handled. Order matters because rules overlap: the first case carries both
// an update count and an "Error" line, and failing must win, while "created" with a mild warning
// still counts as handled.
TEST(PerFileJudgement, SixRulesInOrder) {
  struct Case {
    const char* what;
    std::string out, err;
    std::optional<std::string> message;  // none: handled
  };
  // Expected messages have the trailing " - path" cut off. In the first case the cut falls before
  // "C:\", not at the later " - " inside "a - b.jpg". When the cut leaves nothing, as with the
  // line that starts " - /s/x.jpg", the default sentence stands in. Lines without such a tail,
  // like the -tagsFromFile one, come through whole.
  const std::vector<Case> cases = {
      // 1: an "Error" line fails the item even when its output reports an update.
      {"error line wins over an update", "    1 image files updated\n",
       "Error: Not a valid JPG (looks more like a PNG) - C:\\Shoot\\a - b.jpg\n", "Error: Not a valid JPG (looks more like a PNG)"},
      {"first error line gives the reason", "", "Warning: odd - /x\nError: first - /x\nError: second - /x\n", "Error: first"},
      // 2: files not updated due to errors: reason from the hard-error line, else the default.
      {"not updated, hard line", "    1 files weren't updated due to errors\n",
       "Warning: Tag 'Bogus' is not defined\nWarning: other\n", "Warning: Tag 'Bogus' is not defined"},
      {"not updated, no hard line", "    1 files weren't updated due to errors\n", "Warning: other - /a.jpg\n",
       "ExifTool didn't update this file."},
      // 3: a hard-error phrase alone.
      {"doesn't exist", "", "Warning: File doesn't exist or isn't writable - /s/x.jpg\n",
       "Warning: File doesn't exist or isn't writable"},
      {"message empty after trimming", "", "Warning: other\n - /s/x.jpg doesn't exist or isn't writable\n",
       "ExifTool didn't update this file."},
      // 4 and 5: handled.
      {"updated", "    1 image files updated\n", "", std::nullopt},
      {"created", "    1 image files created\n", "Warning: something minor-ish\n", std::nullopt},
      {"unchanged counts as handled", "    0 image files updated\n    1 image files unchanged\n", "", std::nullopt},
      // 6: nothing said.
      {"silent", "", "", "ExifTool didn't update this file."},
      // 2 and 6: exiftool's own words when they are more than a warning (a raw gone before the run).
      {"a source that isn't there", "", "Warning: minor\nFile '/r/A.NEF' does not exist for -tagsFromFile option\n",
       "File '/r/A.NEF' does not exist for -tagsFromFile option"},
      {"not updated, a plain line", "    1 files weren't updated due to errors\n", "Nothing to write here\n",
       "Nothing to write here"},
  };
  for (const auto& c : cases) {
    // The texts sit behind an empty entry, at the position given by the index 1, so reading entry
    // 0 by mistake would see a silent item and break most cases.
    auto f = exiftool_summary_message({"", c.out}, {"", c.err}, 1, "C:\\Shoot\\A.jpg");
    // An assertion rather than an expectation, because the lines below dereference c.message,
    // which is empty for handled cases.
    ASSERT_EQ(f.has_value(), c.message.has_value()) << c.what;
    if (f) {
      EXPECT_EQ(f->message, *c.message) << c.what;
      // The reported path is the one passed in, never the one parsed from the text: the first case
      // names "a - b.jpg" in its error line but still reports A.jpg.
      EXPECT_EQ(f->path, "C:\\Shoot\\A.jpg") << c.what;
    }
  }
}

TEST(PerFileSections, MarkersCutTheOutputPerItem) {
  // A marker closes the section before it, so text belongs to the number that follows it. "a" and
  // "b" go to 0, "junk" is dropped with 7, "c" goes to 1. The "1x" line and the tail have no
  // marker after them and vanish. Were "1x" read as 1, it would replace "c" with empty text.
  std::string text =
      "a\r\n  b  \n@@mavikord-section@@0\n"
      "junk\n@@mavikord-section@@7\n"         // at or past n: the text before it goes
      "c\n  @@mavikord-section@@+1  \r\n"     // blanks and "+" allowed
      "@@mavikord-section@@1x\n"               // not a marker: kept as text
      "tail after the last marker\n";
  auto s = split_exiftool_sections(text, 3);
  ASSERT_EQ(s.size(), 3u);
  // Carriage returns at line ends are gone, but the blanks around "b" survive, since only marker
  // lines are trimmed for matching.
  EXPECT_EQ(s[0], "a\n  b  \n");
  EXPECT_EQ(s[1], "c\n");
  EXPECT_EQ(s[2], "");  // its marker never came
  // A later marker with the same number replaces the section; past 64 bits is no marker.
  auto t = split_exiftool_sections("x\n@@mavikord-section@@0\ny\n@@mavikord-section@@0\n@@mavikord-section@@99999999999999999999\n", 1);
  // "y" replaces "x" under number 0. If the oversized number wrapped or fell back to 0, the empty
  // text before it would replace "y" in turn.
  EXPECT_EQ(t[0], "y\n");

  // Stripping is looser than splitting: a line starting with the marker prefix goes even when no
  // number follows. The remaining lines are joined with "\n" and no newline at the end.
  EXPECT_EQ(strip_section_markers("a\n@@mavikord-section@@0\n b\r\n @@mavikord-section@@anything\nc\n"), "a\n b\nc");
  EXPECT_EQ(strip_section_markers(""), "");
}

TEST(PerFileSections, PathLineSplit) {
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, std::string>> want;
  };
  // A " - " counts as the separator only when an absolute path follows: two backslashes, a slash,
  // or a letter, a colon and a slash of either kind. So " - plain words" is passed over,
  // "C:relative.jpg" lacks the slash and "1:\x" lacks the letter.
  const std::vector<Case> cases = {
      {"Error: x - plain words - \\\\server\\share\\a.jpg", std::pair<std::string, std::string>{"Error: x - plain words", "\\\\server\\share\\a.jpg"}},
      {"Warning: w - /media/card/A - B.jpg", std::pair<std::string, std::string>{"Warning: w", "/media/card/A - B.jpg"}},
      {"Error: e - d:/Shoot/x.nef", std::pair<std::string, std::string>{"Error: e", "d:/Shoot/x.nef"}},
      {"Error: e - C:relative.jpg", std::nullopt},
      {"Error: e - 1:\\x", std::nullopt},
      {"no separator at all", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(split_exiftool_path_line(c.line), c.want) << c.line;
}

TEST(PerFileArgs, MarkersTargetsAndSidecarOverwrite) {
  // exiftool prints -echo3 text to stdout and -echo4 text to stderr after processing, so each
  // marker lands behind its item's output, which is what the splitter expects. Both streams need
  // one because they are cut separately. Only the .XMP target gains -overwrite_original; the JPEG
  // keeps exiftool's usual "_original" copy.
  auto args = per_file_args({{"D:\\S\\A.XMP", {"-XMP-dc:Subject+=k"}}, {"D:\\S\\B.jpg", {"-Rating=3"}}});
  EXPECT_EQ(args, (Strings{"-XMP-dc:Subject+=k", "-overwrite_original", "-echo3", "@@mavikord-section@@0", "-echo4",
                           "@@mavikord-section@@0", "D:\\S\\A.XMP", "-execute", "-Rating=3", "-echo3",
                           "@@mavikord-section@@1", "-echo4", "@@mavikord-section@@1", "D:\\S\\B.jpg", "-execute"}));
  // A sidecar written elsewhere with "-o", or that already says so, gets nothing added.
  EXPECT_EQ(per_file_args({{"/s/a.xmp", {"-o", "/t/%%d"}}})[2], "-echo3");
  // With two arguments given, index 2 is the first slot after them, so finding -echo3 there shows
  // the flag wasn't added a second time.
  EXPECT_EQ(per_file_args({{"/s/a.xmp", {"-overwrite_original", "-x=1"}}})[2], "-echo3");
  // Only the end of the path decides, so ".xmp.bak" is not treated as a sidecar.
  EXPECT_EQ(per_file_args({{"/s/a.xmp.bak", {"-x=1"}}})[1], "-echo3");
}

TEST(PerFileRun, NoItemsRunNothing) {
  // An empty list is a success with zero updates, not an error.
  auto r = run_exiftool_per_file({});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->updated, 0u);
  EXPECT_TRUE(r->out.empty() && r->err.empty() && r->failed.empty());
}

TEST(BackupArgs, EveryStillKindThenTheOperationThenTheFolders) {
  auto args = backup_op_args("-restore_original", {"/a", "/b c"});
  // 62 is "-r", 29 pairs of "-ext" and extension, the operation and two folders: 1 + 58 + 1 + 2.
  // Adding a still kind moves everything from index 59 on by two.
  ASSERT_EQ(args.size(), 62u);
  EXPECT_EQ(args[0], "-r");
  EXPECT_EQ(args[1], "-ext");
  EXPECT_EQ(args[2], "iiq");
  EXPECT_EQ(args[4], "dng");
  EXPECT_EQ(args[58], "tiff");
  EXPECT_EQ(args[59], "-restore_original");
  EXPECT_EQ(args[60], "/a");
  EXPECT_EQ(args[61], "/b c");
  for (size_t i = 1; i < 59; i += 2) EXPECT_EQ(args[i], "-ext");
  // With no folders the operation comes last.
  EXPECT_EQ(backup_op_args("-delete_original!", {}).back(), "-delete_original!");
}

TEST(MetadataWriteArgs, CleaningAndOrder) {
  // Each CR or LF becomes one space, hence the two spaces in "Two lions  at dawn", and then the
  // ends are trimmed. Entries left blank are dropped, the ideographic space included. Repeated
  // keywords stay. A keyword that looks like an option is harmless to the argument list because it
  // sits behind "+=".
  auto args = metadata_write_args({"  Lion", "Sunset\nsky", "", "Lion", "\r\n", "-overwrite_original", "#tag"}, {"Dusk", " \u3000"},
                                  std::string("Two lions\r\nat dawn "));
  EXPECT_EQ(args, (Strings{"-XMP-dc:Subject-=Dusk", "-XMP-dc:Subject+=Lion", "-XMP-dc:Subject+=Sunset sky",
                           "-XMP-dc:Subject+=Lion", "-XMP-dc:Subject+=-overwrite_original", "-XMP-dc:Subject+=#tag",
                           "-XMP-dc:Description=Two lions  at dawn"}));
  // A blank caption never clears the description; no caption at all is the same.
  EXPECT_TRUE(metadata_write_args({}, {}, std::string("   ")).empty());
  EXPECT_TRUE(metadata_write_args({}, {}, std::nullopt).empty());
  // Removal comes before adding, so a keyword named in both lists ends up present.
  EXPECT_EQ(metadata_write_args({"Lion"}, {"Lion"}, std::nullopt), (Strings{"-XMP-dc:Subject-=Lion", "-XMP-dc:Subject+=Lion"}));
}

TEST(MetadataWrite, NothingToWriteRunsNothing) {
  // The path doesn't exist, yet the result is a success counting one update: once every value
  // cleans to nothing, the file is never touched.
  auto r = write_metadata("/no/such/file.jpg", {" "}, {"\n"}, std::string(""));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->updated, 1u);
  EXPECT_EQ(r->out, "Nothing to write");
  EXPECT_TRUE(r->err.empty() && r->failed.empty());
}

// Case is ignored and a bare ".xmp" qualifies. "xmp" and "" are shorter than four bytes and must
// be turned down without reading before their start.
TEST(StillFiles, XmpPathsByTheirLastFourBytes) {
  for (const char* yes : {"/a/b.xmp", "D:\\S\\A.XMP", "x.Xmp", ".xmp"}) EXPECT_TRUE(is_xmp_path(yes)) << yes;
  for (const char* no : {"xmp", "", "a.xmp ", "a.xmpx", "a.xmp.bak", "a.jpg"}) EXPECT_FALSE(is_xmp_path(no)) << no;
}

}  // namespace
}  // namespace mk

namespace mk {
namespace {

// Goes through the type's JSON conversion, so a wrong shape surfaces as an nlohmann exception,
// which the refusal test relies on.
MetaWrite meta_from(const nlohmann::json& j) { return j.get<MetaWrite>(); }

TEST(MetadataBatchArgs, WorkedItemInOrder) {
  auto item = meta_from({{"path", "D:\\S\\a.jpg"}, {"keywords", {"Lion"}}, {"remove", {"Dusk"}}, {"caption", ""},
                         {"rating", 7}, {"headline", "Two lions "}, {"peopleAdd", {"Ranger", "Guide"}},
                         {"peopleRemove", {"Ranger", "Tracker"}}});
  // Rating 7 is capped to 5, and the empty caption writes nothing. Every person to be added is
  // removed first, so adding a name already in the file doesn't double it: Ranger is already in
  // the removals and isn't repeated, Guide is appended after Tracker. The headline fills both
  // Headline and Title.
  EXPECT_EQ(meta_write_args(item),
            (Strings{"-XMP-dc:Subject-=Dusk", "-XMP-dc:Subject+=Lion", "-XMP-xmp:Rating=5",
                     "-XMP-iptcExt:PersonInImage-=Ranger", "-XMP-iptcExt:PersonInImage-=Tracker",
                     "-XMP-iptcExt:PersonInImage-=Guide", "-XMP-iptcExt:PersonInImage+=Ranger",
                     "-XMP-iptcExt:PersonInImage+=Guide", "-XMP-photoshop:Headline=Two lions", "-XMP-dc:Title=Two lions"}));
  // The array form, trailing values left out.
  auto short_form = meta_from(nlohmann::json::array({"/a.jpg", nlohmann::json::array(), nlohmann::json::array(), nullptr, 0}));
  // Rating 0 is a real value and gets written; the null before it stands for no caption.
  EXPECT_EQ(meta_write_args(short_form), (Strings{"-XMP-xmp:Rating=0"}));
  // Removals are deduplicated after cleaning, so two "X" give one and two "A\nB" give one "A B".
  // Additions keep their repeats.
  EXPECT_EQ(people_write_args({"A\nB", "A\nB"}, {"X", "X", " "}),
            (Strings{"-XMP-iptcExt:PersonInImage-=X", "-XMP-iptcExt:PersonInImage-=A B", "-XMP-iptcExt:PersonInImage+=A B",
                     "-XMP-iptcExt:PersonInImage+=A B"}));
  EXPECT_TRUE(meta_write_args(meta_from({{"path", "/a"}, {"keywords", nlohmann::json::array()}, {"remove", nlohmann::json::array()}, {"headline", "  "}})).empty());
}

TEST(MetadataBatchArgs, RatingsAndShapesTheReaderRefuses) {
  // Whole numbers from 0 to 255 are accepted and anything above 5 is written as 5.
  for (auto [given, written] : std::vector<std::pair<int, const char*>>{{0, "0"}, {5, "5"}, {9, "5"}, {255, "5"}}) {
    auto item = meta_from({{"path", "/a"}, {"keywords", nlohmann::json::array()}, {"remove", nlohmann::json::array()}, {"rating", given}});
    EXPECT_EQ(meta_write_args(item), (Strings{std::string("-XMP-xmp:Rating=") + written})) << given;
  }
  // The range is checked before the cap: 255 becomes 5 but 256 is refused, as are negatives and
  // fractions. Both lists are required, even if empty, and must be arrays. The array form needs
  // more than its first three values.
  const std::vector<nlohmann::json> refused = {
      {{"path", "/a"}, {"keywords", nlohmann::json::array()}, {"remove", nlohmann::json::array()}, {"rating", 256}},
      {{"path", "/a"}, {"keywords", nlohmann::json::array()}, {"remove", nlohmann::json::array()}, {"rating", -1}},
      {{"path", "/a"}, {"keywords", nlohmann::json::array()}, {"remove", nlohmann::json::array()}, {"rating", 2.5}},
      {{"path", "/a"}, {"keywords", nlohmann::json::array()}},
      {{"path", "/a"}, {"keywords", "x"}, {"remove", nlohmann::json::array()}},
      nlohmann::json::array({"/a", nlohmann::json::array(), nlohmann::json::array()}),
      "just text",
  };
  for (const auto& j : refused) EXPECT_THROW(meta_from(j), nlohmann::json::exception) << j.dump();
}

TEST(MetadataBatch, ItemsWithNothingToWriteCountWithoutARun) {
  // Items without arguments count as updated, so three give 3, and a caption of blanks and a
  // newline is no different from none. Unlike the single write, no "Nothing to write" text is
  // returned.
  std::vector<MetaWrite> items(3);
  for (auto& i : items) i.path = "/no/such.jpg";
  items[1].caption = " \n ";
  auto r = write_metadata_batch(items);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->updated, 3u);
  EXPECT_TRUE(r->out.empty() && r->failed.empty());
}

}  // namespace
}  // namespace mk

namespace mk {
namespace {

TEST(SidecarRule, RawsTakeASidecarBesideThemOthersNone) {
  // The extension is matched without regard to case and only its last part is replaced, so
  // "A.B.NEF" keeps "A.B". The new ending is lower-case even beside an upper-case raw. In
  // "/s/.cr2" the leading dot begins the name, leaving no extension to match.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"D:\\Shoot\\IMG_0412.CR2", "D:\\Shoot\\IMG_0412.xmp"},
      {"/s/img_0001.cr3", "/s/img_0001.xmp"},
      {"/s/A.B.NEF", "/s/A.B.xmp"},
      {"/s/IMG_0001.DNG", "/s/IMG_0001.xmp"},  // a raw here; still sidecar writing leaves DNG out itself
      {"/s/x.Rw2", "/s/x.xmp"},
      {"/s/IMG_0001.JPG", std::nullopt},
      {"/s/IMG_0001.jpeg", std::nullopt},
      {"/s/IMG_0001.HEIC", std::nullopt},
      {"/s/IMG_0001.hif", std::nullopt},
      {"/s/IMG_0001.TIF", std::nullopt},
      {"/s/IMG_0001.mov", std::nullopt},
      {"/s/IMG_0001", std::nullopt},
      {"/s/.cr2", std::nullopt},
      {"/s/IMG_0001.", std::nullopt},
      {"/s.d/IMG", std::nullopt},  // a dot in the folder is no extension
      {"/Shoot/IMG_0412.CR2", "/Shoot/IMG_0412.xmp"},
      {"/Shoot/A.B.NEF", "/Shoot/A.B.xmp"},
      {"/s/x.X3F", "/s/x.xmp"},
      {"/s/name.", std::nullopt},
      {"/s.d/name", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(sidecar_path_for(path), want) << path;
  // This helper doesn't ask whether the file is a raw. With no extension to replace it appends;
  // taking the last dot of the whole path would turn "/s.d/IMG" into "/s.xmp".
  EXPECT_EQ(with_xmp_extension("/s.d/IMG"), "/s.d/IMG.xmp");
  EXPECT_EQ(with_xmp_extension("/s/.hidden"), "/s/.hidden.xmp");
}

}  // namespace
}  // namespace mk
