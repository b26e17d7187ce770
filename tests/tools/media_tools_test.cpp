// Finding and running ffmpeg and ffprobe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/temp_dir.h"
#include "tools/media_tools.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

TEST(MediaTools, FoundOnPathAndRunForReal) {
  // No resource folder is set up here, so this test relies on a real ffprobe being installed.
  auto p = locate_ffmpeg_tool("ffprobe");
  ASSERT_TRUE(p) << p.error();
  auto r = run_media_tool(*p, {"-version"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->succeeded());
  EXPECT_NE(r->out.find("ffprobe version"), std::string::npos);
}

TEST(MediaTools, ResourceFolderFirstThenMissing) {
  TempDir res;
  fs::create_directories(res.path() / "ffmpeg");
  test::write_file(res.path() / "ffmpeg" / "ffprobe", "#!/bin/sh\nexec sleep 30\n");
  ::chmod((res.path() / "ffmpeg" / "ffprobe").c_str(), 0755);
  setenv("MAVIKORD_RESOURCE_DIR", res.str().c_str(), 1);
  auto p = locate_ffmpeg_tool("ffprobe");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, res.path() / "ffmpeg" / "ffprobe");
  // The limit is half a second, yet the sentence below speaks of 1 second: a part of a second is
  // not worded as 0.
  auto r = run_media_tool(*p, {}, std::chrono::milliseconds(500));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ffprobe didn't finish within 1 second and was stopped.");
  EXPECT_TRUE(r.error().is(Kind::timedOut));
  // One that can't start says so in the runner's sentence, with the system's why beside it.
  test::write_file(res.path() / "ffmpeg" / "ffmpeg", "not a program");
  ::chmod((res.path() / "ffmpeg" / "ffmpeg").c_str(), 0644);
  // The file lacks its execute bit, so the start itself fails. The path is handed over directly,
  // without locate_ffmpeg_tool.
  auto never = run_media_tool(res.path() / "ffmpeg" / "ffmpeg", {});
  ASSERT_FALSE(never);
  EXPECT_TRUE(never.error().is(Kind::notStarted));
  EXPECT_FALSE(never.error().why.empty());
  EXPECT_NE(never.error().words().find(never.error().why), std::string::npos) << never.error().words();

  std::string path = std::getenv("PATH");
  // Two near misses stay within reach: the resource folder's ffmpeg/ffmpeg can't be executed, and
  // the folder now on PATH holds a directory called ffmpeg. Neither may be taken for the tool.
  setenv("PATH", res.str().c_str(), 1);
  auto missing = locate_ffmpeg_tool("ffmpeg");
  // Put back before the assertion, which would otherwise leave the test with PATH still changed.
  setenv("PATH", path.c_str(), 1);
  unsetenv("MAVIKORD_RESOURCE_DIR");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "ffmpeg wasn't found. Reinstall Mavikord.");
}

}  // namespace
}  // namespace mk
