#pragma once
// The setup check: every card is read for a few seconds (never written to), every
// destination gets a test file written, read back past the cache and deleted; each comes
// back with its speeds, a verdict, a tone and advice.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "offload/io/io.h"

namespace mk {

// JSON keys path, name, kind, linkNote, readMbS, writeMbS, readBackMbS, verdict, tone, advice.
struct SpeedTestResult {
  std::string path;
  std::string name;
  std::string kind;  // "card" or "drive"
  std::optional<std::string> linkNote;
  std::optional<double> readMbS;
  std::optional<double> writeMbS;
  std::optional<double> readBackMbS;
  std::string verdict;
  std::string tone;  // "ok", "warn", "bad"
  std::optional<std::string> advice;
};
void to_json(nlohmann::ordered_json& j, const SpeedTestResult& r);

struct Verdict {
  std::string verdict;
  std::string tone;
  std::optional<std::string> advice;
};

// The verdict for a measured card (read speed) or drive (write speed).
Verdict speed_verdict(const std::string& kind, std::optional<double> read_mbs, std::optional<double> write_mbs);

// A speed in MB/s to one decimal, half away from zero; none below 32 MiB or without time.
std::optional<double> speed_from(std::uint64_t bytes, std::chrono::nanoseconds elapsed);

// A speed as the sentences print it: a whole number, an exact half to the even neighbour.
std::string whole_mbs(double mbs);

// The test's limits; tests shrink them, the program uses the defaults.
struct SpeedTestLimits {
  std::size_t chunk = 8'388'608;
  std::chrono::nanoseconds time_limit = std::chrono::seconds(5);
  std::uint64_t byte_limit = 1'073'741'824;
  std::size_t max_card_files = 20;
  std::uint64_t min_free = 1'342'177'280;
  // The monotonic clock; tests give one that moves with the bytes moved.
  std::function<std::chrono::nanoseconds()> now;
};

// One result per source (in order), then one per destination, reading and writing through
// `io`; the destinations' speeds are merged into the speeds file of `folder`. Never fails.
// Tests one device at a time; blocks for up to about 5 s per card and 10 s per drive.
std::vector<SpeedTestResult> drive_speed_test(const Io& io, const std::string& folder,
                                              const std::vector<std::string>& sources,
                                              const std::vector<std::string>& dests,
                                              const SpeedTestLimits& limits = {});

}  // namespace mk
