// Photo records from exiftool's JSON answers: the tag-text rules, shapes exiftool will not
// write, the sidecar overlay, the sort and unreadable answers.
#include <gtest/gtest.h>

#include <fstream>

#include "history/record_index.h"
#include "photos/photo_metadata.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Calls to_json on an ordered object directly, so the dump shows the keys in the order they are
// written and not sorted.
ordered_json as_json(const PhotoRecord& r) {
  ordered_json j;
  to_json(j, r);
  return j;
}

// make, model and serial are empty text when absent, while the time, position and caption are
// null. sidecar is the exception: its key is left out until it has a value, and then it comes
// last.
TEST(PhotosRecords, BareObjectGivesEmptyValuesInKeyOrder) {
  EXPECT_EQ(as_json(photo_record_from_object(json{{"SourceFile", "/media/card/DCIM/IMG_0001.CR3"}})).dump(),
            R"({"path":"/media/card/DCIM/IMG_0001.CR3","fileName":"IMG_0001.CR3","make":"","model":"","serial":"",)"
            R"("captured":null,"tzOffset":null,"lat":null,"lon":null,"keywords":[],"caption":null,"hasBackup":false})");
  PhotoRecord r = photo_record_from_object(json::array({1, 2}));  // not an object: no keys
  EXPECT_EQ(r.path, "");
  EXPECT_EQ(r.fileName, "");
  r.sidecar = "/a/b.xmp";
  EXPECT_EQ(as_json(r).back(), "/a/b.xmp");
  EXPECT_EQ(std::prev(as_json(r).end()).key(), "sidecar");
}

TEST(PhotosRecords, TagTextsAndShapes) {
  // One object mixes the odd shapes. The number 12345 becomes text, null and empty text count as
  // absent, "Z" becomes "+00:00", and a latitude given as text is not parsed. Trimming the caption
  // also removes U+3000, the wide space.
  json o = {{"SourceFile", "D:\\Shoot\\IMG_1.JPG"},
            {"Make", "Canon"},
            {"Model", nullptr},
            {"SerialNumber", 12345},
            {"DateTimeOriginal", ""},
            {"OffsetTimeOriginal", "Z"},
            {"GPSLatitude", "51 30 0 N"},
            {"GPSLongitude", -0.5},
            {"Subject", json::array({"lion", "", nullptr, 7})},
            {"Description", "  A pride at dawn \u3000"}};
  PhotoRecord r = photo_record_from_object(o);
  EXPECT_EQ(r.fileName, "IMG_1.JPG");  // a backslash separates too
  EXPECT_EQ(r.make, "Canon");
  EXPECT_EQ(r.model, "");
  EXPECT_EQ(r.serial, "12345");
  EXPECT_EQ(r.captured, std::nullopt);
  EXPECT_EQ(r.tzOffset, "+00:00");
  EXPECT_EQ(r.lat, std::nullopt);
  // The longitude survives without a latitude here; only the sidecar overlay insists on a pair.
  EXPECT_EQ(r.lon, -0.5);
  // Inside a list, empty and null entries are dropped and numbers become text. A lone empty
  // string, checked further down, is kept as one empty keyword.
  EXPECT_EQ(r.keywords, (std::vector<std::string>{"lion", "7"}));
  EXPECT_EQ(r.caption, "A pride at dawn");

  struct Offset {
    json value;
    std::optional<std::string> want;
  };
  // An offset needs its colon, so "+0200" gives no value, while blanks around a good one are
  // trimmed.
  for (const auto& c : std::vector<Offset>{{"+0200", std::nullopt}, {" -05:30\t", "-05:30"}, {nullptr, std::nullopt}, {"", std::nullopt}})
    EXPECT_EQ(photo_record_from_object(json{{"OffsetTimeOriginal", c.value}}).tzOffset, c.want) << c.value.dump();
  EXPECT_EQ(photo_record_from_object(json{{"Subject", "one"}}).keywords, (std::vector<std::string>{"one"}));
  EXPECT_EQ(photo_record_from_object(json{{"Subject", ""}}).keywords, (std::vector<std::string>{""}));
  // Text that a camera fills in by itself is not a caption. This one is the make with stock words
  // after it; the next is the model without its leading "Canon".
  EXPECT_EQ(photo_record_from_object(json{{"Make", "OLYMPUS"}, {"Description", "OLYMPUS DIGITAL CAMERA"}}).caption, std::nullopt);
  EXPECT_EQ(photo_record_from_object(json{{"Make", "Canon"}, {"Model", "Canon EOS R5"}, {"Description", "EOS R5"}}).caption, std::nullopt);
}

TEST(PhotosRecords, AppleDoubleFilesAreDropped) {
  // Only names that start with both characters, "._", are dropped, even when nothing follows them.
  // "_.CR3" and ".x" stay, in the order they came.
  auto records = photo_records_from_answer({json{{"SourceFile", "/c/._IMG_0001.CR3"}}, json{{"SourceFile", "/c/._"}},
                                            json{{"SourceFile", "/c/_.CR3"}}, json{{"SourceFile", "/c/.x"}}});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].fileName, "_.CR3");
  EXPECT_EQ(records[1].fileName, ".x");
}

