#pragma once
// The clips make_footage_clips.py writes, and a resource folder whose ffmpeg is the recording
// stand-in in front of Debian's.
#include <filesystem>
#include <string>
#include <vector>

namespace mk::test {

// The folder of clips (made on first use, shared by every test process of a build); empty when
// ffmpeg or python3 can't make them, with the reason in `why`.
std::filesystem::path footage_clips(std::string* why = nullptr);

// `dir`/ffmpeg/ffmpeg as the recording stand-in; answers its path.
std::filesystem::path recording_ffmpeg(const std::filesystem::path& dir);

// The argument lists the recording stand-in wrote to `log`, one list a run.
std::vector<std::vector<std::string>> recorded_runs(const std::filesystem::path& log);

}  // namespace mk::test

#define SKIP_WITHOUT_CLIPS(dir)                                            \
  std::string dir##_why;                                                   \
  const std::filesystem::path dir = ::mk::test::footage_clips(&dir##_why); \
  if (dir.empty()) GTEST_SKIP() << dir##_why
