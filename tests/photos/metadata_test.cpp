// Photo records from real files tagged by exiftool, and the XMP sidecar overlay.
#include <gtest/gtest.h>

#include "support/photo_fixtures.h"
#include "photos/photo_metadata.h"

namespace mk {
namespace {
namespace fs = std::filesystem;

const PhotoRecord* find(const std::vector<PhotoRecord>& rs, const std::string& path) {
  for (const auto& r : rs)
    if (r.path == path) return &r;
  return nullptr;
}

TEST(PhotosMetadata, RecordsFromRealFiles) {
  test::TempDir dir;
  std::string a = (dir / "a.jpg").string(), b = (dir / "b.jpg").string(), c = (dir / "c.jpg").string();
  std::string n = (dir / "n.jpg").string(), raw = (dir / "IMG_0001.dng").string();
  for (const auto& p : {a, b, c, n}) ASSERT_TRUE(test::make_jpeg(p));
  ASSERT_TRUE(test::make_dng(raw));
  ASSERT_TRUE(test::tag_file(a, {"-Make=Canon", "-Model=EOS R5", "-SerialNumber=1234", "-DateTimeOriginal=2024:05:01 12:00:05",
                                 "-OffsetTimeOriginal=+02:00", "-GPSLatitude=1.5", "-XMP-dc:Subject=lion", "-XMP-dc:Subject=dawn",
                                 "-XMP-dc:Description=A pride at first light"}));
  ASSERT_TRUE(test::tag_file(b, {"-Make=OLYMPUS", "-SerialNumber=01234", "-DateTimeOriginal=2024:05:01 12:00:01",
                                 "-XMP-dc:Subject=lion", "-XMP-dc:Description=OLYMPUS DIGITAL CAMERA"}));
  ASSERT_TRUE(test::tag_file(raw, {"-DateTimeOriginal=2024:05:01 12:00:01", "-OffsetTimeOriginal=Z"}));
  // Written without -overwrite_original, so exiftool keeps c.jpg_original beside it.
  ASSERT_TRUE(test::run_tool({"exiftool", "-q", "-Make=Nikon", c}));
  ASSERT_TRUE(fs::exists(c + "_original"));

  test::LoggingExiftool tool;
  auto r = read_photo_metadata({raw, a, b, c, n, (dir / "gone.jpg").string()}, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(tool.runs(), 1);
  ASSERT_EQ(r->size(), 5u);  // nothing for the missing file
  std::vector<std::string> order;
  for (const auto& x : *r) order.push_back(x.path);
  EXPECT_EQ(order, (std::vector<std::string>{c, n, raw, b, a}));  // undated, then by time, then path

  const PhotoRecord& ra = *find(*r, a);
  EXPECT_EQ(ra.fileName, "a.jpg");
  EXPECT_EQ(ra.make, "Canon");
  EXPECT_EQ(ra.model, "EOS R5");
  EXPECT_EQ(ra.serial, "1234");  // exiftool prints it as a number
  EXPECT_EQ(ra.captured, "2024:05:01 12:00:05");
  EXPECT_EQ(ra.tzOffset, "+02:00");
  EXPECT_EQ(ra.lat, 1.5);  // the file alone: latitude without longitude stays
  EXPECT_EQ(ra.lon, std::nullopt);
  EXPECT_EQ(ra.keywords, (std::vector<std::string>{"lion", "dawn"}));
  EXPECT_EQ(ra.caption, "A pride at first light");
  EXPECT_FALSE(ra.hasBackup);
  EXPECT_FALSE(ra.sidecar);

  const PhotoRecord& rb = *find(*r, b);
  EXPECT_EQ(rb.serial, "01234");  // a string stays as written
  EXPECT_EQ(rb.keywords, (std::vector<std::string>{"lion"}));
  EXPECT_EQ(rb.caption, std::nullopt);
  EXPECT_EQ(find(*r, raw)->tzOffset, "+00:00");
  EXPECT_TRUE(find(*r, c)->hasBackup);
  EXPECT_EQ(find(*r, n)->captured, std::nullopt);
}

TEST(PhotosMetadata, SidecarsOverlayKeywordsAndWholePositions) {
  test::TempDir dir;
  std::string one = (dir / "IMG_0001.dng").string(), two = (dir / "IMG_0002.DNG").string(), three = (dir / "IMG_0003.dng").string();
  std::string jpg = (dir / "IMG_0001.JPG").string();
  for (const auto& p : {one, two, three}) ASSERT_TRUE(test::make_dng(p));
  ASSERT_TRUE(test::make_jpeg(jpg));
  for (const auto& p : {one, two, three, jpg})
    ASSERT_TRUE(test::tag_file(p, {"-GPSLatitude=10", "-GPSLatitudeRef=N", "-GPSLongitude=20", "-GPSLongitudeRef=E", "-XMP-dc:Subject=file"}));
  // Latitude only: keywords come from it, the position stays the file's.
  ASSERT_TRUE(test::run_tool({"exiftool", "-q", "-XMP-dc:Subject=lion", "-XMP-exif:GPSLatitude=1.5", (dir / "IMG_0001.xmp").string()}));
  // Both coordinates: the position is replaced.
  ASSERT_TRUE(test::run_tool({"exiftool", "-q", "-XMP-dc:Subject=zebra", "-XMP-exif:GPSLatitude=1.5",
                              "-XMP-exif:GPSLongitude=2.5", "-XMP-dc:Description=Crossing",
                              (dir / "IMG_0002.xmp").string()}));
  fs::create_directory(dir / "IMG_0003.xmp");  // not a file: no sidecar

  test::LoggingExiftool tool;
  auto r = read_photo_metadata({one, two, three, jpg}, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(tool.runs(), 2);
  const PhotoRecord& r1 = *find(*r, one);
  EXPECT_EQ(r1.sidecar, (dir / "IMG_0001.xmp").string());
  EXPECT_EQ(r1.keywords, (std::vector<std::string>{"lion"}));
  EXPECT_EQ(r1.lat, 10);
  EXPECT_EQ(r1.lon, 20);
  const PhotoRecord& r2 = *find(*r, two);
  EXPECT_EQ(r2.sidecar, (dir / "IMG_0002.xmp").string());
  EXPECT_EQ(r2.keywords, (std::vector<std::string>{"zebra"}));
  EXPECT_EQ(r2.lat, 1.5);
  EXPECT_EQ(r2.lon, 2.5);
  EXPECT_EQ(r2.caption, "Crossing");
  EXPECT_FALSE(find(*r, three)->sidecar);
  EXPECT_EQ(find(*r, three)->keywords, (std::vector<std::string>{"file"}));
  const PhotoRecord& rj = *find(*r, jpg);
  EXPECT_FALSE(rj.sidecar);  // a JPEG carries its own metadata
  EXPECT_EQ(rj.keywords, (std::vector<std::string>{"file"}));

  // Without sidecars: one run, no sidecar anywhere.
  auto plain = read_photo_metadata({one, two}, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(tool.runs(), 3);
  for (const auto& x : *plain) EXPECT_FALSE(x.sidecar) << x.path;

  // A failing sidecar run fails the call: the records of the first run are not answered.
  tool.fail_on("IMG_0002.xmp");
  auto failed = read_photo_metadata({one, two}, true);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("parse error"), std::string::npos) << failed.error();

  // An empty list starts nothing.
  int before = tool.runs();
  auto none = read_photo_metadata({}, true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(tool.runs(), before);
}

}  // namespace
}  // namespace mk
