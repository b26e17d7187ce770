// The writers with the real exiftool on small photos made with ffmpeg: one process per batch
// judged file by file, keywords and captions as given, and backups put back or removed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "metadata/backups.h"
#include "metadata/metadata_batch.h"
#include "metadata/metadata_write.h"
#include "metadata/per_file_runs.h"
#include "metadata/still_files.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// ffmpeg draws one frame of a flat colour, so the colour must be a name its filter knows. A
// failure is only an EXPECT, so the test runs on with the reason logged. The path is returned so
// that a call can sit inside another argument list.
fs::path tiny_jpeg(const fs::path& p, const char* colour = "red") {
  auto r = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", std::string("color=c=") + colour + ":s=32x32",
                        "-frames:v", "1", p.string()},
                       {.time_limit = std::chrono::seconds(30)});
  EXPECT_TRUE(r && r->succeeded()) << p;
  return p;
}

// exiftool's own reading of a file's tags, as one JSON object.
nlohmann::json read_tags(const fs::path& p) {
  // -G1 puts the group in front of each name, which is why the tests look up keys such as
  // "XMP-dc:Subject". -struct also makes XMP list tags come out as arrays when they hold one item;
  // without it a lone "one" would be a plain string and the array comparisons would fail.
  auto r = run_exiftool({"-j", "-G1", "-a", "-struct", p.string()});
  EXPECT_TRUE(r) << r.error();
  // With exceptions off, broken JSON gives a discarded value that is not an array, so the next
  // check reports it along with exiftool's output.
  auto j = nlohmann::json::parse(r->out, nullptr, false);
  EXPECT_TRUE(j.is_array() && j.size() == 1) << r->out << r->err;
  // The empty object keeps lookups by name valid after a bad read: a missing key gives null, and
  // the caller's comparison fails instead of throwing.
  return j.is_array() && !j.empty() ? j[0] : nlohmann::json::object();
}

// A resource folder whose exiftool only leaves a mark that it was started.
struct CountingExiftool {
  // Must stay above mark, which is built from its path; members are set up in the order they are
  // declared.
  TempDir res;
  fs::path mark = res.path() / "started";
  CountingExiftool() {
    fs::create_directories(res.path() / "exiftool");
    // The script prints nothing and ends with success, so a caller sees an empty but good run. The
    // mark lies outside the photo folders that the tests look into.
    test::write_file(res.path() / "exiftool" / "exiftool", "#!/bin/sh\necho x >> '" + mark.string() + "'\n");
    ::chmod((res.path() / "exiftool" / "exiftool").c_str(), 0755);
    // The variable holds for the whole process, so from here on exiftool calls are meant to reach
    // the script. Work that needs the real exiftool has to come before this object is made.
    setenv("MAVIKORD_RESOURCE_DIR", res.str().c_str(), 1);
  }
  // Ends the redirection with the object's scope, so tests that run later in the same process
  // don't get the script.
  ~CountingExiftool() { unsetenv("MAVIKORD_RESOURCE_DIR"); }
  bool started() const { return fs::exists(mark); }
};

// The section marker must not show up in the output handed back to callers; the per-file test
// checks both streams for it.
bool has_marker_line(const std::string& text) { return text.find("@@mavikord-section@@") != std::string::npos; }

