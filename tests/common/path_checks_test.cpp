/*
 * Checks the helpers that judge and word text from outside: full paths, file extensions, dates,
 * JSON values, percent encoding and system drives. Mostly these are tables of input and exact
 * result, so the wording of an error is as fixed as the verdict. The Windows forms are called by
 * their own names and work on the text alone, while the tests of SystemDrive change the
 * environment of the whole process.
 */
#include "common/path_checks.h"

#include <gtest/gtest.h>

using mk::parse_ymd_date;

TEST(FullPath, PosixRule) {
  for (const char* good : {"/", "/media/card/DCIM", "/home/a b/ü.jpg"}) EXPECT_TRUE(mk::require_full_path(std::string(good))) << good;
  // The explicit length 4 keeps the NUL inside the string; without it the text would end at "/a",
  // which is a full path.
  struct Case { std::string path; } bad[] = {{""}, {"rel.jpg"}, {"./a"}, {"/a\nb"}, {"/a\rb"}, {std::string("/a\0b", 4)}, {"C:\\Photos"}};
  for (const auto& c : bad) {
    auto r = mk::require_full_path(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), "Not a full file path: " + c.path);
  }
}

// A path is full only while the system can name it; a longer one is refused and named by its
// start, never echoed whole (a path of megabytes made every answer and each copy as long).
TEST(FullPath, ThePathLimitAndHowMuchOfAPathASentenceNames) {
  const std::string longest = "/" + std::string(mk::kLongestPath - 1, 'a');
  EXPECT_TRUE(mk::require_full_path(longest));
  auto r = mk::require_full_path(longest + "a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a full file path: /" + std::string(mk::kShownPathBytes - 1, 'a') + "…");
  const std::string relative_and_long(100000, 'b');
  // The prefix is followed by 300 bytes of the path and the ellipsis, which is 3 bytes in UTF-8.
  EXPECT_EQ(mk::require_full_path(relative_and_long).error().size(), std::string("Not a full file path: ").size() + 300 + 3);
  // Cut before a character, never inside one: "é" is two bytes.
  std::string accents;
  while (accents.size() < 400) accents += "é";
  // The slash takes one byte, so a cut at 300 would split the 150th "é"; the cut moves back to 299
  // bytes, the slash and 149 whole letters.
  const std::string shown = mk::shown_path("/" + accents);
  EXPECT_EQ(shown, "/" + accents.substr(0, 298) + "…");
  EXPECT_EQ(mk::shown_path("/short"), "/short");
}

