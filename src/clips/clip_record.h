#pragma once
// One clip as the page receives it from `scan_videos`: every fact the scan found about a
// video file, sound file, raw clip or frame folder.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mk {

// One timed position of a clip's subtitle track, sent as [time, latitude, longitude].
struct SrtPoint {
  std::string time;  // YYYY:MM:DD hh:mm:ss as the subtitle wrote it
  double lat = 0;
  double lon = 0;
};

struct ClipRecord {
  std::string path;  // the listed path; bytes that aren't UTF-8 become U+FFFD
  std::string fileName;
  std::string make;
  std::string model;
  std::string serial;
  // The camera's own sidecar (Sony's C0001M01.XML) the make, model and serial were read from;
  // empty when they came from the clip itself. Not part of the record's JSON.
  std::string cameraFile;
  std::optional<std::string> captured;  // local wall-clock YYYY:MM:DD hh:mm:ss
  std::optional<std::string> tzOffset;  // +hh:mm / -hh:mm
  std::optional<double> lat;
  std::optional<double> lon;
  double durationSec = 0;
  std::uint32_t fpsNum = 0;
  std::uint32_t fpsDen = 0;
  std::uint64_t frames = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> timecode;  // HH:MM:SS:FF, ";" before the frames for drop-frame
  bool hasAudio = false;
  std::uint32_t audioChannels = 0;
  std::uint32_t audioRate = 0;
  std::vector<SrtPoint> srtTrack;
  std::optional<std::string> rawFormat;
  std::optional<std::string> proxy;
  std::optional<std::string> reel;
  bool audioOnly = false;
  std::optional<std::string> scene;
  std::optional<std::string> take;
  std::optional<std::string> soundNote;
  bool circled = false;
  std::vector<std::string> tracks;
  std::optional<double> recordFps;
  std::optional<std::array<double, 2>> roughGps;  // [lat, lon] on whole arc-minutes
  // ffprobe's codec name of the chosen video stream; the raw kind is told by it. Never sent.
  std::string codec;
};

// The 31 keys in their fixed order, every one present: absent values and numbers that are
// not finite as null, doubles in their shortest round-trip form; `codec` is left out.
void to_json(nlohmann::ordered_json& j, const ClipRecord& r);
void to_json(nlohmann::ordered_json& j, const SrtPoint& p);

}  // namespace mk
