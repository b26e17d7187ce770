// Geotagging through the page's command with the real exiftool: photos and a sidecar placed
// on a track, read back and compared with the track's own interpolation.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/loop_drive.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;

void run_ok(const std::vector<std::string>& argv) {
  auto r = run_process(argv, {.time_limit = std::chrono::seconds(60)});
  ASSERT_TRUE(r && r->succeeded()) << argv[0] << (r ? r->err : r.error());
}

fs::path jpeg_taken_at(const fs::path& p, const std::string& when) {
  run_ok({"convert", "-size", "16x16", "xc:red", p.string()});
  run_ok({"exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=" + when, p.string()});
  return p;
}

fs::path sidecar_taken_at(const fs::path& p, const std::string& when) {
  test::write_file(p, "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                      "<rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/'>"
                      "<exif:DateTimeOriginal>" + when + "</exif:DateTimeOriginal>"
                      "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>");
  return p;
}

// The position exiftool reads back from a file, in numbers.
std::pair<double, double> position_of(const fs::path& p) {
  auto r = run_process({"exiftool", "-j", "-n", "-GPSLatitude", "-GPSLongitude", p.string()},
                       {.time_limit = std::chrono::seconds(60)});
  EXPECT_TRUE(r && r->succeeded());
  auto j = nlohmann::json::parse(r->out)[0];
  if (!j.contains("GPSLatitude")) return {0, 0};
  return {j["GPSLatitude"].get<double>(), j["GPSLongitude"].get<double>()};
}

// An exiftool in a resource folder of its own that counts its runs, then runs the real one.
struct CountingExiftool {
  test::TempDir res;
  fs::path log = res.path() / "runs.log";
  CountingExiftool() {
    fs::create_directories(res.path() / "exiftool");
    test::write_file(res.path() / "exiftool" / "exiftool", "#!/bin/sh\necho run >> '" + log.string() + "'\nexec exiftool \"$@\"\n");
    fs::permissions(res.path() / "exiftool" / "exiftool", fs::perms::owner_all);
    ::setenv("MAVIKORD_RESOURCE_DIR", res.str().c_str(), 1);
  }
  ~CountingExiftool() { ::unsetenv("MAVIKORD_RESOURCE_DIR"); }
  size_t runs() const { return fs::exists(log) ? test::read_file(log).size() / 4 : 0; }
};

