/*
 * Puts single questions to ffprobe about the first video or sound stream of a clip and turns the
 * printed answers into a codec name, a frame count or a channel count. Each question is one run of
 * the tool within the caller's limit. The JSON answers are parsed with exceptions off and checked
 * for shape before a stream is read, so an odd answer ends as 0 instead of a throw.
 */
#include "clips/media_queries.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/numbers.h"
#include "clips/frame_picks.h"
#include "common/path_checks.h"
#include "common/text.h"
#include "tools/clip_text.h"

namespace mk {

std::string ffprobe_codec_name(const std::filesystem::path& ffprobe, const std::string& clip, std::chrono::milliseconds limit) {
  auto run = run_media_tool(
      ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of", "default=nw=1:nk=1", clip},
      limit);
  if (!run || !run->succeeded()) return "";
  return std::string(trim_unicode_white_space(lossy_utf8(run->out)));
}

std::uint64_t frame_count_from_answer(const std::string& text) {
  auto answer = nlohmann::json::parse(text, nullptr, false);
  // Text that is no JSON becomes an empty object, so the lookups below find nothing instead of
  // working on a discarded value.
  if (answer.is_discarded()) answer = nlohmann::json::object();
  nlohmann::json stream;
  if (answer.is_object() && answer.contains("streams") && answer["streams"].is_array() && !answer["streams"].empty())
    stream = answer["streams"][0];
  auto text_of = [](const nlohmann::json& j, const char* key) {
    return j.is_object() && j.contains(key) ? json_text(j[key]) : std::string();
  };
  // A missing, unreadable or zero nb_frames falls through to the estimate from duration and rate.
  if (auto n = parse_decimal_u64(text_of(stream, "nb_frames")); n && *n != 0) return *n;
  std::string d = answer.is_object() && answer.contains("format") ? text_of(answer["format"], "duration") : "";
  const double duration = read_number(d).value_or(0);
  auto rate = parse_frame_rate(text_of(stream, "r_frame_rate"));
  if (!rate) return 0;
  // A duration of 10.5 at 25/1 gives 262.5, counted as 262.
  return saturate_to_u64(duration * rate->first / rate->second);
}

std::uint64_t ffprobe_frame_count(const std::filesystem::path& ffprobe, const std::string& clip, std::chrono::milliseconds limit) {
  auto run = run_media_tool(ffprobe,
                            {"-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=nb_frames,r_frame_rate:format=duration", "-of", "json", clip},
                            limit);
  // The exit status isn't checked here, unlike in the other two questions: whatever was printed is
  // still parsed.
  if (!run) return 0;
  return frame_count_from_answer(run->out);
}

std::uint32_t ffprobe_unlaid_channels(const std::filesystem::path& ffprobe, const std::string& clip,
                                      std::chrono::milliseconds limit) {
  auto run = run_media_tool(
      ffprobe, {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=channels,channel_layout", "-of", "json", clip},
      limit);
  if (!run || !run->succeeded()) return 0;
  auto answer = nlohmann::json::parse(run->out, nullptr, false);
  if (!answer.is_object() || !answer.contains("streams") || !answer["streams"].is_array() || answer["streams"].empty())
    return 0;
  const nlohmann::json& stream = answer["streams"][0];
  if (!stream.is_object()) return 0;
  const std::string layout = stream.contains("channel_layout") ? json_text(stream["channel_layout"]) : std::string();
  // A layout given as "unknown" counts as no layout.
  if (!layout.empty() && layout != "unknown") return 0;
  const auto channels = stream.contains("channels") ? parse_decimal_u64(json_text(stream["channels"])) : std::nullopt;
  // A count that doesn't fit 32 bits gives 0 rather than a value cut short by the cast.
  return channels && *channels <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(*channels) : 0;
}

}  // namespace mk
