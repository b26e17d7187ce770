// Geotagging's own rules: exiftool's arguments, its error lines and the merge of two runs.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "geo/geotag.h"

namespace mk {
namespace {

using Args = std::vector<std::string>;

TEST(GeotagRules, OffsetTexts) {
  // Hours are neither padded nor rolled over into days: 93784 s is 26 h (93600 s) plus 184 s, so
  // "+26:03:04". The sign has to survive when the hours are 0, as for -59. The smallest 64-bit
  // value has no positive counterpart, so a plain negation before splitting it would overflow.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "+0:00:00"},      {3600, "+1:00:00"},     {-1, "-0:00:01"},          {-59, "-0:00:59"},
      {-5400, "-1:30:00"},  {93784, "+26:03:04"},   {360000, "+100:00:00"},    {59, "+0:00:59"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047788015215:30:08"},
  };
  for (auto [offset, text] : cases) EXPECT_EQ(geosync_offset_text(offset), text) << offset;
}

TEST(GeotagRules, CommonArgumentsKeepTrackPathsAsGiven) {
  Args got = geotag_common_args({"/t/100%/a.gpx", "/t/b.gpx"}, -5400, 900);
  // The -geotime expression cuts a trailing zone off the capture time and appends +00:00, so
  // "10:30:00+02:00" is read as 10:30:00 UTC. The whole clock shift is then left to -geosync, here
  // -5400 s as "-1:30:00"; a zone kept in the time would shift it a second time. The 900 s go to
  // both the gap between points and the reach beyond the track's ends.
  Args want = {"-geotag", "/t/100%/a.gpx", "-geotag", "/t/b.gpx",
               "-geotime<${DateTimeOriginal;s/(Z|[-+]\\d\\d:?\\d\\d)$//}+00:00", "-geosync=-1:30:00",
               "-api", "GeoMaxIntSecs=900", "-api", "GeoMaxExtSecs=900"};
  EXPECT_EQ(got, want);
  // Counts the characters exiftool gets, with single backslashes. An escaping slip made alike in
  // the code and in the expected text would pass the comparison above but change this length.
  EXPECT_EQ(want[4].size(), 58u);
}

TEST(GeotagRules, TrackPathsWithWildcardsAreRefused) {
  for (const char* bad : {"/t/a*.gpx", "/t/?/a.gpx"}) {
    // exiftool expands * and ? in a -geotag value itself, so such a path could load other tracks
    // than the one chosen. The bad path stands second, which shows that the check doesn't stop at
    // the first track.
    auto r = geotag_files({"/p/a.jpg"}, {"/t/ok.gpx", bad}, 0, 60);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find(bad), std::string::npos) << r.error();
  }
  // With both lists empty the missing track is reported; having no files counts as success only
  // when there is a track.
  auto none = geotag_files({}, {}, 0, 60);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "There's no GPS track to place these files from.");
  // No files: nothing to run, exiftool is not started.
  auto empty = geotag_files({}, {"/t/a.gpx"}, 0, 60);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->ok);
  EXPECT_EQ(empty->updated, 0u);
  EXPECT_TRUE(empty->out.empty() && empty->err.empty() && empty->failed.empty());
}

TEST(GeotagRules, SidecarsSplitByExtension) {
  // Only the last extension decides, in either case, so "/a.xmp.jpg" is a photo and a bare "xmp"
  // has no extension at all. Both lists keep the order of the input.
  auto [sidecars, others] = split_xmp_sidecars({"/a.jpg", "/A.XMP", "/a.xmp.jpg", "/b.xmp", "/c.mov", "xmp"});
  EXPECT_EQ(sidecars, (Args{"/A.XMP", "/b.xmp"}));
  EXPECT_EQ(others, (Args{"/a.jpg", "/a.xmp.jpg", "/c.mov", "xmp"}));
}

