#pragma once
// One clip's shot list made on this computer: cuts from colour histograms of its frames, shots
// refined and named by the picture model when it is there, and each shot's motion and quality.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "sense/concepts.h"
#include "sense/footage_frames.h"
#include "sense/vision.h"

namespace mk::sense {

struct FootageShot {
  double start = 0;
  double end = 0;
  double rep = 0;
  std::string motion;
  std::int64_t quality = 0;
  std::vector<std::pair<std::string, float>> labels;  // at most 6, best first
};

struct FootageAnalysis {
  double duration = 0;
  double fps = 0;
  bool highFrameRate = false;
  bool clipped = false;
  float shake = 0;
  std::vector<FootageShot> shots;
};

// Keys in record order; numbers that aren't finite as null.
nlohmann::ordered_json to_ordered_json(const FootageShot& shot);
nlohmann::ordered_json to_ordered_json(const FootageAnalysis& analysis);

// Where an analysis spent its time, in milliseconds, for measuring it.
struct FootageTimings {
  double duration_ms = 0;  // ffprobe's length, when asked
  double frames_ms = 0;    // keyframes, and grabs when needed
  double decode_ms = 0;
  double cuts_ms = 0;      // histograms, cut marks and segments
  double samples_ms = 0;   // embedding the sampled frames
  double embeds = 0;
  double shots_ms = 0;     // quality and motion of every shot, labels
  double fps_ms = 0;
  double sound_ms = 0;
};

struct FootageInputs {
  std::filesystem::path ffmpeg;
  std::filesystem::path clip;
  double duration = 0;  // 0 or less: measured by the kept ffprobe, else the last frame + 1
  // Keywords and picture-similar shots only with both.
  std::shared_ptr<PictureEngine> engine;
  std::shared_ptr<const std::vector<Concept>> concepts;
  std::filesystem::path work;  // this analysis' own; emptied before and removed after
  GrabLimits grab_limits{};
  FootageTimings* timings = nullptr;  // filled when given
};

// 64 bins of every third pixel's colour, four levels a channel, summing to 1.
std::array<float, 64> colour_histogram(const RgbPicture& picture);

// For each frame, whether a new segment starts after it.
std::vector<bool> cut_marks(const std::vector<ClipFrame>& frames,
                            const std::vector<std::optional<std::array<float, 64>>>& histograms);

// How many frames of each segment (its length in seconds, whether any of its frames has a
// picture) are embedded: one for every 5 s, the step widened so that at most 48 are taken (or
// one a segment when there are more), every segment with a picture one before any gets a second.
std::vector<std::size_t> samples_per_segment(const std::vector<double>& lengths, const std::vector<bool>& pictured);

// The shot list of one clip, or kNoFrames, or the picture model's failure. Runs its tools one
// after another on the calling thread.
Result<FootageAnalysis> analyse_clip(const FootageInputs& inputs);

}  // namespace mk::sense
