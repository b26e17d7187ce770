#pragma once
// What the reports say of a clip card beyond its files: the camera that filled it and, per
// clip, the facts its camera wrote beside it. Gathered once when the offload ends and kept as
// "<id>.clips.json" in the offloads folder, so a report written again later (an
// acknowledgement) says the same even when the card is gone.
#include <optional>
#include <string>
#include <vector>

namespace mk {

struct ReportClip {
  std::string rel;  // the clip below the source, "/"-joined
  std::string timecode, duration, codec, reel;  // "" when unknown
};

struct ReportClips {
  std::string camera;  // "Sony ILME-FX3 · serial 5123456", "" when unknown
  std::vector<ReportClip> clips;
  bool empty() const { return camera.empty() && clips.empty(); }
};

// Keeps `clips` as "<folder>/<id>.clips.json"; false when it couldn't be written.
bool save_report_clips(const std::string& folder, const std::string& id, const ReportClips& clips);
// The kept facts of offload `id`; none when there are none or the file can't be read.
std::optional<ReportClips> read_report_clips(const std::string& folder, const std::string& id);

}  // namespace mk
