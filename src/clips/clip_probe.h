#pragma once
// One video or sound file turned into a clip record: ffprobe's description, the sound file's
// broadcast-WAV and iXML chunks, and a camera XML sidecar beside the clip.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "clips/clip_record.h"
#include "tools/media_tools.h"

namespace mk {

// How long one ffprobe run of the clip scan may take: a file that makes ffprobe hang costs
// that clip, not the scan.
inline constexpr std::chrono::milliseconds kClipProbeTimeLimit{std::chrono::seconds(60)};

// Runs ffprobe once on `path` and builds its record with `clip_record_from_ffprobe`.
// ffprobe's error output as one line, the cause only: the readers' own causes without their
// "[name @ 0x…]" heads when there are any, else its summary lines without the leading
// "<path>: "; repeated causes once, joined by "; ".
std::string ffprobe_failure_cause(std::string_view err, std::string_view path);
// Those causes in the order ffmpeg or ffprobe wrote them, each once: the readers' and filters'
// own words (every "[name @ 0x…] " head taken off) when there are any, else the summary lines.
std::vector<std::string> tool_failure_causes(std::string_view err, std::string_view path);

// Fails with the runner's sentence (can't start, time limit), "ffprobe couldn't read <path>:
// <cause>" (ffprobe_failure_cause), "ffprobe couldn't read this file" (no JSON) or "<path> has no video
// stream". Blocks; keeps no state.
Result<ClipRecord> probe_clip_ffprobe(const std::filesystem::path& ffprobe, const std::string& path,
                                      std::chrono::milliseconds time_limit = kClipProbeTimeLimit);

// The record of `path` from ffprobe's JSON answer: the chosen video stream (the first that is
// no cover picture) or, for a .wav/.bwf with sound, the sound file with its chunks; then the
// timecode fallback, the container's tags and the camera XML sidecar. Reads only the sound
// file's chunks and the sidecar. Fails with "<path> has no video stream".
Result<ClipRecord> clip_record_from_ffprobe(const std::string& path, const nlohmann::json& answer);

// The value of `attribute` in the start tag of the first <element …>; no entity decoding.
std::optional<std::string> xml_attribute(std::string_view xml, std::string_view element, std::string_view attribute);

// HH:MM:SS:FF from a Sony "LtcChange" value: eight hexadecimal digits, four BCD bytes of
// frames, seconds, minutes and hours.
std::optional<std::string> sony_ltc_timecode(std::string_view value);

}  // namespace mk