// Two good files stand around two bad ones. The last item being written shows that the run goes on
// after a failure, and the failed list keeps the order of the batch.
TEST(PerFileRunReal, OneFailureLeavesTheOthersWritten) {
  TempDir dir;
  // The space and percent sign check that a path goes through unchanged.
  fs::path a = tiny_jpeg(dir.path() / "a 100%.jpg");
  fs::path b = tiny_jpeg(dir.path() / "b.jpg", "blue");
  fs::path missing = dir.path() / "gone.jpg";
  fs::path folder = dir.path() / "c.jpg";  // a folder named like a photo
  fs::create_directories(folder);
  std::vector<ExifItem> items = {{a.string(), {"-XMP-dc:Subject+=one"}},
                                 {missing.string(), {"-XMP-dc:Subject+=two"}},
                                 {folder.string(), {"-XMP-dc:Subject+=three"}},
                                 {b.string(), {"-XMP-dc:Subject+=four", "-Rating=2"}}};
  auto r = run_exiftool_per_file(items);
  ASSERT_TRUE(r) << r.error();
  // A file that can't be written is not an error of the call: r holds a value, and ok turns false
  // once a file has failed.
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->updated, 2u);
  ASSERT_EQ(r->failed.size(), 2u) << r->out << "\n---\n" << r->err;
  EXPECT_EQ(r->failed[0].path, missing.string());
  EXPECT_EQ(r->failed[0].message, "Error: File not found");
  EXPECT_EQ(r->failed[1].path, folder.string());
  // The wording for a folder is left open; the test asks just for some reason.
  EXPECT_FALSE(r->failed[1].message.empty());
  EXPECT_FALSE(has_marker_line(r->out)) << r->out;
  EXPECT_FALSE(has_marker_line(r->err)) << r->err;
  // += adds to the list, and this photo had no keywords before, so the result is the one new
  // value.
  EXPECT_EQ(read_tags(a)["XMP-dc:Subject"], nlohmann::json::array({"one"}));
  EXPECT_EQ(read_tags(b)["XMP-dc:Subject"], nlohmann::json::array({"four"}));
  EXPECT_TRUE(fs::exists(a.string() + "_original"));  // photos keep their backup
}

