#pragma once
// Small process helpers the tests share: a set-up tool run to its end, and whether a process
// the test watches has ended.
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace mk::test {

// Runs a set-up tool (mount, losetup, mkfs) within a minute. Answers nothing when it
// succeeded (its output in `out` when asked), else what went wrong, for the test's skip or
// failure message.
inline std::optional<std::string> tool_error(const std::vector<std::string>& argv, std::string* out = nullptr) {
  auto r = run_process(argv, {.time_limit = std::chrono::seconds(60)});
  if (!r) return argv[0] + ": " + r.error();
  if (r->timed_out) return argv[0] + " didn't finish in 60 seconds";
  if (!r->succeeded()) return argv[0] + ": " + r->err;
  if (out) *out = r->out;
  return std::nullopt;
}

// Whether process `pid` has ended: gone, or a zombie waiting for whoever took it over.
inline bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

}  // namespace mk::test
