/*
 * Turns one photo or clip, given as preview pictures and optional facts, into keywords, a caption,
 * a headline and perhaps a shot list. tag_image drives it: it judges the frame times, loads the
 * pictures, sends prompt and schema in one Gemini call, then parses and cleans the reply. That one
 * timing decision goes to tag_prompt, tag_schema and clean_tag_answer alike, so shots are asked
 * for, required and read back together or not at all. The functions share no changing state, only
 * the fixed texts.
 */
#include "cloud_ai/tag_image.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "cloud_ai/cloud_texts.h"
#include "cloud_ai/gemini_key.h"
#include "cloud_ai/sent_log.h"
#include "common/path_checks.h"
#include "common/text.h"
#include "platform/file_reads.h"
#include "tools/clip_text.h"
#include "tools/exiftool.h"

namespace mk {

namespace {

constexpr double kTemperature = 0.2;

// Filled by tag_prompt with four values in this order: the number of pictures, the length as m:ss,
// the list of frame times, and the length in whole seconds. The length comes twice because frames
// are listed as m:ss while the segments are asked for in seconds. fmt reads this text, so a
// literal brace added to it must be doubled.
constexpr const char* kFramesTimed =
    "\nThese {} images are frames spread through one video clip of {} (m:ss), in order: {}. Describe the clip as a whole.\nAlso return a shot list: the clip from start to end as segments in order, each with start and end in seconds and a short label (up to 12 words: shot size and subject, e.g. \"wide of the kitchen\", \"close-up of hands kneading dough\"). Group consecutive frames that show the same framing and subject into one segment; start a new one where the framing, subject or place changes. A brief insert between two longer views is a cutaway: label it \"cutaway: …\". Only the frames above were seen, so boundaries are approximate: put each boundary halfway between the last frame of one segment and the first frame of the next. Segments cover the whole clip without gaps or overlaps, the first from 0, the last ending at {} seconds. A clip that holds one framing throughout is one segment.";
constexpr const char* kFramesUntimed =
    "\nThese {} images are frames spread through one video clip, in order. Describe the clip as a whole.";
constexpr const char* kPosition = "\nGPS position where this was shot: {:.5f}, {:.5f}.";
constexpr const char* kPlace = "\nPlace (from the GPS position and the photographer's place names): {}.";
constexpr const char* kCamera = "\nCamera date and time: {}.";
constexpr const char* kSpeech = "\nWhat is said in the clip, in brief: {}";
constexpr const char* kHeadlineAsk = "\nAlso return a headline: a short title for the picture, 3 to 8 words, no full stop.";
constexpr const char* kKeywordCase =
    "\nWrite keywords in lower case, except proper names (people, places, organisations, brands) and established "
    "capitalised terms.";

// One line of model text as the page shows it: breaks become blanks, the ends trimmed.
std::string one_trimmed_line(std::string_view text) {
  return std::string(trim_unicode_white_space(single_line(text)));
}

// Callers trim first, since a blank after the last stop would end the loop at once. A text of
// nothing but stops comes out empty.
std::string without_trailing_stops(std::string text) {
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const TagShot& s) {
  j = nlohmann::ordered_json{{"start", s.start}, {"end", s.end}, {"text", s.text}};
}

// The shots key is left out when there was no timing, but written as an empty array when timing
// was used and no segment of the reply survived, so a reader can tell the two apart.
void to_json(nlohmann::ordered_json& j, const TagResult& r) {
  j = nlohmann::ordered_json{{"keywords", r.keywords}, {"caption", r.caption}, {"headline", r.headline}};
  if (r.shots) {
    nlohmann::ordered_json shots = nlohmann::ordered_json::array();
    for (const auto& s : *r.shots) shots.push_back(s);
    j["shots"] = std::move(shots);
  }
  if (r.usage) j["usage"] = *r.usage;
}

std::optional<FrameTiming> usable_frame_timing(const TagRequest& request) {
  // Written as !(x > 0) so that a NaN length is refused along with zero and negative ones.
  if (!request.frame_times || !request.duration_sec || !(*request.duration_sec > 0)) return std::nullopt;
  // Times and previews are paired by position: with five times for six pictures nothing says which
  // one lacks its time, so the whole set is dropped and the item is tagged without a shot list.
  if (request.frame_times->size() != request.previews.size() || request.frame_times->size() < 2) return std::nullopt;
  return FrameTiming{*request.frame_times, *request.duration_sec};
}

std::string format_clip_duration(double seconds) {
  // Rounded once, before the split, so 59.6 becomes 60 and reads 1:00, not 0:60. 3725.2 becomes
  // 3725, which splits into h 1, m 2, s 5 and reads 1:02:05.
  std::uint64_t total = round_to_u64(std::max(seconds, 0.0));
  std::uint64_t s = total % 60, m = total / 60 % 60, h = total / 3600;
  if (total < 3600) return fmt::format("{}:{:02}", total / 60, s);
  return fmt::format("{}:{:02}:{:02}", h, m, s);
}

std::vector<std::string> format_frame_times(const std::vector<double>& times) {
  std::vector<std::string> out;
  out.reserve(times.size());
  // Numbered from 1 in the order of the previews, which is also the order preview_parts attaches
  // them, so "frame 2" in the prompt means the second picture.
  for (std::size_t i = 0; i < times.size(); ++i)
    out.push_back(fmt::format("frame {} at {}", i + 1, format_clip_duration(times[i])));
  return out;
}

// Each added text starts with its own line break, so an absent fact leaves no gap and the order of
// the appends is the order Gemini reads them in.
std::string tag_prompt(const TagRequest& r, const std::optional<FrameTiming>& timing) {
  std::string text = r.prompt;
  if (timing) {
    text += fmt::format(fmt::runtime(kFramesTimed), r.previews.size(), format_clip_duration(timing->duration_sec),
                        fmt::join(format_frame_times(timing->times), ", "), fmt::format("{:.0f}", timing->duration_sec));
  } else if (r.previews.size() >= 2) {
    // Without usable times, several pictures still have to be announced as one clip. A single
    // picture gets no line about frames.
    text += fmt::format(fmt::runtime(kFramesUntimed), r.previews.size());
  }
  // One coordinate alone places nothing, so both are needed. Five decimals of a degree is about a
  // metre.
  if (r.lat && r.lon) text += fmt::format(fmt::runtime(kPosition), *r.lat, *r.lon);
  if (r.place) {
    // Put on one line so that a break inside the text can't pass for another context line; a blank
    // text adds nothing. Speech is handled the same way.
    if (std::string place = one_trimmed_line(*r.place); !place.empty()) text += fmt::format(fmt::runtime(kPlace), place);
  }
  if (r.captured) text += fmt::format(fmt::runtime(kCamera), *r.captured);
  if (r.speech) {
    if (std::string speech = one_trimmed_line(*r.speech); !speech.empty())
      text += fmt::format(fmt::runtime(kSpeech), speech);
  }
  text += kHeadlineAsk;
  text += kKeywordCase;
  return text;
}

// The property names must stay the ones clean_tag_answer and answer_shots look up. A segment's
// label is "shot" here and in the reply, but "text" in the JSON made from a TagShot.
nlohmann::json tag_schema(bool with_shots) {
  namespace s = gemini_schema;
  std::vector<std::pair<std::string, nlohmann::json>> props = {
      {"keywords", s::array(s::string())}, {"caption", s::string()}, {"headline", s::string()}};
  std::vector<std::string> required = {"keywords", "caption", "headline"};
  if (with_shots) {
    props.emplace_back("shots", s::array(s::object({{"start", s::number()}, {"end", s::number()}, {"shot", s::string()}},
                                                   {"start", "end", "shot"})));
    required.emplace_back("shots");
  }
  return s::object(std::move(props), std::move(required));
}

Result<std::vector<GeminiMedia>> preview_parts(const std::vector<std::string>& paths) {
  std::vector<GeminiMedia> parts;
  parts.reserve(paths.size());
  for (const auto& path : paths) {
    // Sent as they are: the page made them, and a picture it couldn't render is its business.
    auto bytes = read_regular_file(path, std::numeric_limits<std::uint64_t>::max());
    // One unreadable picture fails the whole request: leaving it out would make the prompt's
    // picture count wrong and shift the frame numbers after it.
    if (!bytes) return fail(fmt::format(fmt::runtime(cloud_texts::kPreviewUnreadable), bytes.error().words()));
    parts.push_back({"image/jpeg", std::move(*bytes)});
  }
  return parts;
}

std::optional<std::vector<TagShot>> answer_shots(const std::optional<FrameTiming>& timing, const nlohmann::json& reply) {
  if (!timing) return std::nullopt;
  std::vector<TagShot> shots;
  const nlohmann::json& list = json_member(reply, "shots");
  // Timing was used, so a reply without a proper list gives an empty list, not none.
  if (!list.is_array()) return shots;
  const double duration = timing->duration_sec;
  for (const auto& item : list) {
    std::string label = without_trailing_stops(one_trimmed_line(json_text(json_member(item, "shot"))));
    const nlohmann::json& start = json_member(item, "start");
    const nlohmann::json& end = json_member(item, "end");
    // A segment missing its label or a numeric bound is skipped alone; the others are kept.
    if (label.empty() || !start.is_number() || !end.is_number()) continue;
    // With a 12 second clip, -1 to 20 becomes 0 to 12, while 14 to 20 becomes 12 to 12 and is
    // dropped by the check below for having no length.
    double a = std::clamp(start.get<double>(), 0.0, duration);
    double b = std::clamp(end.get<double>(), 0.0, duration);
    if (!(b > a)) continue;
    shots.push_back({a, b, std::move(label)});
  }
  std::ranges::stable_sort(shots, {}, &TagShot::start);
  return shots;
}

TagResult clean_tag_answer(const nlohmann::json& reply, const nlohmann::json& answer,
                           const std::optional<FrameTiming>& timing) {
  TagResult r;
  for (const auto& raw : json_value_text(json_member(reply, "keywords"))) {
    std::string word = one_trimmed_line(raw);
    if (word.empty()) continue;
    // The first spelling wins: after "Beach", a later "beach" is left out. The keywords otherwise
    // keep the reply's order.
    bool seen = std::ranges::any_of(r.keywords, [&](const std::string& k) { return same_ignoring_ascii_case(k, word); });
    if (!seen) r.keywords.push_back(std::move(word));
  }
  r.caption = one_trimmed_line(json_text(json_member(reply, "caption")));
  r.headline = without_trailing_stops(one_trimmed_line(json_text(json_member(reply, "headline"))));
  r.shots = answer_shots(timing, reply);
  // Token counts come from the whole response, since the parsed reply holds only the fields the
  // schema asked for.
  r.usage = gemini_usage(answer);
  return r;
}

std::string tag_result_text(const TagResult& r) {
  std::string text = fmt::format("{} keywords, caption {} chars", r.keywords.size(), page_length(r.caption));
  if (r.shots && !r.shots->empty()) text += fmt::format(", {} shots", r.shots->size());
  return text;
}

Result<TagResult> tag_image(CredentialStore& store, const TagRequest& request, const GeminiOptions& options) {
  auto key = gemini_key(store);
  // The key is checked before anything else, so without one no preview is read and the key
  // sentence wins over the one for missing previews.
  if (!key) return fail(cloud_texts::kNoKey);
  auto timing = usable_frame_timing(request);
  if (request.previews.empty()) return fail(cloud_texts::kNoPreview);
  MK_ASSIGN(media, preview_parts(request.previews));
  GeminiCall call{.model = request.model,
                  .media = std::move(media),
                  .text = tag_prompt(request, timing),
                  .temperature = kTemperature,
                  .schema = tag_schema(timing.has_value())};
  MK_ASSIGN(answer, generate_content(*key, call, options));
  auto text = reply_text(answer);
  if (!text) return fail(cloud_texts::kNoTagText);
  MK_ASSIGN(reply, reply_json(*text));
  return clean_tag_answer(reply, answer, timing);
}

}  // namespace mk
