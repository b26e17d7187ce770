// The writers with the real exiftool on small photos made with ffmpeg: one process per batch
// judged file by file, keywords and captions as given, and backups put back or removed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "metadata/backups.h"
#include "metadata/metadata_batch.h"
#include "metadata/metadata_write.h"
#include "metadata/per_file_runs.h"
#include "metadata/still_files.h"
#include "metadata/still_sidecars.h"
#include "platform/file_reads.h"
#include "platform/process.h"
#include "support/loop_drive.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// An image made by ffmpeg under a plain name (ffmpeg reads "%d" in its output as a frame
// number), then put at `p`.
void ffmpeg_image(const fs::path& p, const std::string& colour) {
  TempDir scratch;
  fs::path plain = scratch.path() / ("image" + p.extension().string());
  auto r = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=" + colour + ":s=32x32",
                        "-frames:v", "1", plain.string()},
                       {.time_limit = std::chrono::seconds(30)});
  EXPECT_TRUE(r && r->succeeded()) << p;
  fs::copy_file(plain, p, fs::copy_options::overwrite_existing);
}

fs::path tiny_jpeg(const fs::path& p, const char* colour = "red") {
  ffmpeg_image(p, colour);
  return p;
}

// exiftool's own reading of a file's tags, as one JSON object.
nlohmann::json read_tags(const fs::path& p) {
  auto r = run_exiftool({"-j", "-G1", "-a", "-struct", p.string()});
  EXPECT_TRUE(r) << r.error();
  auto j = nlohmann::json::parse(r->out, nullptr, false);
  EXPECT_TRUE(j.is_array() && j.size() == 1) << r->out << r->err;
  return j.is_array() && !j.empty() ? j[0] : nlohmann::json::object();
}

// A resource folder whose exiftool only leaves a mark that it was started.
struct CountingExiftool {
  TempDir res;
  fs::path mark = res.path() / "started";
  CountingExiftool() {
    fs::create_directories(res.path() / "exiftool");
    test::write_file(res.path() / "exiftool" / "exiftool", "#!/bin/sh\necho x >> '" + mark.string() + "'\n");
    ::chmod((res.path() / "exiftool" / "exiftool").c_str(), 0755);
    setenv("MAVIKORD_RESOURCE_DIR", res.str().c_str(), 1);
  }
  ~CountingExiftool() { unsetenv("MAVIKORD_RESOURCE_DIR"); }
  bool started() const { return fs::exists(mark); }
};

bool has_marker_line(const std::string& text) { return text.find("@@mavikord-section@@") != std::string::npos; }

TEST(PerFileRunReal, OneFailureLeavesTheOthersWritten) {
  TempDir dir;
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
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->updated, 2u);
  ASSERT_EQ(r->failed.size(), 2u) << r->out << "\n---\n" << r->err;
  EXPECT_EQ(r->failed[0].path, missing.string());
  EXPECT_EQ(r->failed[0].message, "Error: File not found");
  EXPECT_EQ(r->failed[1].path, folder.string());
  EXPECT_FALSE(r->failed[1].message.empty());
  EXPECT_FALSE(has_marker_line(r->out)) << r->out;
  EXPECT_FALSE(has_marker_line(r->err)) << r->err;
  EXPECT_EQ(read_tags(a)["XMP-dc:Subject"], nlohmann::json::array({"one"}));
  EXPECT_EQ(read_tags(b)["XMP-dc:Subject"], nlohmann::json::array({"four"}));
  EXPECT_TRUE(fs::exists(a.string() + "_original"));  // photos keep their backup
}