TEST(GeotagRules, ErrorLines) {
  auto got = exiftool_error_lines(
      "Warning: something - /a.jpg\r\n"
      "Error: Not a valid JPG - C:\\a.jpg\r\n"
      "Error: File not found - a.jpg\n"
      "Error: File not found - /shoot/a - b.jpg\n"
      "Error - not a path - /x/y.jpg\n"
      "Error\n"
      "error: lower case - /z.jpg\n"
      "Error: last line - \\\\srv\\share\\c.jpg");
  // Four of the eight lines count. A line must begin with "Error", in that case, and hold " - "
  // followed by a full path: from the root, a drive or a network share. The relative "a.jpg"
  // therefore doesn't count.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].path, "C:\\a.jpg");
  EXPECT_EQ(got[0].message, "Error: Not a valid JPG");
  // The split falls at the " - " that a full path follows, not at the last one, so a file name may
  // itself contain " - ".
  EXPECT_EQ(got[1].path, "/shoot/a - b.jpg");
  EXPECT_EQ(got[1].message, "Error: File not found");
  // The first " - " here is followed by "not a path", so it stays in the message and the second
  // one splits the line.
  EXPECT_EQ(got[2].path, "/x/y.jpg");
  EXPECT_EQ(got[2].message, "Error - not a path");
  // The last line is read although no line break ends it.
  EXPECT_EQ(got[3].path, "\\\\srv\\share\\c.jpg");
}

TEST(GeotagRules, PerFileRefusalsDoNotFailTheRunUnlessHard) {
  struct Case {
    const char* err;
    bool runner_ok;
    bool want_ok;
    size_t failed;
  };
  // A failed run is turned into a success only when at least one file was refused by name and
  // whatever else was printed is a warning. An error line that names no file in that form keeps
  // the run failed, though the named refusal is still listed. A warning alone explains no failure,
  // so that run stays failed too.
  const Case cases[] = {
      {"Error: Not a valid JPG - C:\\a.jpg\nWarning: odd", false, true, 1},
      {"Error: Not a valid JPG - C:\\a.jpg\nTag 'x' is not defined", false, false, 1},
      {"Error: Not a valid JPG - /a.jpg\n/b doesn't exist or isn't writable", false, false, 1},
      {"Warning: only a warning", false, false, 0},
      {"", true, true, 0},
  };
  for (const Case& c : cases) {
    ExifRun run{.ok = c.runner_ok, .err = c.err};
    adopt_error_lines(run);
    EXPECT_EQ(run.ok, c.want_ok) << c.err;
    EXPECT_EQ(run.failed.size(), c.failed) << c.err;
  }
}

TEST(GeotagRules, MergeOfTwoRuns) {
  // This output lacks a final line break and the next run's has one; merged, each summary must
  // still stand on its own line.
  ExifRun a{.ok = true, .updated = 2, .out = "2 image files updated", .err = "", .failed = {{"/a", "Error: x"}}};
  ExifRun b{.ok = false, .updated = 1, .out = "1 image files updated\n", .err = "  Warning: w\n", .failed = {{"/b", "Error: y"}}};
  ExifRun both = merge_geotag_runs(a, b);
  EXPECT_FALSE(both.ok);
  EXPECT_EQ(both.updated, 3u);
  EXPECT_EQ(both.out, "2 image files updated\n1 image files updated\n");
  // The merged error text is trimmed at both ends, and the run with no errors adds no blank line.
  EXPECT_EQ(both.err, "Warning: w");
  ASSERT_EQ(both.failed.size(), 2u);
  EXPECT_EQ(both.failed[0].path, "/a");
  EXPECT_EQ(both.failed[1].path, "/b");
  // One run alone comes back untouched, its error output untrimmed.
  EXPECT_EQ(merge_geotag_runs(std::nullopt, b).err, "  Warning: w\n");
  EXPECT_EQ(merge_geotag_runs(a, std::nullopt).updated, 2u);
  // With no run at all the merge reports success with nothing updated.
  ExifRun none = merge_geotag_runs(std::nullopt, std::nullopt);
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.updated, 0u);
}

