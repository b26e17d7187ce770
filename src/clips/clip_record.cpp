/*
 * Writes clip records as JSON through the `to_json` overloads that nlohmann finds by argument
 * type. Small helpers turn absent or non-finite values into null, so a key is still written when
 * the clip lacks the fact. `ordered_json` keeps insertion order, which makes the order of the
 * assignments the order of the output.
 */
#include "clips/clip_record.h"

#include <cmath>

namespace mk {
namespace {

// Tested here so that NaN and infinity are already null in the value itself, not just once it is
// printed.
nlohmann::ordered_json number(double v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr); }

nlohmann::ordered_json number(const std::optional<double>& v) { return v ? number(*v) : nlohmann::ordered_json(nullptr); }

nlohmann::ordered_json text(const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); }

}  // namespace

void to_json(nlohmann::ordered_json& j, const SrtPoint& p) { j = nlohmann::ordered_json::array({p.time, number(p.lat), number(p.lon)}); }

void to_json(nlohmann::ordered_json& j, const ClipRecord& r) {
  j = nlohmann::ordered_json::object();
  j["path"] = r.path;
  j["fileName"] = r.fileName;
  j["make"] = r.make;
  j["model"] = r.model;
  j["serial"] = r.serial;
  j["captured"] = text(r.captured);
  j["tzOffset"] = text(r.tzOffset);
  j["lat"] = number(r.lat);
  j["lon"] = number(r.lon);
  j["durationSec"] = number(r.durationSec);
  j["fpsNum"] = r.fpsNum;
  j["fpsDen"] = r.fpsDen;
  j["frames"] = r.frames;
  j["width"] = r.width;
  j["height"] = r.height;
  j["timecode"] = text(r.timecode);
  j["hasAudio"] = r.hasAudio;
  j["audioChannels"] = r.audioChannels;
  j["audioRate"] = r.audioRate;
  auto track = nlohmann::ordered_json::array();
  // The conversion goes through the SrtPoint overload above; a clip without a track gets an empty
  // array, not null.
  for (const auto& p : r.srtTrack) track.push_back(p);
  j["srtTrack"] = std::move(track);
  j["rawFormat"] = text(r.rawFormat);
  j["proxy"] = text(r.proxy);
  j["reel"] = text(r.reel);
  j["audioOnly"] = r.audioOnly;
  j["scene"] = text(r.scene);
  j["take"] = text(r.take);
  j["soundNote"] = text(r.soundNote);
  j["circled"] = r.circled;
  j["tracks"] = r.tracks;
  j["recordFps"] = number(r.recordFps);
  // Latitude and longitude share one optional, so the key holds a pair or null.
  j["roughGps"] = r.roughGps ? nlohmann::ordered_json::array({number((*r.roughGps)[0]), number((*r.roughGps)[1])})
                             : nlohmann::ordered_json(nullptr);
}

}  // namespace mk
