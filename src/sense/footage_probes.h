#pragma once
// Short ffmpeg and ffprobe runs that measure a clip: how the camera moves in a shot, the frame
// rate, and whether the sound reaches full scale.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mk::sense {

// The probe's grey frames: 160 x 90, one byte a pixel, rows top to bottom.
inline constexpr int kProbeWidth = 160;
inline constexpr int kProbeHeight = 90;
inline constexpr std::size_t kProbeFrameBytes = kProbeWidth * kProbeHeight;

struct Shift {
  int dx = 0;
  int dy = 0;
  friend bool operator==(const Shift&, const Shift&) = default;
};

// A sampling grid: rows first_row, +2, … last_row; `columns` columns from first_column, step 2.
struct Band {
  int first_row;
  int last_row;
  int first_column;
  int columns;
};
inline constexpr Band kWholeBand{10, 78, 14, 66};
inline constexpr Band kLeftBand{10, 78, 14, 31};
inline constexpr Band kRightBand{10, 78, 84, 31};
inline constexpr Band kTopBand{10, 40, 14, 66};
inline constexpr Band kBottomBand{48, 78, 14, 66};

// The shift under which `a`'s content best matches `b` (both kProbeFrameBytes long), searched
// over ±12 pixels each way; equal scores go to the shift nearest no movement, so a band with
// no texture reads as still.
Shift best_shift(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, const Band& band);

struct MotionResult {
  std::string label;  // "handheld", "push in", "pull out", "pan", "tilt", "static shot" or empty
  float shake = 0;
};

// The label and shake of raw probe frames laid back to back (a short tail ignored); empty and 0
// for fewer than four frames.
MotionResult motion_of_frames(std::string_view raw);
// The probe frames of 1.2 s around `middle` of a shot starting at `start`, at 10 frames a
// second; none when ffmpeg gave nothing.
std::optional<std::string> motion_probe_frames(const std::filesystem::path& ffmpeg, const std::filesystem::path& clip,
                                               double start, double middle);
// The camera movement there: motion_of_frames of those frames.
MotionResult motion_probe(const std::filesystem::path& ffmpeg, const std::filesystem::path& clip, double start,
                          double middle);

// Frames per second from ffprobe's "num/den" answer text, 0 when it doesn't read.
double frame_rate_of_text(std::string_view text);
// The clip's frame rate by the kept ffprobe; 0 without one or without an answer.
double frame_rate_probe(const std::filesystem::path& clip);

// True when a volumedetect log names a peak of −0.1 dB or more.
bool clipped_in_log(std::string_view err);
bool clipped_sound_probe(const std::filesystem::path& ffmpeg, const std::filesystem::path& clip, double duration);

}  // namespace mk::sense
