// Start-up: the track arguments, the hand-off of a later start, the two commands, and the
// develop helper stopped at exit.
#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/config.h"
#include "app/develop_helper.h"
#include "app/startup.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {

namespace fs = std::filesystem;

// Runs the start-up code against real files, environment variables and a real child process.
// Arguments are first filtered down to absolute paths of track files; a later start passes the
// survivors through the shared opened-files list, an event and a raise callback, and the page then
// takes the list. The remaining tests cover the helper slot at exit and the generated
// configuration. Each fixture test gets its own directory, so files made by one can't satisfy
// another.
struct StartupTest : ::testing::Test {
  test::TempDir dir;
};

TEST_F(StartupTest, TrackArgumentRule) {
  test::write_file(dir / "day.gpx", "<gpx/>");
  test::write_file(dir / "UPPER.GPX", "<gpx/>");
  test::write_file(dir / "Mixed.GpX", "<gpx/>");
  test::write_file(dir / "trailing.gpx ", "<gpx/>");
  test::write_file(dir / "notes.txt", "x");
  fs::create_directory(dir / "folder.gpx");
  fs::create_symlink(dir / "day.gpx", dir / "link.gpx");
  // The target is never created, so this link has the right ending and an absolute path but
  // nothing behind it; link.gpx leads to a real file and is kept.
  fs::create_symlink(dir / "missing.gpx", dir / "dangling.gpx");
  struct Case {
    std::string arg;
    bool kept;
  };
  // A kept argument is absolute, ends in .gpx in whatever case and leads to a regular file. Each
  // refused row breaks one of these: "trailing.gpx " exists but its ending has a space, folder.gpx
  // is a directory, and the last two non-empty names are relative.
  const Case cases[] = {
      {(dir / "day.gpx").string(), true},        {(dir / "UPPER.GPX").string(), true},
      {(dir / "Mixed.GpX").string(), true},      {(dir / "link.gpx").string(), true},
      {(dir / "trailing.gpx ").string(), false}, {(dir / "notes.txt").string(), false},
      {(dir / "folder.gpx").string(), false},    {(dir / "missing.gpx").string(), false},
      {(dir / "dangling.gpx").string(), false},  {"day.gpx", false},
      {"relative/day.gpx", false},               {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_opened_track_arg(c.arg), c.kept) << "[" << c.arg << "]";
}

TEST_F(StartupTest, KeepsTheTracksOfAStartInOrderAsGiven) {
  test::write_file(dir / "A.GPX", "<gpx/>");
  test::write_file(dir / "b.gpx", "<gpx/>");
  // Makes the relative "b.gpx" name an existing file, so it is dropped for being relative and not
  // merely for being absent.
  fs::current_path(dir.path());
  // The first entry is the program itself. The last holds the byte 0xff, which can't occur in
  // UTF-8, and must be dropped without upsetting the rest.
  std::vector<std::string> argv = {"/usr/bin/mavikord", (dir / "A.GPX").string(), (dir / "gone.gpx").string(),
                                   "b.gpx", (dir / "b.gpx").string(), std::string("/bad\xff.gpx")};
  EXPECT_EQ(opened_track_args(argv), (std::vector<std::string>{(dir / "A.GPX").string(), (dir / "b.gpx").string()}));
  EXPECT_TRUE(opened_track_args({"/usr/bin/mavikord"}).empty());
}

TEST_F(StartupTest, LaterStartsAppendEmitOnceAndRaiseTheWindow) {
  test::write_file(dir / "one.gpx", "<gpx/>");
  test::write_file(dir / "two.gpx", "<gpx/>");
  std::string one = (dir / "one.gpx").string(), two = (dir / "two.gpx").string();
  test::TestHost host;
  OpenedFiles& opened = host.opened_files();
  // The list starts with one entry still waiting, so the next start shows that new tracks are
  // appended and that a repeated path is kept: {one} plus {one, two} gives three entries.
  opened.with([&](auto& l) { l = {one}; });
  test::RecordingEventSink events;
  int raised = 0;
  auto raise = [&] { ++raised; };

  on_opened_files({"mavikord", one, two}, opened, events, raise);
  EXPECT_EQ(opened.with([](auto& l) { return l; }), (std::vector<std::string>{one, one, two}));
  ASSERT_EQ(events.named("open-files").size(), 1u);
  // The payload carries just the tracks of this start, not the entry that was already waiting.
  EXPECT_EQ(events.named("open-files")[0].payload, nlohmann::json({one, two}));
  EXPECT_EQ(raised, 1);

  // Nothing acceptable: no event, no change, but the window still comes forward.
  on_opened_files({"mavikord", "relative.gpx", (dir / "none.gpx").string()}, opened, events, raise);
  EXPECT_EQ(events.named("open-files").size(), 1u);
  EXPECT_EQ(opened.with([](auto& l) { return l.size(); }), 3u);
  EXPECT_EQ(raised, 2);

  // Taking the list also empties it, so the second call answers an empty array and no track is
  // opened twice.
  auto first = host.call("take_opened_files");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, nlohmann::json({one, one, two}));
  EXPECT_EQ(*host.call("take_opened_files"), nlohmann::json::array());
}

