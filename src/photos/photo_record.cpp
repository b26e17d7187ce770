/*
 * Turns one object of exiftool's answer into a PhotoRecord and a PhotoRecord into the JSON for the
 * page. Tags are read leniently: a missing or oddly typed one leaves its field empty or unset and
 * never fails the record.
 */
#include "photos/photo_record.h"

#include <sys/stat.h>

#include "common/json.h"
#include "common/path_checks.h"
#include "tools/camera_text.h"
#include "tools/clip_text.h"

namespace mk {

void to_json(nlohmann::ordered_json& j, const PhotoRecord& r) {
  // ordered_json keeps the order of insertion, so the order of these lines is the order of the
  // keys in the output.
  j = nlohmann::ordered_json::object();
  j["path"] = r.path;
  j["fileName"] = r.fileName;
  j["make"] = r.make;
  j["model"] = r.model;
  j["serial"] = r.serial;
  j["captured"] = r.captured;
  j["tzOffset"] = r.tzOffset;
  j["lat"] = r.lat;
  j["lon"] = r.lon;
  j["keywords"] = r.keywords;
  j["caption"] = r.caption;
  j["hasBackup"] = r.hasBackup;
  if (r.sidecar) j["sidecar"] = *r.sidecar;
}

std::string tag_text(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it == object.end() ? std::string() : json_text(*it);
}

// Separators at the end are dropped first, so "DCIM\IMG_1.CR3/" gives "IMG_1.CR3" and "/" gives an
// empty name.
std::string photo_file_name(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  size_t sep = path.find_last_of("/\\");
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  if (name == "." || name == "..") return "";
  return std::string(name);
}

PhotoRecord photo_record_from_object(const nlohmann::json& object) {
  // Static, so the reference below stays valid when the input is no object.
  static const nlohmann::json kNoKeys = nlohmann::json::object();
  const nlohmann::json& o = object.is_object() ? object : kNoKeys;
  PhotoRecord r;
  r.path = tag_text(o, "SourceFile");
  r.fileName = photo_file_name(r.path);
  r.make = tag_text(o, "Make");
  r.model = tag_text(o, "Model");
  r.serial = tag_text(o, "SerialNumber");
  // Left unset rather than empty, because sort_photo_records puts records without a date first.
  if (std::string t = tag_text(o, "DateTimeOriginal"); !t.empty()) r.captured = std::move(t);
  r.tzOffset = tz_offset_of(tag_text(o, "OffsetTimeOriginal"));
  if (auto it = o.find("GPSLatitude"); it != o.end() && it->is_number()) r.lat = it->get<double>();
  if (auto it = o.find("GPSLongitude"); it != o.end() && it->is_number()) r.lon = it->get<double>();
  auto subject = o.find("Subject");
  // A missing Subject is passed on as null, so both cases go through the same conversion.
  r.keywords = json_value_text(subject == o.end() ? nlohmann::json(nullptr) : *subject);
  // Needs make and model, so it has to come after they are read.
  if (std::string c = clean_camera_text(tag_text(o, "Description"), r.make + " " + r.model); !c.empty())
    r.caption = std::move(c);
  if (!r.path.empty()) {
    struct stat st {};
    // lstat doesn't follow links, so a link of that name counts even if its target is gone. The
    // check for an empty path keeps this from looking for a bare "_original" in the working
    // folder.
    r.hasBackup = ::lstat((r.path + "_original").c_str(), &st) == 0;
  }
  return r;
}

}  // namespace mk
