/*
 * Writes and reads back the camera and clip facts of an offload as JSON. Saving is all or nothing,
 * while reading is lenient: a fact of the wrong type becomes empty text, and only a file that
 * isn't a JSON object is refused as a whole.
 */
#include "history/report_clips.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "common/atomic_write.h"
#include "common/text_files.h"
#include "history/offload_id.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

std::string clips_path(const std::string& folder, const std::string& id) {
  return (fs::path(folder) / (id + ".clips.json")).string();
}

// A missing key and a value that isn't a string both give "", where a plain get would throw on the
// wrong type.
std::string text_of(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool save_report_clips(const std::string& folder, const std::string& id, const ReportClips& clips) {
  if (!is_offload_id(id)) return false;
  nlohmann::ordered_json j;
  j["camera"] = clips.camera;
  j["clips"] = nlohmann::ordered_json::array();
  for (const ReportClip& c : clips.clips)
    j["clips"].push_back({{"rel", c.rel}, {"timecode", c.timecode}, {"duration", c.duration}, {"codec", c.codec}, {"reel", c.reel}});
  std::string text;
  try {
    // Bytes that aren't valid UTF-8 are written as U+FFFD; the default handler would throw on them
    // and lose the whole file.
    text = j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  } catch (const std::exception&) {
    return false;
  }
  return static_cast<bool>(write_file_locked(clips_path(folder, id), text));
}

std::optional<ReportClips> read_report_clips(const std::string& folder, const std::string& id) {
  if (!is_offload_id(id)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(clips_path(folder, id), ec)) return std::nullopt;
  auto text = read_text_file(clips_path(folder, id));
  if (!text) return std::nullopt;
  // With exceptions off, broken JSON comes back as a discarded value, tested next.
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  ReportClips out;
  out.camera = text_of(j, "camera");
  if (auto it = j.find("clips"); it != j.end() && it->is_array())
    for (const auto& c : *it) {
      if (!c.is_object()) continue;
      ReportClip clip{text_of(c, "rel"), text_of(c, "timecode"), text_of(c, "duration"), text_of(c, "codec"), text_of(c, "reel")};
      // An entry without "rel" is dropped; one lacking other facts is kept.
      if (!clip.rel.empty()) out.clips.push_back(std::move(clip));
    }
  return out;
}

}  // namespace mk
