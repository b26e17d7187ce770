// Shapefile members and track files through the page's commands, on the real file system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "geo/shapefile.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Extensions are compared without regard to case and come back in lower case, while each file name
// keeps its spelling on disk. A name belongs only if the text before its last dot is the stem, so
// "sites.shp.xml" (stem "sites.shp"), "sitesX.dbf" and the bare "sites" drop out.
TEST(Shapefile, MembersMatchedByFoldedStem) {
  using Members = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::vector<std::string> names;
    const char* stem;
    // Compared as a list, so the order by extension (cpg, dbf, prj, shp) is part of what is
    // checked.
    Members want;
  };
  const Case cases[] = {
      {{"Sites.SHP", "sites.dbf", "Sites.prj", "SITES.cpg", "sites.shp.xml", "sitesX.dbf", "sites"}, "Sites",
       {{"cpg", "SITES.cpg"}, {"dbf", "sites.dbf"}, {"prj", "Sites.prj"}, {"shp", "Sites.SHP"}}},
      // a tie on a case-sensitive file system: the exact-case stem wins
      {{"sites.dbf", "Sites.DBF", "Sites.shp"}, "Sites", {{"dbf", "Sites.DBF"}, {"shp", "Sites.shp"}}},
      {{"Sites.dbf", "sites.dbf", "sites.shp"}, "sites", {{"dbf", "sites.dbf"}, {"shp", "sites.shp"}}},
      // neither exact: the first in byte order
      {{"sites.DBF", "SITES.dbf", "Sites.shp"}, "Sites", {{"dbf", "SITES.dbf"}, {"shp", "Sites.shp"}}},
      {{"ÉTÉ.dbf", "été.shp"}, "été", {{"dbf", "ÉTÉ.dbf"}, {"shp", "été.shp"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(shapefile_members(c.names, c.stem), c.want) << c.stem;
}

TEST(Shapefile, ReadThroughTheCommand) {
  test::TempDir dir;
  // The length of 8 is needed because the bytes start with NUL: without it the string would be
  // built empty.
  test::write_file(dir / "Sites.SHP", std::string("\0\0\x27\x0a shp", 8));
  test::write_file(dir / "sites.dbf", "dbf bytes");
  test::write_file(dir / "Sites.prj", "GEOGCS[\"WGS 84\"]");
  test::write_file(dir / "SITES.cpg", "UTF-8");
  test::write_file(dir / "sites.shp.xml", "<metadata/>");
  test::TestHost host;
  auto r = host.call_text("read_shapefile", {{"path", (dir / "Sites.SHP").string()}});
  // The answer is compared as text, so the key order counts: ordered_json keeps shp, dbf, prj, cpg
  // as written here, where plain json would sort them by name. The two binary members travel as
  // base64, the other two as text.
  nlohmann::ordered_json want = {{"shp", base64_encode(std::string("\0\0\x27\x0a shp", 8))},
                                 {"dbf", base64_encode("dbf bytes")},
                                 {"prj", "GEOGCS[\"WGS 84\"]"},
                                 {"cpg", "UTF-8"}};
  EXPECT_EQ(r, "{\"ok\":" + want.dump() + "}");

  test::TempDir lone;
  test::write_file(lone / "empty.shp", "");
  // These bytes aren't valid UTF-8. The projection then reads as null, like a missing member, and
  // the shapefile still opens; the empty .shp gives "" and not null.
  test::write_file(lone / "empty.prj", "\xff\xfe not text");
  EXPECT_EQ(host.call_text("read_shapefile", {{"path", (lone / "empty.shp").string()}}),
            R"({"ok":{"shp":"","dbf":null,"prj":null,"cpg":null}})");

  // No Sites.shx was written either, so this shows that the extension is refused before the file
  // is looked for.
  auto shx = host.call("read_shapefile", {{"path", (dir / "Sites.shx").string()}});
  ASSERT_FALSE(shx);
  EXPECT_EQ(shx.error(), "Mavikord doesn't handle .shx files here.");
  auto rel = host.call("read_shapefile", {{"path", "Sites.shp"}});
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error(), "Not a full file path: Sites.shp");
  // The file, what happened and what to do, not "No such file or directory (os error 2)".
  for (const fs::path& gone : {dir / "gone.shp", dir / "no folder" / "gone.shp"}) {
    auto missing = host.call("read_shapefile", {{"path", gone.string()}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "The shapefile " + gone.string() + " isn't there any more (moved, renamed or deleted): choose it again.");
  }
}

TEST(Shapefile, RefusesWhatCouldHangOrFloodThePage) {
  test::TempDir dir;
  test::write_file(dir / "sites.shp", "shp");
  // Opening a FIFO to read blocks until something writes to it. Its stem differs from "sites" only
  // in case, so it is picked as the table and has to be refused by its file type.
  ASSERT_EQ(::mkfifo((dir / "Sites.dbf").c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  auto fifo = shapefile_files((dir / "sites.shp").string());
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), (dir / "Sites.dbf").string() + " isn't a regular file.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  test::TempDir big;
  test::write_file(big / "layer.shp", "shp");
  fs::resize_file(big / "layer.shp", 200ull << 20);  // sparse: no time spent writing
  test::write_file(big / "layer.dbf", "dbf");
  // Each file is below the limit by itself; the sum, 200 + 57 = 257 MB, is what gets refused.
  fs::resize_file(big / "layer.dbf", 57ull << 20);
  auto large = shapefile_files((big / "layer.shp").string());
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error(), (big / "layer.shp").string() + " and its table are too large to open here (257 MB; at most 256 MB).");
  // 200 + 56 is exactly 256 MB, which still passes: the limit is inclusive.
  fs::resize_file(big / "layer.dbf", 56ull << 20);
  EXPECT_TRUE(shapefile_files((big / "layer.shp").string()));
}

TEST(TrackFile, WrittenInTheAppDataFolder) {
  test::TempHome home;
  test::TestHost host;
  struct Case {
    const char* name;
    const char* file;
  };
  // The name goes unchanged between "track-" and ".gpx". An empty name and leading dots are
  // accepted, since without a separator "..x" stays inside the folder.
  for (Case c : {Case{"photos", "track-photos.gpx"}, Case{"", "track-.gpx"}, Case{"..x", "track-..x.gpx"},
                 Case{"gpx-0a1b2c3d-Day-1", "track-gpx-0a1b2c3d-Day-1.gpx"}}) {
    auto r = host.call("write_track_file", {{"name", c.name}, {"contents", "<gpx>1</gpx>"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->get<std::string>(), (home.app_data() / c.file).string());
    EXPECT_EQ(test::read_file(home.app_data() / c.file), "<gpx>1</gpx>");
  }
  // Writing under a name already used replaces the whole file.
  ASSERT_TRUE(host.call("write_track_file", {{"name", "photos"}, {"contents", "<gpx>2</gpx>"}}));
  EXPECT_EQ(test::read_file(home.app_data() / "track-photos.gpx"), "<gpx>2</gpx>");
  // Space, slash, underscore and a letter outside ASCII are each refused.
  for (const char* bad : {"a b", "a/b", "a_b", "é"}) {
    auto r = host.call("write_track_file", {{"name", bad}, {"contents", "x"}});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Bad settings file name");
  }
  size_t files = 0;
  for (auto& e : fs::directory_iterator(home.app_data())) files += e.path().filename().string().starts_with("track-");
  // Four accepted names give four files: the second "photos" write reused its file, and the
  // refused names left nothing behind.
  EXPECT_EQ(files, 4u);
}

}  // namespace
}  // namespace mk
