#pragma once
// Frame picks and the two small ffprobe questions that frame pictures, raw kinds and the clip
// sound source ask (the picture conversion and `io_error_text` are in picture_convert.h).
// None of them reports an error: what can't be told is 0 or "".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "clips/frame_picks.h"
#include "tools/media_tools.h"

namespace mk {

// The codec name of the clip's first video stream as ffprobe prints it, trimmed; "" when
// ffprobe can't tell or fails. Blocks up to `time_limit`.
std::string ffprobe_codec_name(const std::filesystem::path& ffprobe, const std::string& clip,
                               std::chrono::milliseconds time_limit = kMediaToolTimeLimit);

// The frame count of the clip's first video stream: its nb_frames, else duration × rate
// truncated; 0 when ffprobe can't tell. Blocks up to `time_limit`.
std::uint64_t ffprobe_frame_count(const std::filesystem::path& ffprobe, const std::string& clip,
                                  std::chrono::milliseconds time_limit = kMediaToolTimeLimit);

// The channel count of the clip's first sound stream when ffprobe names no layout for it
// (ffmpeg then can't mix it down on its own); 0 when it names one or can't tell. Blocks up to
// `time_limit`.
std::uint32_t ffprobe_unlaid_channels(const std::filesystem::path& ffprobe, const std::string& clip,
                                      std::chrono::milliseconds time_limit = kMediaToolTimeLimit);

// The same count from ffprobe's JSON answer text (a text that is no JSON reads as {}).
std::uint64_t frame_count_from_answer(const std::string& answer);

}  // namespace mk
