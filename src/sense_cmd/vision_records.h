#pragma once
// The keyword and face records of the page, as the in-process engine and the vision helper make
// them. Written in their field order; numbers that aren't finite are written as null.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "common/strict_json.h"

namespace mk {

// One media file to tag: `path` is echoed back and never opened; `images` are the pictures.
struct VisionJob {
  std::string path;
  std::vector<std::string> images;
};
strict::Check read_value(strict::Value v, VisionJob& out);
void from_json(const nlohmann::json& j, VisionJob& out);

// The `jobs` argument: every entry of every job's `images` must be a full path, jobs in order;
// a job's own `path` is never checked.
struct VisionJobs {
  using read_as = std::vector<VisionJob>;
  std::vector<VisionJob> items;
};
Status check_full_paths(const VisionJobs& jobs);

struct VisionLabel {
  std::string label;
  double confidence = 0;
};
strict::Check read_value(strict::Value v, VisionLabel& out);
void to_json(nlohmann::ordered_json& j, const VisionLabel& l);

struct ClassifyResult {
  std::string path;
  std::vector<VisionLabel> labels;
  std::optional<std::string> error;
};
void to_json(nlohmann::ordered_json& j, const ClassifyResult& r);

struct VisionFace {
  double x = 0, y = 0, w = 0, h = 0;
  std::vector<double> print;
  bool clear = true;
};
strict::Check read_value(strict::Value v, VisionFace& out);
void to_json(nlohmann::ordered_json& j, const VisionFace& f);

struct FaceResult {
  std::string image;
  std::string kind;
  std::vector<VisionFace> faces;
  std::optional<std::string> error;
};
void to_json(nlohmann::ordered_json& j, const FaceResult& r);

// round(x × 1000) / 1000 in double, halves away from zero: 0.12345 → 0.123, 0.9996 → 1.
double round_confidence(float score);

}  // namespace mk
