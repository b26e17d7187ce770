// The tag writer's rules without running exiftool: which names it takes, how items read, the
// read before a keepExisting write, and each item's arguments.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "metadata/tag_writes.h"

namespace mk {
namespace {

using Strings = std::vector<std::string>;

// An option word is refused only as a whole word, so Outfile, Executed and CommentText pass
// although o, execute2 and similar names are refused. A family number before a group is allowed
// too, as in 1IPTC:Keywords.
TEST(WriteTagsNames, TakenAndRefused) {
  // Every name the page writes (credits, places, positions, clip sidecars, releases) and the
  // usual forms with groups, wildcards and list edits.
  const Strings taken = {
      "GPSLatitude*", "GPSLongitude*", "XMP-dc:Subject", "XMP-dc:Subject+", "XMP-dc:Subject-", "Credit",
      "IPTC:By-line", "XMP-dc:Creator", "EXIF:Artist", "XMP-dc:Rights", "EXIF:Copyright", "XMP-photoshop:Credit",
      "XMP-xmpRights:UsageTerms", "XMP-xmpRights:Marked", "XMP-iptcCore:CreatorWorkEmail",
      "XMP-iptcCore:CreatorWorkURL", "XMP-photoshop:TransmissionReference", "XMP-photoshop:Country",
      "XMP-iptcCore:CountryCode", "XMP-photoshop:State", "XMP-photoshop:City", "XMP-iptcCore:Location",
      "XMP-dc:Description", "XMP-xmp:Rating", "XMP-photoshop:Headline", "XMP-xmpDM:LogComment",
      "XMP-xmpDM:ShotLocation", "XMP-exif:GPSLatitude", "XMP-exif:GPSLongitude", "XMP-plus:ModelReleaseStatus",
      "XMP-plus:ModelReleaseID", "XMP-plus:ModelReleaseID+", "XMP-plus:PropertyReleaseStatus",
      "XMP-plus:PropertyReleaseID", "XMP-iptcExt:PersonInImage+", "1IPTC:Keywords", "DateTimeOriginal",
      "Keys:Title", "Outfile", "Executed", "CommentText"};
  for (const auto& n : taken) EXPECT_TRUE(check_tag_name(n)) << n;

  // A group in front doesn't rescue a refused word: XMP:csv and XMP-dc:FileName fail like csv and
  // FileName. The same goes for digits around it: 1System:Thing and File1:Thing are refused just
  // as the plain groups are.
  const Strings refused = {
      // The character rule.
      "", "-Credit", "Credit=", "Credit Line", "Make#", "all=", "-o", "_Credit", "*", "Tag<File", "Tag.Name",
      "Ümlaut", "Title\n",
      // exiftool options, in any case, with a number or a list edit after them.
      "csv", "CSV", "json", "j", "o", "tagsfromfile", "TagsFromFile", "geotag", "echo3", "execute2", "if2", "ee3",
      "srcfile", "config", "overwrite_original", "delete_original", "restore_original", "w+", "api", "csv+",
      "XMP:csv", "XMP-dc:j", "efile2",
      // Tags that rename, move, link, change the mode, read a track or replace whole blocks.
      "FileName", "filename", "Directory", "HardLink", "SymLink", "FilePermissions", "Geotag", "Geotime",
      "Geosync", "TestName", "FileModifyDate", "XMP", "EXIF", "all", "XMP:all", "ICC_Profile", "PreviewImage",
      "XMP-dc:FileName", "Trailer*",
      // The file system's groups, with or without a family number.
      "File:Comment", "System:FileName", "system:Anything", "Extra:Thing", "File1:Thing", "1System:Thing",
      // No tag after the groups.
      "XMP-dc:", "XMP-dc:*", "XMP-dc:+", "XMP::Subject"};
  for (const auto& n : refused) {
    auto r = check_tag_name(n);
    ASSERT_FALSE(r) << n;
    // The message repeats the name exactly as given, even when it is empty or ends in a line
    // break.
    EXPECT_EQ(r.error(), "Not a tag name: " + n);
  }
}

TEST(WriteTagsNames, FirstBadNameInItemOrderWins) {
  // Three names here are bad: FileName, Bad Name and -o. The check goes through the items in order
  // and through the tags within each, so the second tag of the second item is reported and the
  // later two are not.
  std::vector<TagWrite> items = {{"/a.jpg", {{"Credit", "x"}, {"City", "y"}}},
                                 {"/b.jpg", {{"State", "z"}, {"FileName", "../moved.jpg"}, {"Bad Name", "q"}}},
                                 {"/c.jpg", {{"-o", "x"}}}};
  auto r = check_tag_names(items);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a tag name: FileName");
}

TEST(WriteTagsItems, ReadFromObjectsAndArraysWithNullsAsDeletions) {
  auto j = nlohmann::json::parse(R"([
    {"path": "/p/a.jpg", "tags": [["GPSLatitude*", null], ["Credit", "Me"]], "other": 1},
    ["/p/b.jpg", [["City", "Nairobi"]]]
  ])");
  // An item reads either as an object, where the unknown key "other" is ignored, or as a
  // two-element array of path and tags.
  auto items = j.get<std::vector<TagWrite>>();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].path, "/p/a.jpg");
  ASSERT_EQ(items[0].tags.size(), 2u);
  EXPECT_EQ(items[0].tags[0].name, "GPSLatitude*");
  // JSON null becomes an empty optional, which tag_write_args turns into a bare "-GPSLatitude*="
  // that deletes the tag.
  EXPECT_FALSE(items[0].tags[0].value);
  EXPECT_EQ(items[0].tags[1].value, std::optional<std::string>("Me"));
  EXPECT_EQ(items[1].path, "/p/b.jpg");
  EXPECT_EQ(items[1].tags[0].value, std::optional<std::string>("Nairobi"));

  // A deletion has to be spelled out as null: a tag given as ["X"] with no value throws instead of
  // clearing X. Numbers aren't converted to text either, neither as a name nor as a value.
  for (const char* bad : {R"({"path": "/a"})", R"({"tags": []})", R"(["/a"])", R"({"path": "/a", "tags": [["X"]]})",
                          R"({"path": "/a", "tags": [["X", 5]]})", R"({"path": "/a", "tags": [[1, "v"]]})", "3"})
    EXPECT_THROW(nlohmann::json::parse(bad).get<TagWrite>(), nlohmann::json::exception) << bad;
}

