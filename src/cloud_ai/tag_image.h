#pragma once
// Keywords, a caption, a headline and, for a clip whose frame times are known, a shot list
// for one photo or clip, from the preview pictures the page rendered for it.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "cloud_ai/gemini.h"
#include "platform/credentials.h"

namespace mk {

// What the page sends for one item.
struct TagRequest {
  std::vector<std::string> previews;  // full paths, in order (a photo's preview, or a clip's frames)
  std::string model;
  std::string prompt;  // the user's instructions, sent first and unchanged
  std::optional<double> lat, lon;
  std::optional<std::string> captured, place, speech;
  std::optional<std::vector<double>> frame_times;
  std::optional<double> duration_sec;
};

struct TagShot {
  double start = 0;
  double end = 0;
  std::string text;
  bool operator==(const TagShot&) const = default;
};
void to_json(nlohmann::ordered_json& j, const TagShot& s);

struct TagResult {
  std::vector<std::string> keywords;
  std::string caption;
  std::string headline;
  std::optional<std::vector<TagShot>> shots;  // present exactly when the frame times were used
  std::optional<GeminiUsage> usage;
};
void to_json(nlohmann::ordered_json& j, const TagResult& r);

// The frame times with the clip's length, when they can place every preview on the clip:
// as many times as previews, at least two, and a length above 0. None otherwise.
struct FrameTiming {
  std::vector<double> times;
  double duration_sec = 0;
};
std::optional<FrameTiming> usable_frame_timing(const TagRequest& request);

// Seconds as m:ss below an hour, h:mm:ss from one; negative counts as 0, halves round up.
std::string format_clip_duration(double seconds);
// "frame 1 at 0:03", "frame 2 at 0:09", …
std::vector<std::string> format_frame_times(const std::vector<double>& times);

// The instructions followed by the context lines the request gives (frames, position,
// place, camera time, speech, and the two fixed asks).
std::string tag_prompt(const TagRequest& request, const std::optional<FrameTiming>& timing);
// The response schema, with "shots" only when the frame times are used.
nlohmann::json tag_schema(bool with_shots);

// Each file read whole and labelled "image/jpeg", unchanged; or "Couldn't read preview:
// <the system's text>" for the first that can't be read. Blocking.
Result<std::vector<GeminiMedia>> preview_parts(const std::vector<std::string>& paths);

// The shot list of a parsed reply: labelled segments with number bounds, clamped into the
// clip, non-empty, sorted by start (ties keep the reply's order). None without timing.
std::optional<std::vector<TagShot>> answer_shots(const std::optional<FrameTiming>& timing,
                                                 const nlohmann::json& reply);
// The whole clean-up of one answer: `reply` is its parsed text, `answer` the response.
TagResult clean_tag_answer(const nlohmann::json& reply, const nlohmann::json& answer,
                           const std::optional<FrameTiming>& timing);

// The result as the log of what left this computer words it: "<n> keywords, caption <c> chars"
// and ", <s> shots" when there are any (lengths as the page counts them).
std::string tag_result_text(const TagResult& r);

// The command. The paths are full (the dispatcher checked them). Fails with the key
// sentence, "No preview to send.", the preview sentence, generate_content's sentences,
// "Gemini sent no text back (the image may have been blocked)." or reply_json's. Blocking;
// safe for concurrent use.
Result<TagResult> tag_image(CredentialStore& store, const TagRequest& request, const GeminiOptions& options = {});

}  // namespace mk