// What exiftool would load points from, and what it would only warn about while the page then
// says every photo lies outside the track.
TEST(GeotagRules, TracksWithoutTimedPointsAreToldApart) {
  // The gpx element is left open here, so each case closes it or, like the cut-short one, doesn't.
  const std::string head = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">";
  const std::string point = "<trkpt lat=\"48.1\" lon=\"11.5\"><ele>500</ele><time>2024-06-01T10:30:00Z</time></trkpt>";
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> refusal;  // none: exiftool can place from it
  };
  // These are labels that choose which sentence to expect below, not the sentences themselves.
  const std::string none = "no points", not_gpx = "not gpx";
  // One point with a latitude, a longitude and a time of its own, none of them blank, is enough.
  // The time's form isn't judged: "t" and " 2024 " pass, while "  " doesn't. A time in the
  // metadata belongs to no point, and a file that breaks off later still counts for the points
  // before the break.
  const Case cases[] = {
      {"a plain track", head + "<trk><trkseg>" + point + "</trkseg></trk></gpx>", std::nullopt},
      {"cut short by a logger that lost power", head + "<trk><trkseg>" + point + "<trkpt lat=\"48.2\" lo",
       std::nullopt},
      {"byte order mark, prefixes, capitals", "\xEF\xBB\xBF\n<gpx:GPX><gpx:TRKPT LAT='1' LON='2'><gpx:Time> 2024 </gpx:Time></gpx:TRKPT></gpx:GPX>",
       std::nullopt},
      {"a timed waypoint", head + "<wpt lat=\"1\" lon=\"2\"><time>2024-06-01T10:30:00Z</time></wpt></gpx>", std::nullopt},
      {"a route point", head + "<rte><rtept lat=\"1\" lon=\"2\"><time>t</time></rtept></rte></gpx>", std::nullopt},
      {"no points", head + "<trk><trkseg></trkseg></trk></gpx>", none},
      {"points without times", head + "<trk><trkseg><trkpt lat=\"1\" lon=\"2\"/><trkpt lat=\"1\" lon=\"2\"><ele>3</ele></trkpt></trkseg></trk></gpx>", none},
      {"an empty time", head + "<trkpt lat=\"1\" lon=\"2\"><time>  </time></trkpt></gpx>", none},
      {"a time outside any point", head + "<metadata><time>2024-06-01T10:30:00Z</time></metadata><trkpt lat=\"1\" lon=\"2\"></trkpt></gpx>", none},
      {"a point without its longitude", head + "<trkpt lat=\"1\"><time>t</time></trkpt></gpx>", none},
      {"a blank latitude", head + "<trkpt lat=\" \" lon=\"2\"><time>t</time></trkpt></gpx>", none},
      {"plain text", "hello\nworld\n", not_gpx},
      {"a KML file", "<?xml version=\"1.0\"?><kml><Placemark><when>2024</when><coordinates>1,2</coordinates></Placemark></kml>", not_gpx},
      {"a photo", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), not_gpx},
      {"only blanks", " \n\t ", not_gpx},
  };
  for (const Case& c : cases) {
    auto got = gpx_text_refusal("/t/day.gpx", c.text);
    if (!c.refusal) {
      EXPECT_FALSE(got) << c.what << ": " << got.value_or("");
    } else if (*c.refusal == none) {
      // An empty optional never equals a string, so a missing refusal fails here without being
      // dereferenced.
      EXPECT_EQ(got, "The GPS track /t/day.gpx holds no track points with a time, so nothing was placed: export the "
                     "track again with its times.") << c.what;
    } else {
      EXPECT_EQ(got, "The GPS track /t/day.gpx isn't a GPX file, so nothing was placed: export the track as GPX and "
                     "add it again.") << c.what;
    }
  }
}

}  // namespace
}  // namespace mk
