#pragma once
// The client side of the outside vision helper: its command lines, how its answers are read,
// how keyword jobs are spread over worker threads, and what each failure becomes. Each run is
// one child process, ended at its time limit.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "sense_cmd/vision_records.h"

namespace mk {

struct VisionHelperLimits {
  std::chrono::milliseconds picture{std::chrono::seconds(120)};  // "classify" and "faces"
  std::chrono::milliseconds version{std::chrono::seconds(10)};
};

// The helper runs of one keyword call at once.
inline constexpr int kKeywordHelperThreads = 4;

// The shortest text that reads back as the same double, without exponent or ".0":
// 0.3 → "0.3", 1 → "1", 1e-7 → "0.0000001".
std::string lowest_confidence_text(double min);

// One picture's labels in the helper's order, or the sentence of its failure.
Result<std::vector<VisionLabel>> vision_classify_request(const std::filesystem::path& helper, const std::string& picture,
                                                         double min, const VisionHelperLimits& limits = {});

// One result per job, in the order the jobs finish; failures stay inside the results. Runs
// kKeywordHelperThreads threads of its own and blocks until every job is done.
std::vector<ClassifyResult> run_keyword_helper_jobs(const std::vector<VisionJob>& jobs, const std::filesystem::path& helper,
                                                    double min, const VisionHelperLimits& limits = {});

// One FaceResult of kind "vision" per picture, in order; never fails as a whole.
std::vector<FaceResult> run_vision_faces(const std::vector<std::string>& images, const std::filesystem::path& helper,
                                         const VisionHelperLimits& limits = {});

// The helper's "version" answer as plain text; none when there is no helper or no readable answer.
std::optional<std::string> vision_helper_version(const VisionHelperLimits& limits = {});
std::optional<std::string> vision_helper_version(const std::filesystem::path& helper, const VisionHelperLimits& limits);

}  // namespace mk