TEST(PerFileRunReal, SidecarsKeepNoBackupAndAnEmptyBatchStartsNothing) {
  TempDir dir;
  fs::path xmp = dir.path() / "A.XMP";
  // -o makes the sidecar from the photo's metadata. The upper-case extension checks that a sidecar
  // is known as one whatever its case.
  auto made = run_exiftool({"-o", exiftool_path_arg(xmp.string()), "-XMP-dc:Subject=seed", tiny_jpeg(dir.path() / "src.jpg").string()});
  // error() may be read only when there is no value, so the message picks its source first.
  ASSERT_TRUE(made && made->ok) << (made ? made->err : made.error());
  auto r = run_exiftool_per_file({{xmp.string(), {"-XMP-dc:Subject+=more"}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->ok) << r->err;
  EXPECT_FALSE(fs::exists(xmp.string() + "_original"));
  EXPECT_EQ(read_tags(xmp)["XMP-dc:Subject"], (nlohmann::json{"seed", "more"}));

  // Made after the real sidecar work above, since calls from here on would reach the script.
  CountingExiftool fake;
  auto none = run_exiftool_per_file({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->ok);
  // The line break and the space are both blank once cleaned, so no value is left. The absent file
  // therefore doesn't matter: the call answers with updated 1 and starts no process.
  auto nothing = write_metadata((dir.path() / "absent.jpg").string(), {"\n"}, {}, std::string(" "));
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->out, "Nothing to write");
  EXPECT_EQ(nothing->updated, 1u);
  EXPECT_FALSE(fake.started());
}

TEST(MetadataWriteReal, ValuesLandLiterallyAndRemovalsComeFirst) {
  TempDir dir;
  // The name carries a letter outside ASCII, spaces and an equals sign, which exiftool would
  // otherwise take as part of a tag assignment.
  fs::path jpg = tiny_jpeg(dir.path() / "Løve = 1.jpg");
  // -overwrite_original keeps the seeding from leaving a backup. Otherwise the backup check
  // further down would pass without the tested write having made one.
  auto seed = run_exiftool({"-overwrite_original", "-XMP-dc:Subject=Dusk", "-XMP-dc:Subject=Keep", jpg.string()});
  ASSERT_TRUE(seed && seed->ok);
  // Values that look like options, argument-file comments or hold line breaks stay values.
  auto r = write_metadata(jpg.string(), {"  Lion", "Sunset\nsky", "", "Lion", "-overwrite_original", "#1 pick", "-o"},
                          {"Dusk"}, std::string("Two lions\r\nat dawn"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->ok) << r->err;
  EXPECT_EQ(r->updated, 1u);
  auto tags = read_tags(jpg);
  auto subjects = tags["XMP-dc:Subject"].get<std::vector<std::string>>();
  std::ranges::sort(subjects);  // exiftool orders the list its own way
  // Traced: "Dusk" is removed and "Keep" stays, "  Lion" is trimmed, the second "Lion" is kept as
  // a duplicate, the empty value is dropped and the line break in "Sunset\nsky" becomes a space.
  // The sort is by byte, so "#" comes before "-" and both before letters.
  EXPECT_EQ(subjects, (std::vector<std::string>{"#1 pick", "-o", "-overwrite_original", "Keep", "Lion", "Lion", "Sunset sky"}));
  // Each break character becomes its own space, so "\r\n" leaves two spaces between "lions" and
  // "at".
  EXPECT_EQ(tags["XMP-dc:Description"], "Two lions  at dawn");
  // "-overwrite_original" was a keyword, not an option: the backup is there.
  EXPECT_TRUE(fs::exists(jpg.string() + "_original"));

  // A file exiftool can't write is no command failure: the run says so.
  auto missing = write_metadata((dir.path() / "none.jpg").string(), {"x"}, {}, std::nullopt);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->ok);
}

TEST(BackupsReal, RestorePutsPhotosBackThenDeleteRemovesOnlyStillBackups) {
  TempDir dir;
  fs::path sub = dir.path() / "day 1";
  fs::create_directories(sub);
  fs::path a = tiny_jpeg(dir.path() / "a.jpg");
  // A subfolder and an upper-case extension: the commands below get only the top folder and must
  // still find this photo's backup.
  fs::path b = tiny_jpeg(sub / "b.JPG", "green");
  std::string a0 = test::read_file(a), b0 = test::read_file(b);
  // A video's backup with a current clip beside it. Restoring must not copy it over the clip, and
  // deleting must leave it in place.
  fs::path mov_backup = sub / "clip.mov_original";
  test::write_file(mov_backup, "not a photo");
  fs::path mov = sub / "clip.mov";
  test::write_file(mov, "the clip as it is now");

  for (const auto& p : {a, b}) {
    auto w = write_metadata(p.string(), {"first"}, {}, std::string("caption"));
    ASSERT_TRUE(w && w->ok);
    // A second write keeps the first backup: restore goes back to before the first write.
    w = write_metadata(p.string(), {"second"}, {}, std::nullopt);
    ASSERT_TRUE(w && w->ok);
  }
  // Makes sure the writes changed the bytes; without this the comparison after the restore would
  // prove nothing.
  ASSERT_NE(test::read_file(a), a0);

  auto restored = restore_originals({dir.str()});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_TRUE(restored->ok) << restored->err;
  // Counts a.jpg and b.JPG; the clip's backup is not part of the number.
  EXPECT_EQ(restored->updated, 2u) << restored->out;
  EXPECT_EQ(test::read_file(a), a0);
  EXPECT_EQ(test::read_file(b), b0);
  EXPECT_EQ(test::read_file(mov_backup), "not a photo");
  EXPECT_EQ(test::read_file(mov), "the clip as it is now");

  // The restore used up both backups, so this write makes a new one for a.jpg alone. That is why
  // the delete below counts 1.
  auto w = write_metadata(a.string(), {"again"}, {}, std::nullopt);
  ASSERT_TRUE(w && w->ok);
  ASSERT_TRUE(fs::exists(a.string() + "_original"));
  auto deleted = delete_backups({dir.str()});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_TRUE(deleted->ok) << deleted->err;
  EXPECT_EQ(deleted->updated, 1u) << deleted->out;
  EXPECT_FALSE(fs::exists(a.string() + "_original"));
  EXPECT_TRUE(fs::exists(mov_backup));
  EXPECT_NE(test::read_file(a), a0);  // the write is kept
}

// Paths are checked before a process starts, and one relative folder refuses the call even when a
// full path comes before it. The script's mark is what proves that nothing ran.
TEST(BackupsReal, CommandsRefuseRelativeFoldersBeforeRunning) {
  CountingExiftool fake;
  test::TestHost host;
  for (const char* cmd : {"restore_originals", "delete_backups"}) {
    auto r = host.call(cmd, {{"folders", {"/ok", "day 1"}}});
    ASSERT_FALSE(r) << cmd;
    EXPECT_EQ(r.error(), "Not a full file path: day 1");
  }
  auto w = host.call("write_metadata", {{"path", "a.jpg"}, {"keywords", {"x"}}, {"remove", nlohmann::json::array()}});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "Not a full file path: a.jpg");
  // Has to stand before the empty-list call, which does start the script and leaves the mark for
  // good.
  EXPECT_FALSE(fake.started());
  // An empty folder list is no error: exiftool runs with no folder.
  auto empty = host.call("restore_originals", {{"folders", nlohmann::json::array()}});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(fake.started());
  auto keys = nlohmann::json::array();
  for (auto& [k, v] : empty->items()) keys.push_back(k);
  // Pins the number of fields in the reply, so adding or dropping one means changing this line
  // too.
  EXPECT_EQ(keys.size(), 5u);
}

}  // namespace
}  // namespace mk