TEST(GeotagCommand, PlacesPhotosAndSidecarsOnTheTrack) {
  test::TempDir dir;
  // Track points every minute from 10:30:00Z; the cameras' clocks ran 1 h 30 min ahead of UTC.
  fs::create_directories(dir.path() / "tr%fk");
  fs::path track = dir.path() / "tr%fk" / "day 1.gpx";
  run_ok({"python3", MAVIKORD_SOURCE_DIR "/tests/geo/make_gpx.py", track.string(), "2024-06-01T10:30:00Z", "11",
          "48.0", "11.0", "0.001", "0.002"});
  // Linear interpolation between the points around each capture time.
  auto expected = [](double minutes) { return std::pair{48.0 + 0.001 * minutes, 11.0 + 0.002 * minutes}; };

  fs::path a = jpeg_taken_at(dir.path() / "a 100%.jpg", "2024:06:01 12:00:30");
  fs::path b = jpeg_taken_at(dir.path() / "b.jpg", "2024:06:01 12:07:15+02:00");  // its zone is dropped
  fs::path far = jpeg_taken_at(dir.path() / "far.jpg", "2024:06:01 14:00:00");
  fs::path side = sidecar_taken_at(dir.path() / "c.XMP", "2024-06-01T12:04:45");
  fs::path missing = dir.path() / "missing.jpg";

  test::TestHost host;
  auto answer = host.call("geotag", {{"files", {a.string(), side.string(), missing.string(), b.string(), far.string()}},
                                     {"gpx", {track.string()}},
                                     {"offsetSeconds", -5400},
                                     {"maxGapSeconds", 900}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE((*answer)["ok"].get<bool>()) << answer->dump();
  EXPECT_EQ((*answer)["updated"], 3) << answer->dump();
  ASSERT_EQ((*answer)["failed"].size(), 1u) << answer->dump();
  EXPECT_EQ((*answer)["failed"][0]["path"], missing.string());

  for (auto [file, minutes] : {std::pair{a, 0.5}, std::pair{b, 7.25}, std::pair{side, 4.75}}) {
    auto [lat, lon] = position_of(file);
    EXPECT_NEAR(lat, expected(minutes).first, 1e-6) << file;
    EXPECT_NEAR(lon, expected(minutes).second, 1e-6) << file;
  }
  // Beyond the largest gap: left unwritten and not reported as failed.
  EXPECT_EQ(position_of(far), (std::pair<double, double>{0, 0}));
  EXPECT_TRUE(fs::exists(dir.path() / "a 100%.jpg_original"));
  EXPECT_TRUE(fs::exists(dir.path() / "b.jpg_original"));
  EXPECT_FALSE(fs::exists(dir.path() / "c.XMP_original"));
}

TEST(GeotagCommand, ChecksPathsBeforeTheTrackList) {
  test::TestHost host;
  struct Case {
    nlohmann::json files, gpx;
    const char* error;
  };
  const Case cases[] = {
      {{"rel.jpg"}, {"rel.gpx"}, "Not a full file path: rel.jpg"},
      {{"/a.jpg"}, {"rel.gpx"}, "Not a full file path: rel.gpx"},
      {{"/a\nb.jpg"}, nlohmann::json::array(), "Not a full file path: /a\nb.jpg"},
      {nlohmann::json::array(), nlohmann::json::array(), "There's no GPS track to place these files from."},
  };
  for (const Case& c : cases) {
    auto r = host.call("geotag", {{"files", c.files}, {"gpx", c.gpx}, {"offsetSeconds", 0}, {"maxGapSeconds", 60}});
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  auto frac = host.call("geotag", {{"files", nlohmann::json::array()}, {"gpx", {"/t.gpx"}}, {"offsetSeconds", 1.5}, {"maxGapSeconds", 60}});
  ASSERT_FALSE(frac);
  EXPECT_NE(frac.error().find("`offsetSeconds`"), std::string::npos) << frac.error();
}

TEST(GeotagCommand, PlacesFromATrackFileThePageWrote) {
  // The page's track writer is checked byte for byte against this file; here exiftool reads it.
  const fs::path track = MAVIKORD_SOURCE_DIR "/web/src/delivery/readers/testdata/track-writer.gpx";
  run_ok({"xmllint", "--noout", track.string()});
  test::TempDir dir;
  // 09:13:30 on a camera 3 h ahead of UTC: halfway between the points at 06:13:00Z and 06:14:00Z.
  fs::path photo = jpeg_taken_at(dir.path() / "p.jpg", "2026:03:01 09:13:30");
  test::TestHost host;
  auto answer = host.call("geotag", {{"files", {photo.string()}}, {"gpx", {track.string()}},
                                     {"offsetSeconds", -10800}, {"maxGapSeconds", 900}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["updated"], 1) << answer->dump();
  auto [lat, lon] = position_of(photo);
  EXPECT_NEAR(lat, -1.2936, 1e-6);
  EXPECT_NEAR(lon, 36.8234, 1e-6);
}

// A track exiftool can't place anything from is refused, naming the file and what is wrong,
// before exiftool starts; otherwise exiftool only warns and the page says every photo lies
// outside the track.
TEST(GeotagCommand, ATrackThatCantPlaceAnythingIsRefusedBeforeExiftoolRuns) {
  test::TempDir dir;
  fs::path photo = jpeg_taken_at(dir.path() / "p.jpg", "2024:06:01 12:00:30");
  const std::string before = test::read_file(photo);
  const fs::path good = dir.path() / "good.gpx";
  run_ok({"python3", MAVIKORD_SOURCE_DIR "/tests/geo/make_gpx.py", good.string(), "2024-06-01T10:30:00Z", "11",
          "48.0", "11.0", "0.001", "0.002"});
  test::write_file(dir.path() / "empty.gpx", "");
  test::write_file(dir.path() / "bare.gpx", "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><trkseg/></trk></gpx>\n");
  test::write_file(dir.path() / "notes.gpx", "Day 1: left camp at seven\n");
  fs::create_directories(dir.path() / "Tracks.gpx");
  auto at = [&](const char* name) { return (dir.path() / name).string(); };
  struct Case {
    const char* track;
    std::string error;
  };
  const Case cases[] = {
      {"gone.gpx", "The GPS track " + at("gone.gpx") + " isn't there (moved, renamed or deleted), so nothing was placed: "
                   "add the track again."},
      {"empty.gpx", "The GPS track " + at("empty.gpx") + " is empty (0 bytes), so nothing was placed: copy or export "
                    "the track again."},
      {"bare.gpx", "The GPS track " + at("bare.gpx") + " holds no track points with a time, so nothing was placed: "
                   "export the track again with its times."},
      {"notes.gpx", "The GPS track " + at("notes.gpx") + " isn't a GPX file, so nothing was placed: export the track "
                    "as GPX and add it again."},
      {"Tracks.gpx", at("Tracks.gpx") + " is a folder, not a GPS track, so nothing was placed: add the .gpx file "
                     "inside it instead."},
  };
  CountingExiftool exiftool;
  test::TestHost host;
  for (const Case& c : cases) {
    // A good track beside the bad one: the bad one still stops the call.
    auto r = host.call("geotag", {{"files", {photo.string()}}, {"gpx", {good.string(), at(c.track)}},
                                  {"offsetSeconds", -5400}, {"maxGapSeconds", 900}});
    ASSERT_FALSE(r) << c.track << " " << r->dump();
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(exiftool.runs(), 0u);
  EXPECT_EQ(test::read_file(photo), before);
  EXPECT_FALSE(fs::exists(dir.path() / "p.jpg_original"));

  // The good track alone places the photo.
  auto placed = host.call("geotag", {{"files", {photo.string()}}, {"gpx", {good.string()}},
                                     {"offsetSeconds", -5400}, {"maxGapSeconds", 900}});
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ((*placed)["updated"], 1) << placed->dump();
  EXPECT_EQ(exiftool.runs(), 1u);
}

// A photo the user made read-only keeps its bytes: exiftool would write a new file and rename
// it over the old one, which the folder allows.
TEST(GeotagCommand, AReadOnlyPhotoIsNotWritten) {
  test::TempDir dir;
  const fs::path track = dir.path() / "day.gpx";
  run_ok({"python3", MAVIKORD_SOURCE_DIR "/tests/geo/make_gpx.py", track.string(), "2024-06-01T10:30:00Z", "11",
          "48.0", "11.0", "0.001", "0.002"});
  fs::path locked = jpeg_taken_at(dir.path() / "locked.jpg", "2024:06:01 12:00:30");
  fs::path open = jpeg_taken_at(dir.path() / "open.jpg", "2024:06:01 12:01:30");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string before = test::read_file(locked);
  test::TestHost host;
  auto r = host.call("geotag", {{"files", {open.string(), locked.string()}}, {"gpx", {track.string()}},
                                {"offsetSeconds", -5400}, {"maxGapSeconds", 900}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["updated"], 1) << r->dump();
  EXPECT_EQ((*r)["failed"], nlohmann::json::array({{{"path", locked.string()},
                                                     {"message", "Permission denied: the file is read-only (Files \u203A "
                                                                 "Properties \u203A Permissions)"}}}));
  EXPECT_EQ(test::read_file(locked), before);
  EXPECT_FALSE(fs::exists(dir.path() / "locked.jpg_original"));
  EXPECT_NE(position_of(open), (std::pair<double, double>{0, 0}));
}

// On a card that turned read-only, exiftool's "Error creating file: …_exiftool_tmp" is said
// as the card being read-only, with what to do, exiftool's words after.
TEST(GeotagCommand, AReadOnlyCardIsSaidAsSuch) {
  test::LoopDrive card("ext4", "GEOCARD", 16);
  NEED_DRIVE(card);
  test::TempDir dir;
  const fs::path track = dir.path() / "day.gpx";
  run_ok({"python3", MAVIKORD_SOURCE_DIR "/tests/geo/make_gpx.py", track.string(), "2024-06-01T10:30:00Z", "11",
          "48.0", "11.0", "0.001", "0.002"});
  fs::path photo = jpeg_taken_at(fs::path(card.at("P.JPG")), "2024:06:01 12:00:30");
  ASSERT_TRUE(test::run_tool({"mount", "-o", "remount,ro", card.mount()}));
  test::TestHost host;
  auto r = host.call("geotag", {{"files", {photo.string()}}, {"gpx", {track.string()}}, {"offsetSeconds", -5400},
                                {"maxGapSeconds", 900}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ((*r)["failed"].size(), 1u) << r->dump();
  EXPECT_EQ((*r)["failed"][0]["message"],
            "Read-only: the card or drive can't be written to (SD card lock switch, or a Mac-formatted drive), so "
            "nothing was written: unlock it or copy the files to a drive that takes writes, then try again. ExifTool "
            "said: Error creating file: " + photo.string() + "_exiftool_tmp");
}

}  // namespace
}  // namespace mk