TEST(WriteTagsRead, ArgumentsSortedOnceWithoutListEdits) {
  // Credit is in two items and /p/b.jpg is listed twice, to show that the two kinds of repeat are
  // treated differently.
  std::vector<TagWrite> items = {{"/p/b.jpg", {{"Credit", "x"}, {"XMP-dc:Subject+", "k"}, {"GPSLatitude*", "1"}}},
                                 {"/p/a.jpg", {{"Credit", "y"}, {"XMP-dc:Subject-", "k"}, {"City", "c"}}},
                                 {"/p/b.jpg", {}}};
  // Tag names are sorted and merged across all items, while the files keep the item order with
  // their repeats. Subject+ and Subject- are left out because list edits are written whatever the
  // file already holds, so there is nothing to look up.
  EXPECT_EQ(existing_tags_read_args(items),
            (Strings{"-j", "-City", "-Credit", "-GPSLatitude*", "/p/b.jpg", "/p/a.jpg", "/p/b.jpg"}));
  std::vector<TagWrite> only_edits = {{"/p/a.jpg", {{"XMP-dc:Subject+", "k"}}}};
  EXPECT_EQ(existing_tags_read_args(only_edits), (Strings{"-j", "/p/a.jpg"}));
}

TEST(WriteTagsRead, ExistingValuesPerFile) {
  // Blank output means that no file has values; it is an empty map and not a parse error.
  auto blank = existing_tags_from_json(" \n\t");
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());

  // Only a value with visible text counts as existing: the blank City and the empty string drop
  // out, while the number 41.5 counts. A tag that drops out here can still be filled by a
  // keepExisting write.
  auto t = existing_tags_from_json(R"([
    {"SourceFile": "C:\\Shoot\\a.jpg", "Credit": "Me", "City": "  ", "GPSLatitude": 41.5, "Empty": ""},
    {"SourceFile": "/p/b.jpg", "Credit": "Old"},
    {"SourceFile": "/p/b.jpg", "City": "New"},
    {"Credit": "no source"},
    "not an object"
  ])");
  ASSERT_TRUE(t) << t.error();
  // Backslashes in SourceFile become slashes, so a lookup has to use the slash form of the path.
  EXPECT_EQ(t->at("C:/Shoot/a.jpg"), (std::set<std::string>{"Credit", "GPSLatitude"}));
  EXPECT_EQ(t->at("/p/b.jpg"), (std::set<std::string>{"City"}));  // the later record replaces the earlier
  EXPECT_TRUE(t->at("").empty());  // the last keyless element replaced the first

  // Output that isn't one complete JSON array is an error, unlike blank output. That covers
  // another type at the root, a cut-off array and text after the end.
  for (const char* bad : {"{}", "[1,", "[] x", "\"text\""}) EXPECT_FALSE(existing_tags_from_json(bad)) << bad;
}

