#pragma once
// This process's resident memory as /proc/self/status reports it, for the benchmarks' memory
// figures. Not getrusage's peak: Linux carries a parent's peak over fork and exec into it.
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace mk::bench {

// A "<field>   <n> kB" line's number, in KiB; -1 when the field isn't there.
inline long status_kib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::atol(line.c_str() + field.size());
  return -1;
}

// The peak resident size so far, in KiB.
inline long peak_rss_kib() { return status_kib("VmHWM:"); }

// The peak resident size starts again from the current one.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace mk::bench