TEST_F(StartupTest, OffshootScriptIsItsPathOrNull) {
  test::TestHost host;
  setenv("MAVIKORD_RESOURCE_DIR", dir.str().c_str(), 1);
  // The folder exists but the script doesn't yet, which gives null. The same host finds it after
  // it is written, so the answer is worked out at each call.
  EXPECT_EQ(*host.call("offshoot_script"), nullptr);
  fs::create_directories(dir / "offshoot");
  test::write_file(dir / "offshoot" / "Send to Mavikord.applescript", "-- hand-off");
  EXPECT_EQ(*host.call("offshoot_script"), (dir / "offshoot" / "Send to Mavikord.applescript").string());
  unsetenv("MAVIKORD_RESOURCE_DIR");
}

TEST(DevelopHelperSlot, ExitStopsARunningHelperAndLeavesNoProcess) {
  stop_develop_helper_on_exit();  // nothing there: nothing happens
  auto child = start_piped("/bin/sleep", {"60"});
  ASSERT_TRUE(child) << child.error();
  // Noted now because the helper moves into the slot, which is empty by the time the process is
  // looked for.
  pid_t pid = child->pid;
  auto helper = std::make_unique<DevelopHelper>();
  helper->reader = std::make_unique<PipeLineReader>(child->from_child);
  helper->child = *child;
  // The reader was given this descriptor; -1 keeps the child record from naming it as well.
  helper->child.from_child = -1;
  develop_helper_slot().with([&](auto& slot) { slot = std::move(helper); });
  stop_develop_helper_on_exit();
  EXPECT_TRUE(develop_helper_slot().with([](auto& slot) { return slot == nullptr; }));
  // Signal 0 delivers nothing and just tests for the process. A killed child that nobody waited
  // for would still be found, so ESRCH shows that it was reaped too.
  EXPECT_EQ(kill(pid, 0), -1);  // reaped: no such process any more
  EXPECT_EQ(errno, ESRCH);
}

TEST(Configuration, FixedValues) {
  auto ctx = generate_context({});
  ASSERT_TRUE(ctx);
  const Config& c = ctx->config;
  EXPECT_EQ(c.identifier, "com.querbalt.mavikord");
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_EQ(c.windows[0].width, 1320);
  EXPECT_EQ(c.windows[0].height, 860);
  EXPECT_EQ(c.windows[0].min_width, 1040);
  EXPECT_EQ(c.windows[0].min_height, 680);
  EXPECT_EQ(c.csp,
            "default-src 'self' asset: asset://localhost; img-src 'self' asset: asset://localhost data: blob: https:; "
            "media-src 'self' asset: asset://localhost blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
            "connect-src 'self' ipc: mavikord://localhost https:; font-src 'self' data:");
  EXPECT_NE(c.dev_csp.find("script-src 'self' 'unsafe-inline' http://localhost:1420"), std::string::npos);
  EXPECT_NE(c.dev_csp.find("https: ws://localhost:1420 http://localhost:1420"), std::string::npos);
  EXPECT_EQ(ctx->package.version, (SemVer{0, 9, 1, ""}));
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
}

// Test builds point the updater at their own server and key; other builds never do.
TEST(Configuration, UpdateChannelFollowsTheEnvironmentOnlyInTestBuilds) {
  // Cleared first, so that the address read next is the built-in one even if the caller's
  // environment sets another.
  unsetenv("MAVIKORD_URL_UPDATE");
  const std::string built_in = update_manifest_url();
  EXPECT_TRUE(built_in.starts_with("https://"));
  setenv("MAVIKORD_URL_UPDATE", "http://127.0.0.1:9/latest.json", 1);
  EXPECT_EQ(update_manifest_url(), update_overrides_allowed() ? "http://127.0.0.1:9/latest.json" : built_in);
  unsetenv("MAVIKORD_URL_UPDATE");
}

TEST(Configuration, VersionOrder) {
  auto v = [](const char* s) { return *parse_semver(s); };
  // Parts compare as numbers: 10 is above 9, although "0.10.0" sorts before "0.9.1" as text.
  EXPECT_TRUE(semver_newer(v("0.10.0"), v("0.9.1")));
  // A release is newer than its own pre-release.
  EXPECT_TRUE(semver_newer(v("1.0.0"), v("1.0.0-rc.1")));
  EXPECT_FALSE(semver_newer(v("0.9.1"), v("0.9.1")));
  EXPECT_FALSE(semver_newer(v("0.9.0"), v("v0.9.1")));
  // Exactly three numeric parts are needed, without a leading zero, an empty pre-release or
  // trailing space. A leading v is accepted, as the line above relies on.
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3 "}) EXPECT_FALSE(parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace mk
