#pragma once
// What is said in one clip: its first 45 minutes of sound, made small with ffmpeg and sent
// inline to Gemini, come back as a transcript with speaker turns and a one-sentence summary.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "clips/sound_source.h"
#include "cloud_ai/gemini.h"
#include "platform/credentials.h"

namespace mk {

struct Transcript {
  std::string transcript;
  std::string summary;
  std::optional<GeminiUsage> usage;  // none when the answer had none or nothing was sent
};
void to_json(nlohmann::ordered_json& j, const Transcript& t);

// The longest stretch of sound sent, in seconds.
inline constexpr double kTranscribeSeconds = 2700.0;
// Sound shorter than this (about half a second) holds no speech worth a request.
inline constexpr std::size_t kShortestSound = 2000;
// How long the sound's ffmpeg run may take: at most 45 minutes of sound is read and no picture
// decoded, which takes a small fraction of that even from a slow share; a clip on a hung share
// or a stuck decoder must not hold a worker, and the page's transcription queue, for ever.
inline constexpr std::chrono::milliseconds kTranscribeFfmpegLimit{std::chrono::minutes(10)};

struct AudioExtractOptions {
  std::chrono::milliseconds time_limit = kTranscribeFfmpegLimit;
  SoundSourceTools sound_tools{};  // the raw clip helper, ffprobe and art-cmd as found
};

// The ffmpeg arguments that turn `source` into mono 16 kHz AAC (ADTS) at `output`.
std::vector<std::string> transcribe_ffmpeg_args(const std::string& source, const std::string& output);

// The clip's sound as AAC in ADTS framing, or one sentence: the locator's, "Couldn't make a
// work folder: …", "Couldn't start ffmpeg: …", "No sound could be read from this clip. …"
// (ffmpeg's own message, or the runner's when it was stopped at the limit), or the system's
// text for an output that can't be read. Every temporary file and folder is gone when it
// returns. Blocking; safe for concurrent use.
Result<std::string> transcribe_audio_extract(const std::string& clip, const AudioExtractOptions& options = {});

// The fixed transcription prompt, with "About this shoot: " and the context on one line when
// the context is not blank.
std::string transcribe_prompt(const std::optional<std::string>& context);

// The command. `clip` is full (the dispatcher checked it). Fails with the key sentence, the
// extraction's, generate_content's, "Gemini sent no text back." or reply_json's.
// Blocking; safe for concurrent use.
Result<Transcript> transcribe_clip(CredentialStore& store, const std::string& clip, const std::string& model,
                                   const std::optional<std::string>& context, const GeminiOptions& gemini = {},
                                   const AudioExtractOptions& extract = {});

}  // namespace mk