TEST(PhotosRecords, HasBackupLooksBesideThePath) {
  test::TempDir dir;
  std::string photo = (dir / "IMG_0001.CR3").string();
  EXPECT_FALSE(photo_record_from_object(json{{"SourceFile", photo}}).hasBackup);
  // The backup's name is the whole path, extension included, with "_original" added, as exiftool
  // names it.
  std::filesystem::create_directory(photo + "_original");  // a folder counts as well
  EXPECT_TRUE(photo_record_from_object(json{{"SourceFile", photo}}).hasBackup);
}

// Equal times are settled by path, which puts "/a" before "/b". Paths compare by byte, so among
// the undated ones "/B" precedes "/z".
TEST(PhotosRecords, SortPutsUndatedFirstThenTimeThenPath) {
  std::vector<PhotoRecord> rs(5);
  rs[0].path = "/b";
  rs[0].captured = "2024:05:01 12:00:00";
  rs[1].path = "/z";
  rs[2].path = "/a";
  rs[2].captured = "2024:05:01 12:00:00";
  rs[3].path = "/y";
  rs[3].captured = "2023:12:31 23:59:59";
  rs[4].path = "/B";
  sort_photo_records(rs);
  std::vector<std::string> order;
  for (const auto& r : rs) order.push_back(r.path);
  EXPECT_EQ(order, (std::vector<std::string>{"/B", "/z", "/y", "/a", "/b"}));
}

TEST(PhotosRecords, SidecarOverlayTakesGpsOnlyAsAPair) {
  // Every record starts with the same values, so whatever differs after the overlay came from its
  // sidecar's answer.
  std::vector<PhotoRecord> rs(4);
  for (int i = 0; i < 4; ++i) {
    rs[i].path = "/s/" + std::to_string(i) + ".CR3";
    rs[i].sidecar = "/s/" + std::to_string(i) + ".xmp";
    rs[i].lat = 10;
    rs[i].lon = 20;
    rs[i].keywords = {"file"};
    rs[i].caption = "from the file";
  }
  // The index does hold an answer for /s/3.xmp, but a record without a sidecar path must not pick
  // it up.
  rs[3].sidecar.reset();
  // In the second answer a null Subject and a camera's stock description count as nothing, so the
  // file's own keywords and caption stay.
  auto index = index_by_source_file({
      json{{"SourceFile", "/s/0.xmp"}, {"GPSLatitude", 1.5}, {"GPSLongitude", 2.5}, {"Subject", "lion"}, {"Description", "At dawn"}},
      json{{"SourceFile", "/s/1.xmp"}, {"GPSLatitude", 1.5}, {"Subject", nullptr}, {"Description", "SONY DSC"}},
      json{{"SourceFile", "\\s\\2.xmp"}, {"GPSLatitude", 1.5}, {"GPSLongitude", "2.5"}, {"Subject", json::array({"a", "b"})}},
      json{{"SourceFile", "/s/3.xmp"}, {"Subject", "never"}},
  });
  overlay_sidecar_answers(rs, index);
  EXPECT_EQ(rs[0].lat, 1.5);
  EXPECT_EQ(rs[0].lon, 2.5);
  EXPECT_EQ(rs[0].keywords, (std::vector<std::string>{"lion"}));
  EXPECT_EQ(rs[0].caption, "At dawn");
  EXPECT_EQ(rs[1].lat, 10);  // latitude alone: the file's position stays whole
  EXPECT_EQ(rs[1].lon, 20);
  EXPECT_EQ(rs[1].keywords, (std::vector<std::string>{"file"}));
  EXPECT_EQ(rs[1].caption, "from the file");
  // The longitude "2.5" is text and not a number, so the pair is incomplete and the file's
  // latitude stays.
  EXPECT_EQ(rs[2].lat, 10);
  EXPECT_EQ(rs[2].keywords, (std::vector<std::string>{"a", "b"}));  // found through "\" as "/"
  EXPECT_EQ(rs[3].keywords, (std::vector<std::string>{"file"}));    // no sidecar of its own
}

TEST(PhotosRecords, UnreadableAnswers) {
  // Blank output is an empty answer and not an error.
  EXPECT_EQ(read_exiftool_array(" \n\t").value().size(), 0u);
  EXPECT_EQ(read_exiftool_array("[{\"SourceFile\":\"/a\"}]\n").value().size(), 1u);
  auto bad = read_exiftool_array("[{\"SourceFile\":\"/a\"},\n oops]");
  ASSERT_FALSE(bad);
  // The second line starts with a space, so the bad text begins at column 2. The position in the
  // message counts from 1.
  EXPECT_NE(bad.error().find("line 2, column 2"), std::string::npos) << bad.error();
  auto object = read_exiftool_array("{\"SourceFile\":\"/a\"}");
  ASSERT_FALSE(object);
  // A single object is refused even though it is valid JSON; it is not treated as a list of one.
  EXPECT_EQ(object.error(), "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace mk
