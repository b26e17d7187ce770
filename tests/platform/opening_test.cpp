// Which links, reports and folders the page may hand to the desktop, and that exactly the
// checked text arrives at the handler as one argument.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "opener_log.h"
#include "platform/opening.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {

using test::OpenerLog;
using test::ScopedEnv;

// Members are built in the order they are declared: the folder comes first, then the handler
// script inside it, then the environment, and the host last. They go in reverse, so the host is
// gone before the variables get their old values back.
class Opening : public ::testing::Test {
 protected:
  test::TempDir dir;
  OpenerLog log{dir.path()};
  ScopedEnv opener{"MAVIKORD_OPENER", log.program().string()};
  // The sentences and links in the cases below are built on these three values, so a change here
  // must be made there too.
  ScopedEnv site{"MAVIKORD_SITE_HOST", "example.test"};
  ScopedEnv download{"MAVIKORD_DOWNLOAD_HOST", "dl.example.test"};
  ScopedEnv support{"MAVIKORD_SUPPORT_ADDRESS", "help@example.test"};
  // No file manager on this bus: reveal falls back to opening the folder.
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mavikord-test-bus"};
  test::TestHost host;

  // One table can mix both outcomes, but all its refused cases share one sentence; a command with
  // several refusals needs a call for each.
  struct Case {
    std::string arg;
    bool opens;
  };
  // Calls `command` with every case and checks it either reached the handler unchanged, as
  // its only argument, or was refused with `refusal` and started nothing.
  void check(const char* command, const char* key, const std::vector<Case>& cases,
             const std::string& refusal) {
    // Starting from what the log already holds lets a test call this several times: after one
    // opened report, the next call begins at 1.
    std::size_t opened = log.runs().size();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + c.arg);
      auto r = host.call(command, {{key, c.arg}});
      if (c.opens) {
        // A failed ASSERT leaves only this function, so the remaining cases are skipped while the
        // calling test goes on.
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->is_null());
        // The handler may write its entry after the call has returned, so this waits for the new
        // total. If the time runs out, the shorter list fails the size check before back() is
        // reached.
        auto runs = log.runs(++opened);
        ASSERT_EQ(runs.size(), opened);
        EXPECT_EQ(runs.back(), std::vector<std::string>{c.arg});
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), refusal);
        // Zero runs are enough here, so the log is read once without waiting, and a refusal leaves
        // the count where it was.
        EXPECT_EQ(log.runs(0, {}).size(), opened);
      }
    }
  }
};

// The allowed host must be followed directly by a slash. Otherwise a longer host name, a port or a
// user part could begin with the allowed text and lead elsewhere.
TEST_F(Opening, SiteLinksOnlyToTheMakersHostsAndNothingUnclean) {
  check("open_site", "url",
        {{"https://example.test/", true},
         {"https://dl.example.test/mavikord/1.0/mavikord.deb", true},
         {"https://example.test/help?q=a%20b#top", true},
         {"http://example.test/", false},
         {"HTTPS://example.test/", false},
         {"https://EXAMPLE.test/", false},
         {"https://example.test", false},
         {"https://example.test.evil.example/", false},
         {"https://example.test:8443/", false},
         {"https://example.test@evil.example/", false},
         {"https://example.test/a b", false},
         {"https://example.test/?q=a\tb", false},
         {"https://example.test/\xE3\x80\x80", false},  // ideographic space
         {"https://example.test/\xC2\xA0", false},      // no-break space
         {"https://example.test/\"x\"", false},
         {"https://example.test/a\\b", false},
         {"https://example.test/\x01", false},
         {"https://example.test/\xff", false}},  // not UTF-8
        "Only example.test pages can be opened from here.");
}

// Here the host is free, and letters outside ASCII arrive as they were given, not percent-encoded.
TEST_F(Opening, AnyHttpsLinkButNoneWithBlanksQuotesOrControls) {
  check("open_url", "url",
        {{"https://maps.example.org/?q=59.9,10.7&z=12", true},
         {"https://example.org/Åsgård/ü", true},
         {"HTTPS://example.org/", false},
         {"http://example.org/", false},
         {"https:/", false},
         {"file:///etc/passwd", false},
         {"https://example.org/with space", false},
         {"https://example.org/\"q\"", false},
         {"https://example.org/it's", false},
         {"https://example.org/\x7f", false},
         {"https://example.org/\n", false}},
        "Only https links can be opened.");
}

