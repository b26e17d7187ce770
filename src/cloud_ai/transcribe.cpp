/*
 * Gets the words spoken in a clip by way of ffmpeg and Gemini. transcribe_clip checks the key, has
 * transcribe_audio_extract make a small AAC file and read it into memory, then sends those bytes
 * with the prompt and a two-field schema and trims what comes back. The sound lives on disk only
 * during the extraction, in a work folder made for that call. Sound too short to hold speech ends
 * the job early with an empty transcript and no request.
 */
#include "cloud_ai/transcribe.h"

#include <unistd.h>

#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "clips/work_folder.h"
#include "cloud_ai/cloud_texts.h"
#include "cloud_ai/gemini_key.h"
#include "common/path_checks.h"
#include "common/text.h"
#include "platform/file_reads.h"
#include "tools/exiftool.h"
#include "tools/media_tools.h"

namespace mk {

namespace {
namespace fs = std::filesystem;

constexpr const char* kPrompt =
    "Transcribe all speech in this audio, word for word, in the language it is spoken. Start a new line at each change of speaker, beginning with \"Speaker 1:\", \"Speaker 2:\" and so on. Leave out music and background sound. If nobody speaks, return an empty transcript. Also give a one-sentence summary of what is said (empty if nothing is said). Never guess at words you can't hear; write [inaudible].";
constexpr const char* kAboutShoot = "\nAbout this shoot: ";

// Process id and clock in nanoseconds keep names from different runs apart; a clock set before
// 1970 counts as 0.
std::string output_name() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return fmt::format("mavikord-audio-{}-{}.aac", ::getpid(), std::max<std::int64_t>(0, ns.count()));
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Transcript& t) {
  j = nlohmann::ordered_json{{"transcript", t.transcript}, {"summary", t.summary}};
  if (t.usage) j["usage"] = *t.usage;
}

// The 2700 after -t is kTranscribeSeconds written out, so change both together. At 32 kbit/s a
// second takes about 4000 bytes, so the full 45 minutes come to roughly 10.8 MB, and
// kShortestSound's 2000 bytes to half a second.
std::vector<std::string> transcribe_ffmpeg_args(const std::string& source, const std::string& output) {
  return {"-v", "error", "-y", "-i", source, "-vn", "-ac", "1", "-ar", "16000", "-c:a", "aac", "-b:a", "32k",
          "-t", "2700", "-f", "adts", output};
}

Result<std::string> transcribe_audio_extract(const std::string& clip, const AudioExtractOptions& options) {
  // ffmpeg given a FIFO or a device waits on it, far past any answer the page waits for.
  if (auto refused = not_a_file_refusal(clip)) return fail(std::move(*refused));
  MK_ASSIGN(ffmpeg, locate_ffmpeg_tool("ffmpeg"));
  // A private folder of our own: a guessable name in the shared temporary folder could be
  // planted as a link first, and ffmpeg's -y would write through it, and what is read back
  // and sent might be someone else's.
  MK_ASSIGN(folder_path, tool_temp_dir("audio"));
  WorkFolder folder(folder_path);
  fs::path output = folder.path() / output_name();

  SoundSource source = clip_sound_source(clip, kTranscribeSeconds, options.sound_tools);
  auto run = run_media_tool(ffmpeg, transcribe_ffmpeg_args(source.path.string(), output.string()), options.time_limit);
  // Deleted before the run's result is looked at, so the failure returns below don't leave it
  // behind.
  if (source.temporary) delete_sound_temporary(*source.temporary);
  if (!run) {
    // No run result means the runner itself failed: either ffmpeg never started, or it was ended,
    // for example at the time limit. An ffmpeg that ran and reported an error is handled further
    // down.
    if (run.error().is(Kind::notStarted))
      return fail(fmt::format(fmt::runtime(cloud_texts::kFfmpegNotStarted), run.error().why));
    return fail(fmt::format(fmt::runtime(cloud_texts::kNoSound), run.error().words()));
  }
  // Read before the file is removed, but judged only after ffmpeg's own result, so a failed run is
  // reported in ffmpeg's words and not as a missing output file.
  auto bytes = read_regular_file(output.string(), std::numeric_limits<std::uint64_t>::max());
  std::error_code ec;
  fs::remove(output, ec);
  if (!run->succeeded())
    return fail(fmt::format(fmt::runtime(cloud_texts::kNoSound), trim_unicode_white_space(lossy_utf8(run->err))));
  if (!bytes) return fail(bytes.error().words());
  return std::move(*bytes);
}

std::string transcribe_prompt(const std::optional<std::string>& context) {
  std::string prompt = kPrompt;
  // A blank context would leave a dangling "About this shoot:". Line breaks are folded so the
  // context stays on that one line.
  if (context && !trim_unicode_white_space(*context).empty()) prompt += kAboutShoot + single_line(*context);
  return prompt;
}

Result<Transcript> transcribe_clip(CredentialStore& store, const std::string& clip, const std::string& model,
                                   const std::optional<std::string>& context, const GeminiOptions& gemini,
                                   const AudioExtractOptions& extract) {
  auto key = gemini_key(store);
  if (!key) return fail(cloud_texts::kNoKey);
  MK_ASSIGN(sound, transcribe_audio_extract(clip, extract));
  // Counts as success: empty texts and no usage, as nothing was sent.
  if (sound.size() < kShortestSound) return Transcript{};

  namespace s = gemini_schema;
  GeminiCall call{.model = model, .text = transcribe_prompt(context), .temperature = 0.0,
                  .schema = s::object({{"transcript", s::string()}, {"summary", s::string()}}, {"transcript", "summary"})};
  call.media.push_back({"audio/aac", std::move(sound)});
  MK_ASSIGN(answer, generate_content(*key, call, gemini));
  auto text = reply_text(answer);
  if (!text) return fail(cloud_texts::kNoTranscriptText);
  MK_ASSIGN(reply, reply_json(*text));
  return Transcript{std::string(trim_unicode_white_space(json_text(json_member(reply, "transcript")))),
                    std::string(trim_unicode_white_space(json_text(json_member(reply, "summary")))), gemini_usage(answer)};
}

}  // namespace mk
