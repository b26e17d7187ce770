#pragma once
// The still frames a clip's shot list is made from: its keyframes, timed from ffmpeg's own frame
// log, or a fixed grid of grabbed frames when a clip gives fewer than two.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "tools/pictures.h"

namespace mk::sense {

struct ClipFrame {
  double time = 0;
  std::filesystem::path path;
  std::optional<RgbPicture> picture;  // after load_frame_pictures; none for a file that didn't decode
};

// How long the grabs may take. One hung ffmpeg must not stop every later clip of a call, so
// each batch and each lone retry has a limit; a stopped grab is a frame not grabbed.
struct GrabLimits {
  std::uint64_t batch_seconds = 30;
  std::uint64_t per_input_seconds = 2;
  std::uint64_t retry_seconds = 30;
};

inline constexpr const char* kNoFrames = "no frames could be read from the clip";

// Seconds one batch of `inputs` grabs may take.
std::uint64_t grab_batch_limit(const GrabLimits& limits, std::size_t inputs);
// Seconds the keyframe pass may take for a clip of `duration` seconds.
std::uint64_t keyframe_limit(double duration);

// The keyframe pass's filter text for a clip of `duration` seconds (0 when unknown).
std::string keyframe_filter(double duration);
// The keyframes of the clip, in time order, written as W/k/k00001.jpg… (possibly none).
std::vector<ClipFrame> extract_keyframes(const std::filesystem::path& ffmpeg, const std::filesystem::path& clip,
                                         double duration, const std::filesystem::path& work);
// The frames grabbed at `times`, in their order, as folder/f00.jpg…; a time whose grab wrote
// nothing usable even alone is left out.
std::vector<ClipFrame> grab_frames(const std::filesystem::path& ffmpeg, const std::filesystem::path& clip,
                                   const std::vector<double>& times, const std::filesystem::path& folder,
                                   const GrabLimits& limits = {});
// The grid of times grabbed when a clip has fewer than two keyframes.
std::vector<double> fallback_times(double duration);
// The keyframes when there are two or more, else the fallback grid in W/e; fails with kNoFrames
// when not one frame could be had.
Result<std::vector<ClipFrame>> clip_frames(const std::filesystem::path& ffmpeg, const std::filesystem::path& clip,
                                           double duration, const std::filesystem::path& work,
                                           const GrabLimits& limits = {});
// Decodes every frame's file, on up to three threads; one that can't be read keeps its place
// without a picture.
void load_frame_pictures(std::vector<ClipFrame>& frames);

}  // namespace mk::sense