TEST_F(Opening, ProblemReportOnlyToTheSupportAddress) {
  const std::string prefix = "mailto:help@example.test?";
  // The prefix has 25 characters and "body=" has 5, so sized(8000) adds 7970 fillers. A size below
  // 30 would wrap around, as the subtraction is unsigned.
  auto sized = [&](std::size_t n) { return prefix + "body=" + std::string(n - prefix.size() - 5, 'x'); };
  // The limit is tested on both sides: 8000 characters open, 8001 don't.
  check("open_problem_report", "url",
        {{prefix + "subject=Mavikord%20problem&body=line%0Aline", true},
         {sized(8000), true},
         {prefix + "body=a\rb", true},
         {sized(8001), false},
         {prefix + "body=a\nb", false},
         {"mailto:help@example.test", false},
         {"mailto:other@example.test?body=x", false},
         {"MAILTO:help@example.test?body=x", false}},
        "Only a report to help@example.test can be opened.");
}

TEST_F(Opening, ReportsAreFullPathsToHtmlFiles) {
  // The name is full of characters a shell would act on, and its capital ending must count as
  // html. The file is never created, so opening doesn't depend on its being there.
  std::string report = (dir / "Shoot report (day 2) $HOME & 'x'.HTML").string();
  check("open_report", "path", {{report, true}}, "");
  check("open_report", "path", {{(dir / "report.htm").string(), false}},
        "Mavikord doesn't handle .htm files here.");
  check("open_report", "path", {{"reports/day.html", false}}, "Not a full file path: reports/day.html");
}

TEST_F(Opening, RevealFallsBackToTheNearestFolderThatExists) {
  test::write_file(dir / "card" / "A001.MOV", "x");
  std::string card = (dir / "card").string();
  auto r = host.call("reveal_in_finder", {{"path", card + "/A001.MOV"}});
  ASSERT_TRUE(r) << r.error();
  // Neither "gone" nor "deeper" exists, so the search has to climb past both to reach the card
  // folder.
  auto missing = host.call("reveal_in_finder", {{"path", card + "/gone/deeper/B002.MOV"}});
  ASSERT_TRUE(missing) << missing.error();
  // Both handlers may still be writing, but their entries are equal, so it doesn't matter which
  // comes first.
  auto runs = log.runs(2);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], std::vector<std::string>{card});
  EXPECT_EQ(runs[1], std::vector<std::string>{card});

  EXPECT_EQ(host.call("reveal_in_finder", {{"path", card + "/\"quoted\".mov"}}).error(), "Bad file name");
  EXPECT_EQ(host.call("reveal_in_finder", {{"path", "card/A001.MOV"}}).error(),
            "Not a full file path: card/A001.MOV");
  // Neither refused path may have fallen back to opening a folder.
  EXPECT_EQ(log.runs(0, {}).size(), 2u);
}

TEST_F(Opening, OpenerFailuresAreSentences) {
  test::write_file(dir / "failing-handler", "#!/bin/sh\nexit 4\n");
  std::filesystem::permissions(dir / "failing-handler", std::filesystem::perms::owner_all);
  {
    // The host already exists when this is set, so the opener has to be looked up at each call.
    // Leaving the block puts the logging script back.
    ScopedEnv failing{"MAVIKORD_OPENER", (dir / "failing-handler").string()};
    EXPECT_EQ(host.call("open_url", {{"url", "https://example.org/"}}).error(),
              "This computer couldn't open https://example.org/ (error 4).");
  }
  ScopedEnv missing{"MAVIKORD_OPENER", "/nonexistent/opener"};
  EXPECT_EQ(host.call("open_url", {{"url", "https://example.org/"}}).error(),
            "Could not start /nonexistent/opener: No such file or directory (os error 2).");
}

TEST(FileUri, EncodesEverythingAGVariantOrUriCouldMisread) {
  // A bare apostrophe would end a quoted GVariant string, and a bare percent sign would be read as
  // the start of an escape. Slashes stay, as they separate the folders.
  EXPECT_EQ(file_uri("/a b/it's,[x]%.mov"), "file:///a%20b/it%27s%2C%5Bx%5D%25.mov");
  // Each UTF-8 byte is escaped by itself, so the one letter Å, bytes C3 85, becomes two escapes.
  EXPECT_EQ(file_uri("/Ålesund"), "file:///%C3%85lesund");
}

}  // namespace
}  // namespace mk
