/*
 * Carries the keyword and face records between JSON and C++. Each reader resets its record first,
 * so nothing of an earlier value survives, and then leaves the checking of members to
 * strict::read_record. Labels and faces go both ways, read from the helper's answer and written
 * for the page, while the result records are only written.
 */
#include "sense_cmd/vision_records.h"

#include <cmath>
#include <limits>

#include "app/command_args.h"

namespace mk {

namespace {

// A number the page can read: JSON has no NaN or infinity.
nlohmann::ordered_json number(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

// Lets "print" be left out but not be null, which is refused here before the list reader sees it.
strict::Check read_double_list(strict::Value v, std::vector<double>& out) {
  if (v->kind == strict::Kind::null) return strict::invalid_type(v, "a sequence");
  return strict::read_value(v, out);
}

}  // namespace

strict::Check read_value(strict::Value v, VisionJob& out) {
  out = VisionJob{};
  return strict::read_record(v, "VisionJob", {strict::required("path", out.path), strict::required("images", out.images)});
}

void from_json(const nlohmann::json& j, VisionJob& out) { strict::from_json_or_throw(j, out); }

// Stops at the first image path that is refused and returns that failure; a job without images
// passes.
Status check_full_paths(const VisionJobs& jobs) {
  for (const auto& job : jobs.items)
    for (const auto& image : job.images) MK_TRY(check_record_path(image));
  return ok();
}

strict::Check read_value(strict::Value v, VisionLabel& out) {
  out = VisionLabel{};
  return strict::read_record(v, "VisionLabel",
                             {strict::required("label", out.label), strict::required("confidence", out.confidence)});
}

void to_json(nlohmann::ordered_json& j, const VisionLabel& l) {
  j = nlohmann::ordered_json::object();
  j["label"] = l.label;
  j["confidence"] = number(l.confidence);
}

void to_json(nlohmann::ordered_json& j, const ClassifyResult& r) {
  j = nlohmann::ordered_json::object();
  j["path"] = r.path;
  // Set before the loop so that a result without labels is written as [] and not null; "error", in
  // contrast, appears only when there is one.
  j["labels"] = nlohmann::ordered_json::array();
  for (const auto& l : r.labels) j["labels"].push_back(l);
  if (r.error) j["error"] = *r.error;
}

// The four box numbers must be there; a face without "clear" counts as clear, and one without
// "print" gets an empty list.
strict::Check read_value(strict::Value v, VisionFace& out) {
  out = VisionFace{};
  return strict::read_record(v, "VisionFace",
                             {strict::required("x", out.x), strict::required("y", out.y), strict::required("w", out.w),
                              strict::required("h", out.h), strict::defaulted("print", out.print, read_double_list),
                              strict::defaulted("clear", out.clear)});
}

void to_json(nlohmann::ordered_json& j, const VisionFace& f) {
  j = nlohmann::ordered_json::object();
  j["x"] = number(f.x);
  j["y"] = number(f.y);
  j["w"] = number(f.w);
  j["h"] = number(f.h);
  j["print"] = nlohmann::ordered_json::array();
  // A number that isn't finite becomes null in its own place, so the list keeps its length and
  // positions.
  for (double p : f.print) j["print"].push_back(number(p));
  j["clear"] = f.clear;
}

void to_json(nlohmann::ordered_json& j, const FaceResult& r) {
  j = nlohmann::ordered_json::object();
  j["image"] = r.image;
  j["kind"] = r.kind;
  j["faces"] = nlohmann::ordered_json::array();
  for (const auto& f : r.faces) j["faces"].push_back(f);
  if (r.error) j["error"] = *r.error;
}

// Widened before the arithmetic, so the result is the double nearest to the short decimal: 0.9f,
// about 0.89999998, gives 900 and then 0.9.
double round_confidence(float score) { return std::round(static_cast<double>(score) * 1000.0) / 1000.0; }

}  // namespace mk
