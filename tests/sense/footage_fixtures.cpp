/*
 * Gives the footage tests their clips, built by a Python script, and an ffmpeg link whose runs are
 * logged, then turns that log back into argument lists.
 */
#include "footage_fixtures.h"

#include <unistd.h>

#include <fstream>

#include "platform/process.h"
#include "sense_fixtures.h"
#include "support/temp_dir.h"

namespace mk::test {

namespace fs = std::filesystem;

fs::path footage_clips(std::string* why) {
  return made_once("footage_clips",
                   {"/usr/bin/python3", std::string(MAVIKORD_SOURCE_DIR) + "/tests/sense/make_footage_clips.py"}, 240,
                   "the test clips couldn't be made (ffmpeg and python3 from scripts/setup.sh)", why);
}

fs::path recording_ffmpeg(const fs::path& dir) {
  fs::create_directories(dir / "ffmpeg");
  const fs::path ffmpeg = dir / "ffmpeg" / "ffmpeg";
  std::error_code ec;
  // The error code is dropped, so a link left by an earlier call doesn't throw.
  fs::create_symlink(fs::path(MAVIKORD_SOURCE_DIR) / "tests/fakes/ffmpeg-recorder", ffmpeg, ec);
  return ffmpeg;
}

std::vector<std::vector<std::string>> recorded_runs(const fs::path& log) {
  // Each "--" closes one run and opens the next, so the last list is always surplus; a missing log
  // gives no runs.
  std::vector<std::vector<std::string>> runs(1);
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line == "--") runs.emplace_back();
    else runs.back().push_back(line);
  }
  runs.pop_back();
  return runs;
}

}  // namespace mk::test