TEST(PerFileRunReal, SidecarsKeepNoBackupAndAnEmptyBatchStartsNothing) {
  TempDir dir;
  fs::path xmp = dir.path() / "A.XMP";
  auto made = run_exiftool({"-o", exiftool_path_arg(xmp.string()), "-XMP-dc:Subject=seed", tiny_jpeg(dir.path() / "src.jpg").string()});
  ASSERT_TRUE(made && made->ok) << (made ? made->err : made.error());
  auto r = run_exiftool_per_file({{xmp.string(), {"-XMP-dc:Subject+=more"}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->ok) << r->err;
  EXPECT_FALSE(fs::exists(xmp.string() + "_original"));
  EXPECT_EQ(read_tags(xmp)["XMP-dc:Subject"], (nlohmann::json{"seed", "more"}));

  CountingExiftool fake;
  auto none = run_exiftool_per_file({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->ok);
  auto nothing = write_metadata((dir.path() / "absent.jpg").string(), {"\n"}, {}, std::string(" "));
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->out, "Nothing to write");
  EXPECT_EQ(nothing->updated, 1u);
  EXPECT_FALSE(fake.started());
}

TEST(MetadataWriteReal, ValuesLandLiterallyAndRemovalsComeFirst) {
  TempDir dir;
  fs::path jpg = tiny_jpeg(dir.path() / "Løve = 1.jpg");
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
  EXPECT_EQ(subjects, (std::vector<std::string>{"#1 pick", "-o", "-overwrite_original", "Keep", "Lion", "Lion", "Sunset sky"}));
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
  fs::path b = tiny_jpeg(sub / "b.JPG", "green");
  std::string a0 = test::read_file(a), b0 = test::read_file(b);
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
  ASSERT_NE(test::read_file(a), a0);

  auto restored = restore_originals({dir.str()});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_TRUE(restored->ok) << restored->err;
  EXPECT_EQ(restored->updated, 2u) << restored->out;
  EXPECT_EQ(test::read_file(a), a0);
  EXPECT_EQ(test::read_file(b), b0);
  EXPECT_EQ(test::read_file(mov_backup), "not a photo");
  EXPECT_EQ(test::read_file(mov), "the clip as it is now");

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
  EXPECT_FALSE(fake.started());
  // An empty folder list is no error: exiftool runs with no folder.
  auto empty = host.call("restore_originals", {{"folders", nlohmann::json::array()}});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(fake.started());
  auto keys = nlohmann::json::array();
  for (auto& [k, v] : empty->items()) keys.push_back(k);
  EXPECT_EQ(keys.size(), 5u);
}

}  // namespace
}  // namespace mk

