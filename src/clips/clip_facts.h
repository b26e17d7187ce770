#pragma once
// The clip facts that the raw clip helper and ARRI's tool fill in: the same names, types and
// meanings as the matching keys of a clip record, so a scan copies them across one for one.
#include <cstdint>
#include <optional>
#include <string>

namespace mk {

struct ClipFacts {
  std::string path;                    // the clip file, or the frame folder
  std::string make, model, serial;     // empty when unknown
  std::optional<std::string> reel;
  std::optional<std::string> timecode;  // HH:MM:SS:FF, ";" before the frames for drop-frame
  std::optional<std::string> captured;  // YYYY:MM:DD hh:mm:ss, local wall clock
  std::optional<std::string> tz_offset; // +hh:mm or -hh:mm
  std::uint32_t fps_num = 0, fps_den = 0;  // fps_num 0 when unknown
  std::uint32_t width = 0, height = 0;     // 0 when unknown
  std::uint64_t frames = 0;                // 0 when unknown
  double duration_sec = 0;                 // 0 or less when unknown
  bool has_audio = false;
  std::optional<double> record_fps;        // the recording rate when it differs from the playback rate
};

}  // namespace mk