TEST(FullPath, ListStopsAtFirstBadAndAbsentPasses) {
  auto r = mk::require_full_paths({"/a.jpg", "rel.jpg", "x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a full file path: rel.jpg");
  EXPECT_TRUE(mk::require_full_paths({}));
  // An absent path passes, unlike an empty one, which PosixRule refuses.
  EXPECT_TRUE(mk::require_full_path(std::optional<std::string>{}));
}

TEST(FullPath, WindowsRule) {
  for (const char* good : {"C:\\Photos\\a.jpg", "C:/Photos/a.jpg", "\\\\nas\\share\\a.jpg", "//nas/share/a.jpg", "d:/x",
                           "\\\\?\\C:\\x", "\\\\?\\UNC\\server\\share", "\\\\.\\PhysicalDrive0"})
    EXPECT_TRUE(mk::require_full_windows_paths({good})) << good;
  // A leading backslash or "C:" without a slash still depends on the current drive or folder, and
  // a network path needs a share after its server.
  for (const char* bad : {"\\Photos\\a.jpg", "C:Photos", "Photos\\a.jpg", "", "\\\\server", "\\\\server\\", "C:\\a\\b.txt\r"}) {
    auto r = mk::require_full_windows_paths({bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("Not a full file path: ") + bad);
  }
}

TEST(Extension, Table) {
  const std::vector<std::string> csv{"csv", "gz"};
  // Only the last dot counts, so "archive.tar.gz" is judged as gz. A dot that starts or ends the
  // name gives no extension, a trailing slash is ignored, and lower-casing reaches beyond ASCII:
  // "ÇSV" is reported as "çsv".
  struct Case { const char* path; bool pass; const char* error; } cases[] = {
      {"/Logs/SHOT.CSV", true, ""},
      {"/a/archive.tar.gz", true, ""},
      // No extension: what is missing and what to choose, never ". files".
      {"/a/.gpx", false, "Mavikord doesn't handle files without an extension here: choose a .csv or .gz file."},
      {"/a/name.", false, "Mavikord doesn't handle files without an extension here: choose a .csv or .gz file."},
      {"/a/README", false, "Mavikord doesn't handle files without an extension here: choose a .csv or .gz file."},
      {"/a/photo.JPG", false, "Mavikord doesn't handle .jpg files here."},
      {"/a/ÉTÉ.ÇSV", false, "Mavikord doesn't handle .çsv files here."},
      {"/a/list.csv/", true, ""},
  };
  for (const auto& c : cases) {
    auto r = mk::check_file_extension(c.path, csv);
    EXPECT_EQ(bool(r), c.pass) << c.path;
    if (!c.pass && !r) {
      EXPECT_EQ(r.error(), c.error) << c.path;
    }
  }
  EXPECT_EQ(mk::check_file_extension("/a/map", {"shp"}).error(),
            "Mavikord doesn't handle files without an extension here: choose a .shp file.");
  EXPECT_EQ(mk::check_file_extension("/a/notes", {"txt", "csv", "gpx"}).error(),
            "Mavikord doesn't handle files without an extension here: choose a .txt, .csv or .gpx file.");
}

TEST(YmdDate, Table) {
  // Days count from 1970-01-01. The day is checked against 1 to 31, not the month's length, so
  // 2023-02-31 runs on to 3 March, day 19419. Text after the day is accepted behind a dash but not
  // behind "T".
  struct Case { const char* text; std::optional<std::int64_t> day; } cases[] = {
      {"1970-01-01", 0},        {"2024-03-05", 19787},    {"2000-02-29", 11016}, {"0000-03-01", -719468},
      {"+2024-03-05", 19787},   {"2024-3-5", 19787},      {"2024-03-05-extra", 19787}, {"2023-02-31", 19419},
      {"1969-12-31", -1},       {"2024-03", std::nullopt}, {"2024-13-01", std::nullopt}, {"2024-00-10", std::nullopt},
      {"2024-01-32", std::nullopt}, {"10000-01-01", std::nullopt}, {"2024-01-05T10:00", std::nullopt},
      {" 2024-01-05", std::nullopt}, {"2024--05", std::nullopt}, {"+-01-01", std::nullopt},
      {"99999999999999999999-01-01", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ymd_date(c.text), c.day) << c.text;
}

TEST(JsonText, Table) {
  using nlohmann::json;
  // Null becomes empty text and a string loses its quotes; other values keep their compact JSON
  // form.
  EXPECT_EQ(mk::json_text(json(nullptr)), "");
  EXPECT_EQ(mk::json_text(json("abc")), "abc");
  EXPECT_EQ(mk::json_text(json(12)), "12");
  EXPECT_EQ(mk::json_text(json(true)), "true");
  EXPECT_EQ(mk::json_text(json::array({1, "a"})), "[1,\"a\"]");
  EXPECT_EQ(mk::json_text(json{{"k", json::array({1, 2})}}), "{\"k\":[1,2]}");
}

TEST(PercentEncode, Examples) {
  // Slashes, backslashes and the drive's colon are encoded too, so the result fits in one URL
  // segment.
  EXPECT_EQ(mk::percent_encode_path("C:\\Photos\\Day 1\\report (final).html"), "C%3A%5CPhotos%5CDay%201%5Creport%20(final).html");
  EXPECT_EQ(mk::percent_encode_path("é"), "%C3%A9");
  EXPECT_EQ(mk::percent_encode_path("/a/b~!'*"), "%2Fa%2Fb~!'*");
}

TEST(SystemDrive, WindowsForm) {
  // Cleared first, because a value already in the environment would decide the answer; with none
  // set, C: counts as the system drive.
  unsetenv("SystemDrive");
  EXPECT_TRUE(mk::is_system_drive_windows("c:\\"));
  EXPECT_FALSE(mk::is_system_drive_windows("C:\\Users"));
  setenv("SystemDrive", "D:", 1);
  EXPECT_TRUE(mk::is_system_drive_windows("d:/"));
  EXPECT_FALSE(mk::is_system_drive_windows("C:\\"));
  unsetenv("SystemDrive");
}

TEST(SystemDrive, PosixForm) {
  EXPECT_TRUE(mk::is_system_drive("/"));
  EXPECT_FALSE(mk::is_system_drive("/no/such/volume/root"));
}
