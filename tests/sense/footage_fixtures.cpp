#include "footage_fixtures.h"

#include <unistd.h>

#include <fstream>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace mk::test {

namespace fs = std::filesystem;

fs::path footage_clips(std::string* why) {
  const fs::path dir = fs::path(MAVIKORD_BINARY_DIR) / "footage_clips";
  std::error_code ec;
  if (fs::exists(dir / "done", ec)) return dir;
  // Made beside and renamed into place, so concurrent test processes never see half of it.
  const fs::path tmp = fs::path(MAVIKORD_BINARY_DIR) / ("footage_clips.tmp." + std::to_string(::getpid()));
  fs::remove_all(tmp, ec);
  ProcessOptions opts;
  opts.time_limit = std::chrono::seconds(240);
  auto r = run_process({"/usr/bin/python3", std::string(MAVIKORD_SOURCE_DIR) + "/tests/sense/make_footage_clips.py", tmp.string()},
                       opts);
  if (!r || !r->succeeded()) {
    if (why) *why = "the test clips couldn't be made (ffmpeg and python3 from scripts/setup.sh): " + (r ? r->err : r.error());
    fs::remove_all(tmp, ec);
    return {};
  }
  write_file(tmp / "done", "");
  fs::rename(tmp, dir, ec);
  fs::remove_all(tmp, ec);
  return fs::exists(dir / "done") ? dir : fs::path();
}

fs::path recording_ffmpeg(const fs::path& dir) {
  fs::create_directories(dir / "ffmpeg");
  const fs::path ffmpeg = dir / "ffmpeg" / "ffmpeg";
  std::error_code ec;
  fs::create_symlink(fs::path(MAVIKORD_SOURCE_DIR) / "tests/fakes/ffmpeg-recorder", ffmpeg, ec);
  return ffmpeg;
}

std::vector<std::vector<std::string>> recorded_runs(const fs::path& log) {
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
