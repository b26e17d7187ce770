/*
 * Turns the counters that a run's threads add to into the figures and sentences shown for an
 * offload. A snapshot copies the run thread's record, then replaces its work done and drive speeds
 * with values read from the counters; the JSON overloads share one template to serialise such a
 * record. The alert functions build their text from their arguments alone. No function here keeps
 * state between calls.
 */
#include "offload/progress.h"

#include <algorithm>

#include <fmt/format.h>

namespace mk {

namespace {

template <class J>
void progress_json(J& j, const EngineProgress& p) {
  // Assigning an object drops whatever j held before. The ordered type keeps the keys in this
  // order, while plain nlohmann::json sorts them by name.
  j = J::object();
  j["phase"] = p.phase;
  j["file"] = p.file;
  j["doneBytes"] = p.doneBytes;
  j["totalBytes"] = p.totalBytes;
  j["doneFiles"] = p.doneFiles;
  j["totalFiles"] = p.totalFiles;
  j["workDone"] = p.workDone;
  j["workTotal"] = p.workTotal;
  j["workBase"] = p.workBase;
  j["alerts"] = p.alerts;
  j["copiedFiles"] = p.copiedFiles;
  j["writeMbS"] = p.writeMbS;
  j["readBackMbS"] = p.readBackMbS;
}

// MB/s of bytes over nanoseconds, to one decimal; 0 before anything was timed.
double mb_per_s(const ByteTime& t) {
  const std::uint64_t ns = t.nanos.load(std::memory_order_relaxed);
  if (ns == 0) return 0;
  // Bytes per nanosecond times 1000 is MB/s: 5,000,000 bytes in 40,000,000 ns give 125.
  const double mbs = static_cast<double>(t.bytes.load(std::memory_order_relaxed)) * 1000.0 / static_cast<double>(ns);
  return static_cast<double>(static_cast<std::uint64_t>(mbs * 10.0 + 0.5)) / 10.0;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const EngineProgress& p) { progress_json(j, p); }
void to_json(nlohmann::json& j, const EngineProgress& p) { progress_json(j, p); }

// Both byte counters start at the bytes already done, so a resumed run's progress doesn't begin at
// zero. The vectors get their full size here because ByteTime's atomics can't be moved for a later
// growth.
RunCounters::RunCounters(std::size_t dests, std::uint64_t done_bytes)
    : write(dests), readBack(dests), copiedBytes(done_bytes), readBackBytes(done_bytes) {}

EngineProgress progress_snapshot(const RunCounters& c, const EngineProgress& p) {
  EngineProgress s = p;
  if (p.doneBytes >= p.totalBytes) {
    s.workDone = p.workTotal;
  } else {
    // Each half is capped by itself, so surplus in one can't stand in for the other: with 100
    // bytes in total, 120 copied and 30 read back give 130, not 150.
    std::uint64_t copied = std::min(p.totalBytes, c.copiedBytes.load(std::memory_order_relaxed));
    std::uint64_t read_back = std::min(p.totalBytes, c.readBackBytes.load(std::memory_order_relaxed));
    s.workDone = std::min(p.workTotal, copied + read_back);
  }
  s.writeMbS.clear();
  s.readBackMbS.clear();
  for (const ByteTime& t : c.write) s.writeMbS.push_back(mb_per_s(t));
  for (const ByteTime& t : c.readBack) s.readBackMbS.push_back(mb_per_s(t));
  return s;
}

std::string strip_full_stops(std::string_view reason) {
  while (!reason.empty() && reason.back() == '.') reason.remove_suffix(1);
  return std::string(reason);
}

std::vector<std::string> stopped_alerts(const Plan& plan, const std::vector<std::optional<std::string>>& stopped,
                                        bool card_gone) {
  bool any_running = false;
  // A destination without an entry in `stopped` counts as still running.
  for (std::size_t i = 0; i < plan.dests.size(); ++i)
    if (i >= stopped.size() || !stopped[i]) any_running = true;
  const char* tail = any_running
                         ? "The copies to the other drives carry on; this one can be resumed when it's back."
                         : "No drive is left to copy to, so nothing more is copied; Resume once the drives are sorted out.";
  std::vector<std::string> alerts;
  for (std::size_t i = 0; i < plan.dests.size() && i < stopped.size(); ++i) {
    if (!stopped[i]) continue;
    alerts.push_back(fmt::format("{} has stopped: {}. {}", plan.dests[i], strip_full_stops(*stopped[i]), tail));
  }
  if (card_gone)
    alerts.push_back(
        "The card was taken out (or its reader unplugged). Copying stops after the files already read; put it back and "
        "Resume.");
  return alerts;
}

namespace {

// "10 s", "2 minutes": a wait as the row says it.
std::string wait_text(std::chrono::milliseconds wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  // Only whole minutes are said in minutes: 60 s is "1 minute", 90 s stays "90 s". Fractions of a
  // second are cut off.
  if (seconds >= 60 && seconds % 60 == 0) return fmt::format("{} minute{}", seconds / 60, seconds == 60 ? "" : "s");
  return fmt::format("{} s", seconds);
}

}  // namespace

std::string unanswered_alert(const std::string& dest, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  return fmt::format("{} hasn't answered for {}; the copy waits for it up to {}, then goes on without it", dest,
                     wait_text(quiet), wait_text(limit));
}

}  // namespace mk
