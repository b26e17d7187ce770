#pragma once
// Where a transcription reads a clip's sound from: for camera raw clips a WAV exported by the
// raw clip helper or by ARRI's tool, or a proxy beside the clip; for everything else the clip.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace mk {

struct SoundSource {
  std::filesystem::path path;  // the file (or, in the last resort, the folder) to read
  // A private work folder that exists only for this transcription, holding `path`; the
  // caller removes it with `delete_sound_temporary` after reading the sound.
  std::optional<std::filesystem::path> temporary;
};

// The outside programs, each replaceable so tests can fake or hide them. Left empty, each
// takes the program's own: `locate_rawclip_helper`, `locate_ffmpeg_tool("ffprobe")`,
// `art_cmd_path`.
struct SoundSourceTools {
  std::function<std::optional<std::filesystem::path>()> rawclip_helper, ffprobe, art_cmd;
  // The limit of each export run; `sound_export_time_limit` when unset.
  std::optional<std::chrono::milliseconds> time_limit;
};

// How long one sound export may take: two minutes, plus the stretch asked for (an export
// runs at least as fast as playback), plus one second for every 20 MB of the clip.
std::chrono::milliseconds sound_export_time_limit(std::uintmax_t clip_bytes, double max_seconds);

// The sound for one clip (a file, or a folder counted as one clip), at most `max_seconds`
// long where an export is made. Tries in order: a folder's first WAV; the raw clip helper's
// "audio" for .braw, .r3d and .nev; art-cmd for an ARRIRAW frame folder or an .mxf whose
// codec ffprobe can't name; the proxy of a raw clip or of such an .mxf; the clip itself.
// A failed attempt removes its own work folder. Never fails; runs at most two programs,
// one after the other, each with a time limit.
SoundSource clip_sound_source(const std::string& clip, double max_seconds, const SoundSourceTools& tools = {});

// Removes a temporary item: a folder with everything in it, a file by itself. Failures are
// ignored.
void delete_sound_temporary(const std::filesystem::path& item);

}  // namespace mk