namespace mk {
namespace {

TEST(MetadataBatchReal, OneProcessWritesEveryGoodFile) {
  TempDir dir;
  fs::path a = tiny_jpeg(dir.path() / "a.jpg");
  fs::path b = tiny_jpeg(dir.path() / "b.jpg", "blue");
  test::TestHost host;
  nlohmann::json items = nlohmann::json::array();
  items.push_back({{"path", a.string()}, {"keywords", {"Lion"}}, {"remove", {"Dusk"}}, {"caption", ""}, {"rating", 7},
                   {"headline", "Two lions "}, {"peopleAdd", {"Ranger", "Guide"}}, {"peopleRemove", {"Ranger", "Tracker"}}});
  items.push_back(nlohmann::json::array({(dir.path() / "gone.jpg").string(), {"x"}, nlohmann::json::array(), nullptr}));
  items.push_back({{"path", b.string()}, {"keywords", nlohmann::json::array()}, {"remove", nlohmann::json::array()}, {"rating", 3}});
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
  std::string before = test::read_file(c);
  auto refused = host.call("write_metadata_batch",
                           {{"items", {{{"path", c.string()}, {"keywords", {"k"}}, {"remove", nlohmann::json::array()}},
                                       {{"path", "rel.jpg"}, {"keywords", {"k"}}, {"remove", nlohmann::json::array()}}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not a full file path: rel.jpg");
  EXPECT_EQ(test::read_file(c), before);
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
  for (const auto& p : {cr2, nef, jpg}) test::write_file(p, "x");
  fs::create_directories(dir.path() / "folder.nef");
  auto pairs = sidecar_pairs({nef.string(), (dir.path() / "gone.cr2").string(), jpg.string(),
                              (dir.path() / "folder.nef").string(), cr2.string(), nef.string()});
  std::string xmp = (dir.path() / "A.xmp").string();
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

bool has_tag_like(const nlohmann::json& tags, std::string_view part) {
  for (auto it = tags.begin(); it != tags.end(); ++it)
    if (it.key().find(part) != std::string::npos) return true;
  return false;
}

TEST(WriteTagsReal, PositionsWrittenKeptAndRemovedWithNulls) {
  TempDir dir;
  fs::path a = tiny_jpeg(dir.path() / "a 100%.jpg");
  fs::path b = tiny_jpeg(dir.path() / "b.jpg", "blue");
  test::TestHost host;
  auto call = [&](nlohmann::json items, bool keep) {
    return host.call("write_tags", {{"items", items}, {"keepExisting", keep}, {"sidecars", false}});
  };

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
  EXPECT_EQ(ta["IPTC:Credit"].is_string() ? ta["IPTC:Credit"] : ta["XMP-photoshop:Credit"], "Me");
  EXPECT_EQ(ta["IPTC:City"], "Nairobi") << ta.dump();
  EXPECT_EQ(ta["GPS:GPSLatitudeRef"], "North");
  EXPECT_NE(ta["GPS:GPSLatitude"].dump().find("41"), std::string::npos) << ta.dump();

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
  EXPECT_EQ(ta["IPTC:City"], "Nairobi") << ta.dump();
}

TEST(WriteTagsReal, RefusedNamesAndPathsRunNothing) {
  TempDir dir;
  fs::path a = tiny_jpeg(dir.path() / "a.jpg");
  std::string before = test::read_file(a);
  CountingExiftool fake;
  test::TestHost host;
  for (std::string name : {"-o", "all=", "csv", "j", "FileName", "Directory", "tagsfromfile", "System:FileModifyDate"}) {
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
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace mk

namespace mk {
namespace {

// A camera raw stand-in: a small TIFF named .NEF, which exiftool reads and writes as NEF.
fs::path nef_stand_in(const fs::path& p, const std::vector<std::string>& tags) {
  fs::path tif = p.string() + ".tif";
  ffmpeg_image(tif, "green");
  fs::rename(tif, p);
  std::vector<std::string> args = {"-overwrite_original"};
  args.insert(args.end(), tags.begin(), tags.end());
  args.push_back(p.string());
  auto w = run_exiftool(args);
  EXPECT_TRUE(w && w->ok) << (w ? w->err : w.error());
  return p;
}

TEST(MetadataSidecarsReal, SidecarKeywordsFirstThenTheRawsAndTheRawUntouched) {
  TempDir dir;
  fs::path a = nef_stand_in(dir.path() / "A 5%.NEF", {"-XMP-dc:Subject=a", "-XMP-dc:Subject=b",
                                                     "-XMP-photoshop:Headline=Two lions"});
  fs::path b = nef_stand_in(dir.path() / "B %f.NEF", {"-XMP-dc:Subject=z", "-XMP-photoshop:Headline=One zebra"});
  fs::path a_xmp = dir.path() / "A 5%.xmp";
  auto made = run_exiftool({"-XMP-dc:Subject=b", "-XMP-dc:Subject=c", a_xmp.string()});
  ASSERT_TRUE(made && made->ok) << (made ? made->err : made.error());
  std::string a_before = test::read_file(a), b_before = test::read_file(b);

  test::TestHost host;
  auto r = host.call("write_still_sidecars", {{"paths", {a.string(), (dir.path() / "C.dng").string(), b.string()}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE((*r)["ok"].get<bool>()) << r->dump();
  EXPECT_EQ((*r)["updated"], 2);
  auto ta = read_tags(a_xmp);
  EXPECT_EQ(ta["XMP-dc:Subject"], (nlohmann::json{"b", "c", "a"})) << ta.dump();
  EXPECT_EQ(ta["XMP-dc:Title"], "Two lions");
  auto tb = read_tags(dir.path() / "B %f.xmp");
  EXPECT_EQ(tb["XMP-dc:Subject"], nlohmann::json::array({"z"}));
  EXPECT_EQ(tb["XMP-dc:Title"], "One zebra");  // copied from the raw itself, its "%f" and all
  EXPECT_EQ(test::read_file(a), a_before);
  EXPECT_EQ(test::read_file(b), b_before);
  EXPECT_FALSE(fs::exists(a_xmp.string() + "_original"));
}

}  // namespace
}  // namespace mk

namespace mk {
namespace {

// A resource folder whose exiftool counts its starts, then runs the real one.
struct CountedExiftool {
  TempDir res;
  fs::path mark = res.path() / "starts";
  CountedExiftool() {
    auto real = find_program("exiftool");
    EXPECT_TRUE(real);
    fs::create_directories(res.path() / "exiftool");
    test::write_file(res.path() / "exiftool" / "exiftool",
                     "#!/bin/sh\necho x >> '" + mark.string() + "'\nexec '" + (real ? real->string() : "") + "' \"$@\"\n");
    ::chmod((res.path() / "exiftool" / "exiftool").c_str(), 0755);
    setenv("MAVIKORD_RESOURCE_DIR", res.str().c_str(), 1);
  }
  ~CountedExiftool() { unsetenv("MAVIKORD_RESOURCE_DIR"); }
  size_t starts() const {
    std::string t = fs::exists(mark) ? test::read_file(mark) : "";
    return static_cast<size_t>(std::ranges::count(t, '\n'));
  }
};

// Every file under `root`, relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  std::ranges::sort(out);
  return out;
}

bool well_formed_xml(const fs::path& p) {
  auto r = run_process({"xmllint", "--noout", p.string()}, {.time_limit = std::chrono::seconds(30)});
  return r && r->succeeded();
}

// A name exiftool could read as a pattern, a glob or a tag assignment, in each place a path
// goes: as a file argument, after -tagsfromfile, after -o, and as the folder of a -W pattern.
TEST(ExiftoolPathsReal, EveryOptionNamesExactlyThatFile) {
  TempDir dir;
  fs::path thumb = tiny_jpeg(dir.path() / "thumb.jpg", "blue");
  for (std::string name : {"a%db", "a%%b", "%%d%-2.1uf", "a%:1D", "a*b?", "100%", "b l=ü%e"}) {
    SCOPED_TRACE(name);
    fs::path folder = dir.path() / ("in " + name);
    fs::create_directories(folder);
    fs::path photo = tiny_jpeg(folder / (name + ".jpg"));
    auto seeded = run_exiftool({"-overwrite_original", "-ThumbnailImage<=" + thumb.string(), "-XMP-dc:Subject=" + name,
                                photo.string()});
    ASSERT_TRUE(seeded && seeded->ok) << (seeded ? seeded->err : seeded.error());
    auto before = tree(dir.path());

    // File argument: as given.
    auto read = run_exiftool({"-j", "-XMP-dc:Subject", photo.string()});
    ASSERT_TRUE(read);
    auto j = nlohmann::json::parse(read->out);
    EXPECT_EQ(j[0]["SourceFile"], photo.string());
    EXPECT_EQ(j[0]["Subject"], name);

    // -tagsfromfile: the keyword comes from this photo and no other.
    fs::path copy = dir.path() / "copy.xmp";
    fs::remove(copy);
    auto from = run_exiftool({"-o", copy.string(), "-tagsfromfile", exiftool_path_arg(photo.string()), "-xmp:all", thumb.string()});
    ASSERT_TRUE(from);
    EXPECT_EQ(read_tags(copy)["XMP-dc:Subject"], nlohmann::json::array({name})) << from->err;
    fs::remove(copy);

    // -o: the new file lies at exactly that path.
    fs::path out = folder / (name + ".xmp");
    EXPECT_EQ(exiftool_output_path_refusal(out.string()), std::nullopt);
    auto made = run_exiftool({"-o", exiftool_path_arg(out.string()), "-tagsfromfile", "@", "-xmp:all", photo.string()});
    ASSERT_TRUE(made);
    EXPECT_EQ(read_tags(out)["XMP-dc:Subject"], nlohmann::json::array({name})) << made->out << made->err;

    // -W: the thumbnail lands in that folder under the photo's name.
    fs::path shelf = folder / ("w " + name);
    auto w = run_exiftool({"-b", "-W", exiftool_path_arg(shelf.string()) + "/%f.%t%-c.%s", "-ThumbnailImage", photo.string()});
    ASSERT_TRUE(w);
    EXPECT_EQ(test::read_file(shelf / (name + ".ThumbnailImage.jpg")), test::read_file(thumb)) << w->out << w->err;

    // Nothing anywhere else.
    auto after = before;
    for (const auto& p : {out, shelf, shelf / (name + ".ThumbnailImage.jpg")}) after.push_back(fs::relative(p, dir.path()).string());
    std::ranges::sort(after);
    EXPECT_EQ(tree(dir.path()), after);
  }
}

// The worked example with the paths made hard: one raw without a sidecar, one whose sidecar
// has no capture time, one whose sidecar has it, and a JPEG; then keywords into the sidecars.
TEST(SidecarPrepReal, SidecarModeRoadLeavesTheRawsUntouched) {
  TempDir dir;
  fs::path shoot = dir.path() / "Shoot 5%d=ü";
  fs::create_directories(shoot);
  const std::string taken = "2024:05:06 07:08:09";
  auto raw = [&](const char* name) {
    return nef_stand_in(shoot / name, {"-EXIF:DateTimeOriginal=" + taken, "-XMP-dc:Subject=from raw"});
  };
  fs::path a1 = raw("A001 %f.NEF"), a2 = raw("A002.NEF"), a3 = raw("A003.NEF");
  fs::path jpg = tiny_jpeg(shoot / "A004.JPG");
  fs::path x2 = shoot / "A002.xmp", x3 = shoot / "A003.xmp";
  auto seed2 = run_exiftool({"-o", exiftool_path_arg(x2.string()), "-XMP-dc:Subject=kept", jpg.string()});
  auto seed3 = run_exiftool({"-o", exiftool_path_arg(x3.string()), "-XMP-exif:DateTimeOriginal=2001:01:01 00:00:00", jpg.string()});
  ASSERT_TRUE(seed2 && seed2->ok && seed3 && seed3->ok);
  std::map<fs::path, std::string> raws_before;
  for (const auto& p : {a1, a2, a3, jpg}) raws_before[p] = test::read_file(p);
  std::string x3_before = test::read_file(x3);

  CountedExiftool counted;
  test::TestHost host;
  std::vector<std::string> paths = {a1.string(), a2.string(), a3.string(), jpg.string(), a1.string()};
  auto r = host.call("ensure_still_sidecars", {{"paths", paths}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(counted.starts(), 2u);  // the read of A002 and A003, then one run making and filling
  EXPECT_EQ((*r)["sidecars"], (nlohmann::json{{a1.string(), (shoot / "A001 %f.xmp").string()},
                                               {a2.string(), x2.string()}, {a3.string(), x3.string()}}));
  EXPECT_EQ((*r)["prepared"], 2);  // A001 twice: the second finds its sidecar made and fails
  ASSERT_EQ((*r)["failed"].size(), 1u) << r->dump();
  EXPECT_EQ((*r)["failed"][0]["path"], a1.string());
  EXPECT_TRUE((*r)["failed"][0]["message"].get<std::string>().find("already exists") != std::string::npos) << r->dump();

  fs::path x1 = shoot / "A001 %f.xmp";
  auto t1 = read_tags(x1), t2 = read_tags(x2);
  EXPECT_EQ(t1["XMP-exif:DateTimeOriginal"], taken);
  EXPECT_EQ(t1["XMP-dc:Subject"], nlohmann::json::array({"from raw"}));
  EXPECT_EQ(t2["XMP-exif:DateTimeOriginal"], taken);
  EXPECT_EQ(t2["XMP-dc:Subject"], nlohmann::json::array({"kept"}));
  EXPECT_EQ(test::read_file(x3), x3_before);

  // Every sidecar dated now: one read, nothing made.
  size_t starts = counted.starts();
  auto again = host.call("ensure_still_sidecars", {{"paths", {a1.string(), a2.string(), a3.string()}}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(counted.starts(), starts + 1);
  EXPECT_EQ((*again)["prepared"], 0);
  EXPECT_EQ((*again)["sidecars"].size(), 3u);

  nlohmann::json items = nlohmann::json::array();
  for (const auto& x : {x1, x2, x3})
    items.push_back({{"path", x.string()}, {"keywords", {"Lion"}}, {"remove", nlohmann::json::array()}});
  starts = counted.starts();
  auto w = host.call("write_metadata_batch", {{"items", items}});
  ASSERT_TRUE(w) << w.error();
  EXPECT_TRUE((*w)["ok"].get<bool>()) << w->dump();
  EXPECT_EQ(counted.starts(), starts + 1);
  for (const auto& x : {x1, x2, x3}) {
    SCOPED_TRACE(x.string());
    auto t = read_tags(x);
    EXPECT_TRUE(t.contains("XMP-exif:DateTimeOriginal"));
    auto subject = t["XMP-dc:Subject"];
    EXPECT_TRUE(subject.is_array() && subject.back() == "Lion") << subject;
    EXPECT_FALSE(fs::exists(x.string() + "_original"));
    EXPECT_TRUE(well_formed_xml(x));
  }
  for (const auto& [p, bytes] : raws_before) EXPECT_EQ(test::read_file(p), bytes) << p;
}

// Creations exiftool would carry out somewhere else are refused, and each failure names its
// item: a folder named like the sidecar, a copy-number code in the sidecar's name, a raw on a
// read-only drive; the good raw still gets its sidecar.
TEST(SidecarPrepReal, ItemsThatCantBeDoneAreNamedAndNothingLandsElsewhere) {
  TempDir dir;
  fs::path good = nef_stand_in(dir.path() / "good.NEF", {"-EXIF:DateTimeOriginal=2024:01:01 10:00:00"});
  fs::path boxed = nef_stand_in(dir.path() / "boxed.NEF", {"-Make=Nikon"});
  fs::create_directories(dir.path() / "boxed.xmp");
  test::write_file(dir.path() / "boxed.xmp" / "note.txt", "x");
  fs::path coded = nef_stand_in(dir.path() / "take%c.NEF", {"-Make=Nikon"});
  test::LoopDrive drive("ext4", "ROCARD", 16);
  std::string on_ro;
  if (drive.skip_reason().empty()) {
    on_ro = drive.at("locked.NEF");
    fs::copy_file(good, on_ro);
    ASSERT_TRUE(test::run_tool({"mount", "-o", "remount,ro", drive.mount()}));
  }
  auto before = tree(dir.path());

  std::vector<std::string> paths = {boxed.string(), coded.string(), good.string()};
  if (!on_ro.empty()) paths.insert(paths.begin() + 1, on_ro);
  auto r = ensure_still_sidecars(paths);
  ASSERT_TRUE(r) << r.error();
  nlohmann::ordered_json j = *r;
  EXPECT_EQ(r->prepared, 1u) << j.dump();
  ASSERT_EQ(r->failed.size(), on_ro.empty() ? 2u : 3u) << j.dump();
  size_t k = 0;
  EXPECT_EQ(r->failed[k].path, boxed.string());
  EXPECT_EQ(r->failed[k++].message, "There's a folder where the sidecar would go: " + (dir.path() / "boxed.xmp").string());
  if (!on_ro.empty()) {
    EXPECT_EQ(r->failed[k].path, on_ro);
    EXPECT_FALSE(r->failed[k].message.empty());
    // What happened and what to do, then exiftool's own words.
    EXPECT_TRUE(r->failed[k].message.starts_with("Read-only: the card or drive can't be written to")) << r->failed[k].message;
    EXPECT_TRUE(r->failed[k].message.ends_with("ExifTool said: Error creating file: " + drive.at("locked.xmp")))
        << r->failed[k].message;
    EXPECT_FALSE(r->failed[k++].message.ends_with(" - " + on_ro)) << r->failed[k - 1].message;
  }
  EXPECT_EQ(r->failed[k].path, coded.string());
  EXPECT_NE(r->failed[k].message.find("as a copy number"), std::string::npos);
  EXPECT_EQ(r->sidecars.size(), paths.size());

  auto after = before;
  after.push_back("good.xmp");
  std::ranges::sort(after);
  EXPECT_EQ(tree(dir.path()), after);
  EXPECT_EQ(read_tags(dir.path() / "good.xmp")["XMP-exif:DateTimeOriginal"], "2024:01:01 10:00:00");
  EXPECT_TRUE(well_formed_xml(dir.path() / "good.xmp"));
  if (!drive.skip_reason().empty()) GTEST_SKIP() << "the read-only drive: " << drive.skip_reason();
}

// A DNG with no XMP and no capture time still gets its sidecar, and the stars given to it land
// there: without something to write, exiftool refuses to make the file at all.
TEST(SidecarPrepReal, ARawWithNothingToCopyStillGetsItsSidecarAndItsStars) {
  TempDir dir;
  fs::path bare = nef_stand_in(dir.path() / "IMG_7.DNG", {"-Make=Scanner"});
  ASSERT_TRUE(read_tags(bare)["XMP-exif:DateTimeOriginal"].is_null());
  const std::string raw_before = test::read_file(bare);
  auto r = ensure_still_sidecars({bare.string()});
  ASSERT_TRUE(r) << r.error();
  nlohmann::ordered_json j = *r;
  EXPECT_EQ(r->prepared, 1u) << j.dump();
  EXPECT_TRUE(r->failed.empty()) << j.dump();
  fs::path side = dir.path() / "IMG_7.xmp";
  ASSERT_TRUE(fs::is_regular_file(side)) << j.dump();
  EXPECT_TRUE(well_formed_xml(side));

  test::TestHost host;
  auto w = host.call("write_metadata_batch", {{"items", {{{"path", side.string()}, {"keywords", {"Dune"}},
                                                          {"remove", nlohmann::json::array()}, {"rating", 4}}}}});
  ASSERT_TRUE(w) << w.error();
  EXPECT_TRUE((*w)["failed"].empty()) << w->dump();
  auto t = read_tags(side);
  EXPECT_EQ(t["XMP-xmp:Rating"], 4);
  EXPECT_EQ(t["XMP-dc:Subject"], nlohmann::json::array({"Dune"}));
  EXPECT_EQ(test::read_file(bare), raw_before);
}

// One batch with a missing photo, one on a read-only drive, a folder named like a photo with a
// photo inside, and good photos: each failure is named with exiftool's reason (or ours for the
// folder), the good ones are written, the photo in the folder is left alone.
TEST(MetadataBatchReal, FailuresNamedPerFileOnAReadOnlyDriveToo) {
  test::LoopDrive drive("ext4", "ROPHOTOS", 16);
  NEED_DRIVE(drive);
  TempDir dir;
  fs::path a = tiny_jpeg(dir.path() / "a.jpg"), b = tiny_jpeg(dir.path() / "b.jpg", "blue");
  fs::path locked = tiny_jpeg(drive.at("locked.jpg"));
  ASSERT_TRUE(test::run_tool({"mount", "-o", "remount,ro", drive.mount()}));
  fs::path folder = dir.path() / "c.jpg";
  fs::create_directories(folder);
  fs::path inner = tiny_jpeg(folder / "inner.jpg");
  std::string inner_before = test::read_file(inner), locked_before = test::read_file(locked);

  test::TestHost host;
  nlohmann::json items = nlohmann::json::array();
  for (const auto& p : {a, dir.path() / "gone.jpg", locked, folder, b})
    items.push_back({{"path", p.string()}, {"keywords", {"Lion"}}, {"remove", nlohmann::json::array()}});
  auto r = host.call("write_metadata_batch", {{"items", items}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE((*r)["ok"].get<bool>());
  EXPECT_EQ((*r)["updated"], 2);
  ASSERT_EQ((*r)["failed"].size(), 3u) << r->dump();
  EXPECT_EQ((*r)["failed"][0], (nlohmann::json{{"path", (dir.path() / "gone.jpg").string()}, {"message", "Error: File not found"}}));
  EXPECT_EQ((*r)["failed"][1]["path"], locked.string());
  std::string why = (*r)["failed"][1]["message"];
  EXPECT_TRUE(why.starts_with("Read-only: the card or drive can't be written to")) << why;
  EXPECT_TRUE(why.ends_with("ExifTool said: Error creating file: " + locked.string() + "_exiftool_tmp")) << why;
  EXPECT_FALSE(why.ends_with(" - " + locked.string())) << why;
  EXPECT_EQ((*r)["failed"][2], (nlohmann::json{{"path", folder.string()}, {"message", kFolderNotFile}}));
  for (const char* stream : {"stdout", "stderr"})
    EXPECT_EQ((*r)[stream].get<std::string>().find("@@mavikord-section@@"), std::string::npos) << (*r)[stream];
  EXPECT_EQ(read_tags(a)["XMP-dc:Subject"], nlohmann::json::array({"Lion"}));
  EXPECT_EQ(read_tags(b)["XMP-dc:Subject"], nlohmann::json::array({"Lion"}));
  EXPECT_EQ(test::read_file(inner), inner_before);
  EXPECT_EQ(test::read_file(locked), locked_before);
  EXPECT_FALSE(fs::exists(folder / "inner.jpg_original"));
}

// A photo the user made read-only (chmod a-w) in a folder they may write in is never written
// by the batch or the tag writer: exiftool, run by a normal user, would write a new file and
// rename it over the old one and leave an _original. It fails with the write check's sentence.
// Root may write anything, so the program runs as "nobody" when the test is root.
TEST(MetadataBatchReal, AReadOnlyPhotoInAWritableFolderIsNeverWritten) {
  std::vector<std::string> as_user;
  if (::geteuid() == 0) {
    if (!test::run_tool({"sh", "-c", "command -v setpriv"})) GTEST_SKIP() << "setpriv is not installed";
    as_user = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  TempDir dir;
  test::TempHome home;
  for (const fs::path& p : {dir.path(), home.path()}) fs::permissions(p, fs::perms::all);
  // A runtime folder of that user's own: the runner's (root's, 0700, in every desktop session)
  // is shut to it, and the program refuses a socket folder it can't make.
  TempDir runtime;
  if (!as_user.empty()) {
    ASSERT_EQ(::chown(runtime.str().c_str(), 65534, 65534), 0);
  }
  fs::path locked = tiny_jpeg(dir.path() / "locked.jpg"), open = tiny_jpeg(dir.path() / "open.jpg", "blue");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(open, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                            fs::perms::others_read | fs::perms::others_write);
  const std::string before = test::read_file(locked);
  const std::string sentence = "Permission denied: the file is read-only (Files \u203A Properties \u203A Permissions)";

  auto call = [&](const std::string& command, const nlohmann::json& args) -> nlohmann::json {
    std::vector<std::string> argv = as_user;
    for (const char* a : {MAVIKORD_PROGRAM, "--call"}) argv.push_back(a);
    argv.push_back(command);
    argv.push_back(args.dump());
    const std::string h = home.path().string();
    auto r = run_process(argv, {.time_limit = std::chrono::seconds(120),
                                .extra_env = {{"HOME", h}, {"XDG_DATA_HOME", h + "/.local/share"},
                                              {"XDG_CACHE_HOME", h + "/.cache"}, {"XDG_CONFIG_HOME", h + "/.config"},
                                              {"XDG_RUNTIME_DIR", runtime.str()}}});
    EXPECT_TRUE(r && r->succeeded()) << command << ": " << (r ? r->err : r.error());
    return r && r->succeeded() ? nlohmann::json::parse(r->out, nullptr, false) : nlohmann::json();
  };
  nlohmann::json checked = call("write_check", {{"files", {locked.string(), open.string()}}});
  EXPECT_EQ(checked, nlohmann::json::array({{{"path", locked.string()}, {"message", sentence}}}));

  auto item = [](const fs::path& p) { return nlohmann::json{{"path", p.string()}, {"keywords", {"Lion"}}, {"remove", nlohmann::json::array()}}; };
  nlohmann::json batch = call("write_metadata_batch", {{"items", {item(locked), item(open)}}});
  EXPECT_EQ(batch["failed"], nlohmann::json::array({{{"path", locked.string()}, {"message", sentence}}})) << batch.dump();
  EXPECT_EQ(batch["updated"], 1) << batch.dump();
  EXPECT_EQ(read_tags(open)["XMP-dc:Subject"], nlohmann::json::array({"Lion"}));  // the user could write there

  nlohmann::json tags = call("write_tags", {{"items", {{{"path", locked.string()}, {"tags", nlohmann::json::array({nlohmann::json::array({"XMP-dc:Title", "Dusk"})})}}}},
                                            {"keepExisting", false}, {"sidecars", false}});
  EXPECT_EQ(tags["failed"], nlohmann::json::array({{{"path", locked.string()}, {"message", sentence}}})) << tags.dump();
  EXPECT_EQ(tags["ok"], false);

  EXPECT_EQ(test::read_file(locked), before);
  EXPECT_FALSE(fs::exists(dir.path() / "locked.jpg_original"));
  EXPECT_EQ(fs::status(locked).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  // A writable photo in a folder this user may not write in: exiftool's "Error creating file"
  // is said as the folder refusing, with what to do.
  if (as_user.empty()) return;
  TempDir shut;
  fs::path inside = tiny_jpeg(shut.path() / "inside.jpg");
  fs::permissions(shut.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(inside, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
  nlohmann::json denied = call("write_metadata_batch", {{"items", {item(inside)}}});
  ASSERT_EQ(denied["failed"].size(), 1u) << denied.dump();
  EXPECT_EQ(denied["failed"][0]["message"],
            "Permission denied: this computer isn't letting Mavikord write in this folder, so nothing was written: make "
            "the folder writable (Files \u203A Properties \u203A Permissions) or copy the files to one you can write to. "
            "ExifTool said: Error creating file: " + inside.string() + "_exiftool_tmp");
}

// A raw that goes between the scan and the sidecar run: exiftool's own reason is kept, after
// what happened and what to do, instead of "ExifTool didn't update this file.".
TEST(SidecarPrepReal, ARawGoneBeforeTheRunKeepsExiftoolsReason) {
  TempDir dir, res;
  fs::path raw = nef_stand_in(dir.path() / "IMG_1.NEF", {"-EXIF:DateTimeOriginal=2024:01:01 10:00:00"});
  // An exiftool that takes the raw away just before it starts.
  fs::create_directories(res.path() / "exiftool");
  test::write_file(res.path() / "exiftool" / "exiftool", "#!/bin/sh\nrm -f '" + raw.string() + "'\nexec exiftool \"$@\"\n");
  ::chmod((res.path() / "exiftool" / "exiftool").c_str(), 0755);
  setenv("MAVIKORD_RESOURCE_DIR", res.str().c_str(), 1);
  test::TestHost host;
  auto r = host.call("ensure_still_sidecars", {{"paths", {raw.string()}}});
  unsetenv("MAVIKORD_RESOURCE_DIR");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["failed"],
            nlohmann::json::array({{{"path", raw.string()},
                                    {"message", "The raw file isn't there any more (moved, renamed or deleted since the "
                                                "folder was read), so its sidecar wasn't written: scan the folder again. "
                                                "ExifTool said: File '" + raw.string() +
                                                    "' does not exist for -tagsFromFile option"}}}))
      << r->dump();
  EXPECT_FALSE(fs::exists(dir.path() / "IMG_1.xmp"));
}

}  // namespace
}  // namespace mk
