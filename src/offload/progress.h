#pragma once
// The engine's limits, its progress record and the counters progress is worked out from.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "offload/plan.h"

namespace mk {

// The engine's limits, filled by the caller for every run; the engine never changes them.
struct Tuning {
  std::uint64_t maxBatchFiles = 512;
  std::uint64_t maxBatchBytes = 2147483648ULL;  // a further file joins while the total stays <= this
  std::uint64_t chunkSize = 8388608;            // every card read and read-back read
  std::uint64_t spaceMargin = 67108864;         // free space beyond the bytes still to copy
  std::uint32_t maxAttempts = 2;
  std::uint32_t failuresToStop = 3;             // failures in a row that stop a destination
  std::uint8_t overlapMode = 0;                 // 0 automatic, 1 always, other never
};

// Phase texts, in the order a run normally passes them.
inline constexpr const char* kPhaseCopying = "copying";
inline constexpr const char* kPhaseNoDrive = "no drive";
inline constexpr const char* kPhaseVerifying = "verifying";
inline constexpr const char* kPhaseCheckingCard = "checking the card";
inline constexpr const char* kPhaseWritingRecords = "writing records";
inline constexpr const char* kPhaseDone = "done";

// One per run, touched only on the run's thread; the callback gets it by reference.
struct EngineProgress {
  std::string phase;
  std::string file;
  std::uint64_t doneBytes = 0;
  std::uint64_t totalBytes = 0;
  std::uint64_t doneFiles = 0;
  std::uint64_t totalFiles = 0;
  std::uint64_t workDone = 0;   // bytes read for copying + bytes read back
  std::uint64_t workTotal = 0;  // 2 * totalBytes
  std::uint64_t workBase = 0;   // 2 * doneBytes found before the first batch
  std::vector<std::string> alerts;
  // Files whose copy step is over (read off the card into every writer, or needing none), those
  // done before the run included: `doneFiles` moves only as read-back ends, which with the
  // read-back after the copy left the count at 0 through the whole copy.
  std::uint64_t copiedFiles = 0;
  // Per destination, in plan order, the MB/s its writes and its read-back have gone at so far in
  // this run (0 where none was timed yet): the row names the slow drive while it copies, not only
  // in the summary at the end.
  std::vector<double> writeMbS;
  std::vector<double> readBackMbS;
  friend bool operator==(const EngineProgress&, const EngineProgress&) = default;
};

// Keys in field order, as the page receives it inside "offload-progress".
void to_json(nlohmann::ordered_json& j, const EngineProgress& p);
void to_json(nlohmann::json& j, const EngineProgress& p);

// Called synchronously, always on the thread that called run_offload.
using ProgressFn = std::function<void(const EngineProgress&)>;

// A bytes/nanoseconds pair that grows only by atomic additions.
struct ByteTime {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> nanos{0};
  void add(std::uint64_t b, std::uint64_t ns) {
    bytes.fetch_add(b, std::memory_order_relaxed);
    nanos.fetch_add(ns, std::memory_order_relaxed);
  }
};

// The run's counters, shared by its threads (no lock: every field is atomic).
// Safe for concurrent use by multiple threads.
struct RunCounters {
  RunCounters(std::size_t dests, std::uint64_t done_bytes);
  std::vector<ByteTime> write;     // one per destination
  std::vector<ByteTime> readBack;  // one per destination
  std::atomic<std::uint64_t> cardBytes{0};
  std::atomic<std::uint64_t> cardNanos{0};
  std::atomic<std::uint64_t> copiedBytes{0};    // starts at done_bytes
  std::atomic<std::uint64_t> readBackBytes{0};  // starts at done_bytes
};

// A copy of `p` whose workDone is recomputed from the counters.
EngineProgress progress_snapshot(const RunCounters& c, const EngineProgress& p);

// The alert lines: one per stopped destination (`stopped` holds one optional reason per plan
// destination), and one more when the card is gone.
std::vector<std::string> stopped_alerts(const Plan& plan, const std::vector<std::optional<std::string>>& stopped,
                                        bool card_gone);

// The alert line of a destination that has taken nothing for `quiet` while the copy waits for
// it, saying it is given up after `limit`.
std::string unanswered_alert(const std::string& dest, std::chrono::milliseconds quiet, std::chrono::milliseconds limit);

// `rel` with its full stops at the end removed, as a reason embedded in a longer sentence.
std::string strip_full_stops(std::string_view reason);

}  // namespace mk
