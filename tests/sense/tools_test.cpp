// One tool run with its limit, and the clip length by ffprobe, against small shell scripts.
#include "sense/tools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "support/temp_dir.h"

namespace mk::sense {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path script(const test::TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path p = dir / name;
  test::write_file(p, "#!/bin/sh\n" + body + "\n");
  ::chmod(p.c_str(), 0755);
  return p;
}

bool process_gone(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(RunTool, OutputsWhateverTheStatusAndNothingPastTheLimit) {
  test::TempDir dir;
  auto failing = run_tool({script(dir, "fails", "echo out; echo err >&2; printf '\\377x'; exit 3"), {}}, 10);
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->out, "out\n\377x");
  EXPECT_EQ(failing->err, "err\n");
  EXPECT_EQ(failing->status, 3u);
  // Bad bytes read as U+FFFD wherever the runner's output is read as text.
  EXPECT_EQ(tool_lines(failing->out), (std::vector<std::string>{"out", "\xEF\xBF\xBDx"}));
  EXPECT_EQ(tool_lines("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));

  // Printed, then still running at the limit: nothing, and its own child ends with it.
  const fs::path pid_file = dir / "child.pid";
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_tool({script(dir, "sleeper", "echo early; sleep 30 & echo $! > '" + pid_file.string() + "'; wait"), {}}, 1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  pid_t child = 0;
  std::ifstream(pid_file) >> child;
  ASSERT_GT(child, 0);
  EXPECT_TRUE(process_gone(child));

  // Limit 0: past the deadline at once unless it has already ended.
  EXPECT_FALSE(run_tool({script(dir, "slow", "sleep 5"), {}}, 0));
  EXPECT_FALSE(run_tool({dir / "missing", {}}, 5));
  // The longest limit still lets a quick tool finish instead of overflowing into the past.
  auto args = run_tool({script(dir, "args", "printf '%s|' \"$@\""), {"a b", "'c'", ""}},
                       tool_limit(std::numeric_limits<double>::infinity()));
  ASSERT_TRUE(args);
  EXPECT_EQ(args->out, "a b|'c'||");
}

TEST(RunTool, LimitsInWholeSeconds) {
  EXPECT_EQ(tool_limit(59.9), 59u);
  EXPECT_EQ(tool_limit(0.4), 0u);
  EXPECT_EQ(tool_limit(-3), 0u);
  EXPECT_EQ(tool_limit(std::nan("")), 0u);
  EXPECT_GE(tool_limit(std::numeric_limits<double>::infinity()), 1'000'000'000u);
}

TEST(ProbeDuration, OnlyAPositiveNumberIsALength) {
  test::TempDir dir;
  struct Case {
    const char* answer;
    std::optional<double> seconds;
  };
  for (const Case& c : {Case{"N/A", std::nullopt}, {"", std::nullopt}, {"0", std::nullopt}, {"-1", std::nullopt},
                        {"12.480000", 12.48}, {"  3.5e1 \\n", 35.0}, {"\\377 12", std::nullopt}, {"inf", std::nullopt}}) {
    const fs::path probe = script(dir, "ffprobe", std::string("printf '") + c.answer + "'");
    EXPECT_EQ(probe_duration(probe, "/clip.mp4"), c.seconds) << c.answer;
  }
  // The argument list, in its order.
  const fs::path probe = script(dir, "ffprobe-args", "printf '%s\\n' \"$@\" > '" + (dir / "args").string() + "'; echo 2");
  EXPECT_EQ(probe_duration(probe, "/a b.mp4"), 2.0);
  std::ifstream in(dir / "args");
  std::vector<std::string> seen;
  for (std::string line; std::getline(in, line);) seen.push_back(line);
  EXPECT_EQ(seen, (std::vector<std::string>{"-v", "error", "-show_entries", "format=duration", "-of",
                                           "default=noprint_wrappers=1:nokey=1", "/a b.mp4"}));
}

TEST(FfprobeSlot, FilledOnce) {
  EXPECT_EQ(ffprobe_path(), nullptr);
  set_ffprobe_path("/first/ffprobe");
  set_ffprobe_path("/second/ffprobe");
  ASSERT_NE(ffprobe_path(), nullptr);
  EXPECT_EQ(*ffprobe_path(), "/first/ffprobe");
}

}  // namespace
}  // namespace mk::sense