TEST(WriteTagsArgs, EachItemsArguments) {
  // The set holds bare tag names without group or wildcard, the form that tag_lookup_key gives.
  // That is how XMP-photoshop:Credit is matched by a plain Credit.
  const std::set<std::string> has_gps_and_keywords = {"GPSLatitude", "Subject", "Credit"};
  const std::set<std::string> nothing;
  struct Case {
    const char* what;
    TagWrite item;
    // A null pointer means that existing values aren't considered, while a pointer to an empty set
    // means that the file was looked up and has none. Both let every value through.
    const std::set<std::string>* existing;
    bool sidecars;
    Strings args;
  };
  // Each line break character becomes one blank, so "c\r\nd" ends up with two blanks between the
  // letters. Trimming comes on top of that: "\r\n" alone counts as blank and is skipped, and "
  // Kenya " loses its outer blanks. The -overwrite_original argument is added only after a real
  // write, so an item with blank values yields an empty list even for a sidecar.
  const std::vector<Case> cases = {
      {"plain values, names unchanged", {"/a.jpg", {{"XMP-dc:Subject+", "Tree"}, {"GPSLatitude*", "41.5"}}}, nullptr,
       false, {"-XMP-dc:Subject+=Tree", "-GPSLatitude*=41.5"}},
      {"blank values are skipped, never clearing a tag",
       {"/a.jpg", {{"Credit", "   "}, {"City", "\n"}, {"State", "\r\n"}, {"Country", " Kenya "}}}, nullptr, false,
       {"-Country=Kenya"}},
      {"inner line breaks become spaces", {"/a.jpg", {{"Credit", "a\nb"}, {"City", "c\r\nd"}}}, nullptr, false,
       {"-Credit=a b", "-City=c  d"}},
      {"null deletes the tag", {"/a.jpg", {{"GPSLatitude*", std::nullopt}, {"GPSLongitude*", std::nullopt}}},
       nullptr, false, {"-GPSLatitude*=", "-GPSLongitude*="}},
      {"null is never skipped by existing values", {"/a.jpg", {{"GPSLatitude*", std::nullopt}}},
       &has_gps_and_keywords, false, {"-GPSLatitude*="}},
      {"existing values are kept", {"/a.jpg", {{"GPSLatitude*", "41.5"}, {"XMP-photoshop:Credit", "x"}, {"City", "c"}}},
       &has_gps_and_keywords, false, {"-City=c"}},
      {"list edits are always written", {"/a.jpg", {{"XMP-dc:Subject+", "Tree"}, {"XMP-dc:Subject-", "Old"}}},
       &has_gps_and_keywords, false, {"-XMP-dc:Subject+=Tree", "-XMP-dc:Subject-=Old"}},
      {"a file with no values keeps nothing", {"/a.jpg", {{"GPSLatitude*", "41.5"}}}, &nothing, false,
       {"-GPSLatitude*=41.5"}},
      {"sidecars end in overwrite", {"/a.xmp", {{"Credit", "x"}}}, nullptr, true, {"-Credit=x", "-overwrite_original"}},
      {"nothing to write gives nothing, sidecar or not", {"/a.xmp", {{"Credit", " "}}}, nullptr, true, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_write_args(c.item, c.existing, c.sidecars), c.args) << c.what;
  // The group and all trailing asterisks go, so both a wildcard name and a grouped name find the
  // plain key in the set of existing values.
  EXPECT_EQ(tag_lookup_key("XMP-exif:GPSLatitude**"), "GPSLatitude");
  EXPECT_EQ(tag_lookup_key("Credit"), "Credit");
}

TEST(WriteTagsRun, NothingToWriteAnswersWithoutExiftool) {
  // Blank values only: no run at all (a run on these missing files would list them as failed),
  // every item counted as updated.
  std::vector<TagWrite> items = {{"/p/a.jpg", {{"Credit", " "}}}, {"/p/b.jpg", {}}, {"/p/c.jpg", {{"City", "\n"}}}};
  auto r = write_tags(items, false, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->ok);
  // The item without any tags counts as well, which makes three.
  EXPECT_EQ(r->updated, 3u);
  EXPECT_EQ(r->out, "Nothing new to write.");
  EXPECT_TRUE(r->err.empty());
  EXPECT_TRUE(r->failed.empty());

  // A bad name fails the whole call with an error; it isn't reported as a row in the failed list
  // of an otherwise normal answer.
  auto refused = write_tags({{"/p/a.jpg", {{"csv", "/etc/passwd"}}}}, true, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not a tag name: csv");
}

}  // namespace
}  // namespace mk