namespace mk {
namespace {

// Mixes the two item forms, objects with names and arrays by position, with a missing file and an
// item without values, and checks that each is counted on its own.
TEST(MetadataBatchReal, OneProcessWritesEveryGoodFile) {
  TempDir dir;
  fs::path a = tiny_jpeg(dir.path() / "a.jpg");
  fs::path b = tiny_jpeg(dir.path() / "b.jpg", "blue");
  test::TestHost host;
  nlohmann::json items = nlohmann::json::array();
  // Traced: rating 7 is written as 5. "Ranger" is both added and removed and ends up present, so
  // adding wins. The headline loses its trailing space and also fills the title.
  items.push_back({{"path", a.string()}, {"keywords", {"Lion"}}, {"remove", {"Dusk"}}, {"caption", ""}, {"rating", 7},
                   {"headline", "Two lions "}, {"peopleAdd", {"Ranger", "Guide"}}, {"peopleRemove", {"Ranger", "Tracker"}}});
  // By position: path, keywords, keywords to remove, caption. The file doesn't exist, so this is
  // the one expected failure.
  items.push_back(nlohmann::json::array({(dir.path() / "gone.jpg").string(), {"x"}, nlohmann::json::array(), nullptr}));
  items.push_back({{"path", b.string()}, {"keywords", nlohmann::json::array()}, {"remove", nlohmann::json::array()}, {"rating", 3}});
  // The same photo a second time with nothing to write: it counts as updated and leaves the rating
  // 3 from the item before.
  items.push_back({{"path", b.string()}, {"keywords", nlohmann::json::array()}, {"remove", nlohmann::json::array()}});
  auto r = host.call("write_metadata_batch", {{"items", items}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE((*r)["ok"].get<bool>());
  EXPECT_EQ((*r)["updated"], 3);  // two written, one with nothing to write
  ASSERT_EQ((*r)["failed"].size(), 1u) << r->dump();
  EXPECT_EQ((*r)["failed"][0]["path"], (dir.path() / "gone.jpg").string());
  auto ta = read_tags(a);
  EXPECT_EQ(ta["XMP-xmp:Rating"], 5);
  EXPECT_EQ(ta["XMP-iptcExt:PersonInImage"], (nlohmann::json{"Ranger", "Guide"}));
  EXPECT_EQ(ta["XMP-photoshop:Headline"], "Two lions");
  EXPECT_EQ(ta["XMP-dc:Title"], "Two lions");
  EXPECT_EQ(read_tags(b)["XMP-xmp:Rating"], 3);

  // A relative path anywhere refuses the whole call before anything is written.
  fs::path c = tiny_jpeg(dir.path() / "c.jpg");
  // The good item comes first in the refused call, so unchanged bytes show that the paths are
  // checked ahead of the writing.
  std::string before = test::read_file(c);
  auto refused = host.call("write_metadata_batch",
                           {{"items", {{{"path", c.string()}, {"keywords", {"k"}}, {"remove", nlohmann::json::array()}},
                                       {{"path", "rel.jpg"}, {"keywords", {"k"}}, {"remove", nlohmann::json::array()}}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not a full file path: rel.jpg");
  EXPECT_EQ(test::read_file(c), before);
  // A rating of 7 was accepted and lowered to 5 above, while 256 refuses the call. The wording of
  // the error is not checked.
  auto bad_rating = host.call("write_metadata_batch",
                              {{"items", {{{"path", c.string()}, {"keywords", nlohmann::json::array()}, {"remove", nlohmann::json::array()}, {"rating", 256}}}}});
  ASSERT_FALSE(bad_rating);
  EXPECT_EQ(test::read_file(c), before);
}

}  // namespace
}  // namespace mk

namespace mk {
namespace {

TEST(SidecarRuleFiles, PairsOnlyExistingRawFilesInOrder) {
  TempDir dir;
  fs::path cr2 = dir.path() / "A.CR2", nef = dir.path() / "A.NEF", jpg = dir.path() / "B.jpg";
  // The content is no image at all, so the pairing has to go by name and file type, not by what is
  // inside.
  for (const auto& p : {cr2, nef, jpg}) test::write_file(p, "x");
  fs::create_directories(dir.path() / "folder.nef");
  auto pairs = sidecar_pairs({nef.string(), (dir.path() / "gone.cr2").string(), jpg.string(),
                              (dir.path() / "folder.nef").string(), cr2.string(), nef.string()});
  std::string xmp = (dir.path() / "A.xmp").string();
  // The input's order and repeats are kept, so A.NEF appears twice, and A.NEF and A.CR2 share one
  // sidecar. The missing file, the JPEG and the folder named like a raw drop out.
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{nef.string(), xmp}, {cr2.string(), xmp}, {nef.string(), xmp}}));
}

}  // namespace
}  // namespace mk

namespace mk {
namespace {

// [[name, value], …] as the page sends it (braces alone would make an object of it).
nlohmann::json tag_list(std::vector<std::pair<std::string, nlohmann::json>> pairs) {
  nlohmann::json out = nlohmann::json::array();
  for (auto& [n, v] : pairs) out.push_back(nlohmann::json::array({n, v}));
  return out;
}

// Looks for part of a key, group included, so "GPSLatitude" also finds "GPS:GPSLatitudeRef". A
// false answer therefore means that the reference tag is gone as well.
bool has_tag_like(const nlohmann::json& tags, std::string_view part) {
  for (auto it = tags.begin(); it != tags.end(); ++it)
    if (it.key().find(part) != std::string::npos) return true;
  return false;
}

// The steps build on each other: each call to photo a starts from the tags the one before left
// there.
TEST(WriteTagsReal, PositionsWrittenKeptAndRemovedWithNulls) {
  TempDir dir;
  fs::path a = tiny_jpeg(dir.path() / "a 100%.jpg");
  fs::path b = tiny_jpeg(dir.path() / "b.jpg", "blue");
  test::TestHost host;
  auto call = [&](nlohmann::json items, bool keep) {
    return host.call("write_tags", {{"items", items}, {"keepExisting", keep}, {"sidecars", false}});
  };

  // The star is exiftool's wildcard, so one signed number sets both the coordinate and its
  // reference: 41.5 gives North and -70.25 gives West.
  auto first = call({{{"path", a.string()}, {"tags", tag_list({{"GPSLatitude*", "41.5"}, {"GPSLongitude*", "-70.25"}, {"Credit", "Me"}})}},
                     nlohmann::json::array({b.string(), tag_list({{"Credit", "  "}})})},
                    false);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE((*first)["ok"].get<bool>()) << first->dump();
  EXPECT_EQ((*first)["updated"], 2);  // b had nothing to write and counts as updated
  auto ta = read_tags(a);
  EXPECT_EQ(ta["GPS:GPSLatitudeRef"], "North");
  EXPECT_EQ(ta["GPS:GPSLongitudeRef"], "West");
  EXPECT_FALSE(has_tag_like(read_tags(b), "Credit"));  // a blank value never writes or clears

  // keepExisting: values already present stay, a new one is added.
  auto kept = call({{{"path", a.string()}, {"tags", tag_list({{"GPSLatitude*", "1"}, {"Credit", "Other"}, {"City", "Nairobi"}})}}}, true);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE((*kept)["ok"].get<bool>()) << kept->dump();
  ta = read_tags(a);
  // The credit may be read from IPTC or XMP. A key that isn't there gives null, which is not a
  // string, so the check falls through to the XMP one.
  EXPECT_EQ(ta["IPTC:Credit"].is_string() ? ta["IPTC:Credit"] : ta["XMP-photoshop:Credit"], "Me");
  EXPECT_EQ(ta["IPTC:City"], "Nairobi") << ta.dump();
  EXPECT_EQ(ta["GPS:GPSLatitudeRef"], "North");
  // exiftool prints the position in degrees and minutes rather than as 41.5, so the test looks for
  // the 41. The offered "1" must not have replaced it.
  EXPECT_NE(ta["GPS:GPSLatitude"].dump().find("41"), std::string::npos) << ta.dump();

  // The city is already "Nairobi" and existing values are kept, so nothing is left to write; the
  // file still counts as updated.
  auto nothing = call({{{"path", a.string()}, {"tags", tag_list({{"City", "Mombasa"}})}}}, true);
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_EQ((*nothing)["stdout"], "Nothing new to write.");
  EXPECT_EQ((*nothing)["updated"], 1);

  // Removal: nulls delete the position even though the file holds one and keepExisting is on.
  auto removed = call({{{"path", a.string()}, {"tags", tag_list({{"GPSLatitude*", nullptr}, {"GPSLongitude*", nullptr}})}}}, true);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE((*removed)["ok"].get<bool>()) << removed->dump();
  EXPECT_EQ((*removed)["updated"], 1);
  ta = read_tags(a);
  EXPECT_FALSE(has_tag_like(ta, "GPSLatitude")) << ta.dump();
  EXPECT_FALSE(has_tag_like(ta, "GPSLongitude")) << ta.dump();
  // The removal takes the position and leaves the other tags alone.
  EXPECT_EQ(ta["IPTC:City"], "Nairobi") << ta.dump();
}

TEST(WriteTagsReal, RefusedNamesAndPathsRunNothing) {
  TempDir dir;
  fs::path a = tiny_jpeg(dir.path() / "a.jpg");
  std::string before = test::read_file(a);
  CountingExiftool fake;
  test::TestHost host;
  // To exiftool some of these are options, such as "-o", "csv" and "tagsfromfile". Others act on
  // the file itself: FileName renames it, Directory moves it and FileModifyDate changes its time.
  for (std::string name : {"-o", "all=", "csv", "j", "FileName", "Directory", "tagsfromfile", "System:FileModifyDate"}) {
    // A good tag comes first, so a bad name later in the list must still refuse the whole call.
    // The value is a path in the test folder, where a file made or moved there would show up in
    // the count at the end.
    auto r = host.call("write_tags", {{"items", {{{"path", a.string()}, {"tags", tag_list({{"Credit", "ok"}, {name, (dir.path() / "x").string()}})}}}},
                                      {"keepExisting", true},
                                      {"sidecars", false}});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "Not a tag name: " + name);
  }
  // A relative path is refused before a bad name, whichever item comes first.
  auto both = host.call("write_tags", {{"items", {{{"path", a.string()}, {"tags", tag_list({{"Bad Name", "x"}})}},
                                                  {{"path", "rel.jpg"}, {"tags", tag_list({{"Credit", "x"}})}}}},
                                       {"keepExisting", false},
                                       {"sidecars", false}});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), "Not a full file path: rel.jpg");
  EXPECT_FALSE(fake.started());
  EXPECT_EQ(test::read_file(a), before);
  // One entry, the photo itself: no backup and nothing at "x". The script and its mark live in
  // their own folder and don't disturb the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace mk

namespace mk {
namespace {

// A camera raw stand-in: a small TIFF named .NEF, which exiftool reads and writes as NEF.
fs::path nef_stand_in(const fs::path& p, const std::vector<std::string>& tags) {
  // ffmpeg picks the format from the extension, so the picture is first made as .tif and then
  // renamed.
  fs::path tif = p.string() + ".tif";
  auto r = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=green:s=32x32", "-frames:v", "1",
                        tif.string()},
                       {.time_limit = std::chrono::seconds(30)});
  EXPECT_TRUE(r && r->succeeded()) << tif;
  fs::rename(tif, p);
  std::vector<std::string> args = {"-overwrite_original"};
  args.insert(args.end(), tags.begin(), tags.end());
  args.push_back(p.string());
  auto w = run_exiftool(args);
  EXPECT_TRUE(w && w->ok) << (w ? w->err : w.error());
  return p;
}

// A.NEF has a sidecar already and B.NEF has none, so one call covers both merging into a sidecar
// and making a new one.
TEST(MetadataSidecarsReal, SidecarKeywordsFirstThenTheRawsAndTheRawUntouched) {
  TempDir dir;
  fs::path a = nef_stand_in(dir.path() / "A 5%.NEF", {"-XMP-dc:Subject=a", "-XMP-dc:Subject=b",
                                                     "-XMP-photoshop:Headline=Two lions"});
  fs::path b = nef_stand_in(dir.path() / "B.NEF", {"-XMP-dc:Subject=z"});
  fs::path a_xmp = dir.path() / "A 5%.xmp";
  // exiftool makes an .xmp file from nothing when the name given doesn't exist yet.
  auto made = run_exiftool({"-XMP-dc:Subject=b", "-XMP-dc:Subject=c", a_xmp.string()});
  ASSERT_TRUE(made && made->ok) << (made ? made->err : made.error());
  std::string a_before = test::read_file(a), b_before = test::read_file(b);

  test::TestHost host;
  // C.dng doesn't exist. It is passed over without a failure, so ok stays true and the count is 2.
  auto r = host.call("write_still_sidecars", {{"paths", {a.string(), (dir.path() / "C.dng").string(), b.string()}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE((*r)["ok"].get<bool>()) << r->dump();
  EXPECT_EQ((*r)["updated"], 2);
  auto ta = read_tags(a_xmp);
  // The sidecar's own b and c keep their places and the raw adds just its a; b is in both and is
  // not doubled.
  EXPECT_EQ(ta["XMP-dc:Subject"], (nlohmann::json{"b", "c", "a"})) << ta.dump();
  // The sidecar's title is filled from the raw's headline, as the raw was given no title.
  EXPECT_EQ(ta["XMP-dc:Title"], "Two lions");
  EXPECT_EQ(read_tags(dir.path() / "B.xmp")["XMP-dc:Subject"], nlohmann::json::array({"z"}));
  EXPECT_EQ(test::read_file(a), a_before);
  EXPECT_EQ(test::read_file(b), b_before);
  // The existing sidecar was changed in place without leaving a backup, as with sidecars in the
  // per-file run.
  EXPECT_FALSE(fs::exists(a_xmp.string() + "_original"));
}

}  // namespace
}  // namespace mk
