#pragma once
// Small JPEG pictures of one clip for the page: frames spread over a video clip, a raw clip or
// a frame folder, or the waveform of a sound file. Every call makes its pictures anew and
// overwrites files of the same names in the output folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace mk {

struct FrameRequest {
  std::string clip;     // full path of a clip file or a frame folder
  std::string out_dir;  // full path of the folder that receives the pictures
  double duration_sec = 0;
  std::uint32_t count = 1;   // 0 counts as 1, above 60 as 60
  std::uint32_t max_px = 0;  // size limit; each road applies it its own way
  bool boost = false;        // a contrast and colour boost on ffmpeg's video frames
};

// How long each outside run of one call may take. A run that is stopped counts as failed:
// its frame is left out, or the next road is tried.
struct FrameTimeLimits {
  std::chrono::milliseconds probe{std::chrono::minutes(1)};     // each ffprobe question
  std::chrono::milliseconds frame{std::chrono::minutes(2)};     // one ffmpeg frame
  std::chrono::milliseconds art_frame{std::chrono::minutes(2)}; // one art-cmd frame
  // The waveform decodes the whole file, the helper decodes every frame asked for: both get
  // a base and a part that grows with the work. Unset: waveform_time_limit, helper_time_limit.
  std::optional<std::chrono::milliseconds> waveform, helper;
};

// Two minutes, plus one second for every 10 MB of the sound file.
std::chrono::milliseconds waveform_time_limit(std::uintmax_t file_bytes);
// One minute, plus 30 seconds for each frame asked for.
std::chrono::milliseconds helper_time_limit(std::uint32_t frames);

// The most frames one call makes, and the count a request works with.
inline constexpr std::uint32_t kMaxFrames = 60;
std::uint32_t working_frame_count(std::uint32_t count);

// "<outDir>/<stem>_<EXT>_<key>_f<position+1>.jpg": EXT the clip's extension upper-cased
// (Unicode), or "SEQ" without one; key the clip folder's preview_folder_key. Fails with "Bad
// file name" when the clip path has no file name.
Result<std::filesystem::path> frame_output_path(const std::string& clip, const std::filesystem::path& out_dir,
                                                std::uint32_t position);

// The waveform's size for a size limit: width 320..1920, height width × 9 / 16.
std::pair<std::uint32_t, std::uint32_t> waveform_size(std::uint32_t max_px);
// ffmpeg's arguments (after the program) drawing the waveform of `sound` into `output`. A
// sound of `unlaid_channels` (more than one, with no channel layout) is mixed down channel by
// channel, as ffmpeg's own down-mix needs a layout.
std::vector<std::string> waveform_args(const std::string& sound, const std::filesystem::path& output,
                                       std::uint32_t max_px, std::uint32_t unlaid_channels = 0);

// The video frame filter: width at most max_px (never enlarged, even height), then the
// ProRes RAW levels chain and the boost when asked for.
std::string video_frame_filter(std::uint32_t max_px, bool prores_raw, bool boost);
// The seek time of frame i of `count` over `duration_sec`, with exactly three decimals
// ("0.000" when the duration is not above 0).
std::string frame_seek_text(std::uint32_t i, std::uint32_t count, double duration_sec);
// ffmpeg's arguments (after the program) for one frame, the seek before the input.
std::vector<std::string> video_frame_args(const std::string& seek, const std::string& source,
                                          const std::string& filter, const std::filesystem::path& output);

// The pictures made, full paths in frame order (never empty), or the sentence saying why
// there are none. Runs its outside programs one after the other, each within its limit.
// Safe for concurrent use; two calls for the same clip and folder write the same names.
Result<std::vector<std::string>> extract_frames(const FrameRequest& request, const FrameTimeLimits& limits = {});

}  // namespace mk
