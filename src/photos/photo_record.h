#pragma once
// One scanned still as the page receives it from `scan_raws` and `read_photo`.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mk {

struct PhotoRecord {
  std::string path;                     // exiftool's "SourceFile", unchanged
  std::string fileName;                 // last component of path ("/" and "\" both separate)
  std::string make;
  std::string model;
  std::string serial;
  std::optional<std::string> captured;  // "DateTimeOriginal" as written, e.g. 2024:05:17 14:03:22
  std::optional<std::string> tzOffset;  // "+hh:mm" / "-hh:mm"
  std::optional<double> lat;
  std::optional<double> lon;
  std::vector<std::string> keywords;
  std::optional<std::string> caption;   // the description, camera boilerplate taken out
  bool hasBackup = false;               // exiftool's "<path>_original" is beside it
  std::optional<std::string> sidecar;   // only when sidecars were read and one exists
};

// The keys path, fileName, make, model, serial, captured, tzOffset, lat, lon, keywords,
// caption, hasBackup in that order, then sidecar only when it is set (never null).
void to_json(nlohmann::ordered_json& j, const PhotoRecord& r);

// A member of an exiftool answer object read as text: missing or null "", a string as it
// is, anything else its compact JSON (a serial printed as 12345 reads "12345").
std::string tag_text(const nlohmann::json& object, std::string_view key);

// The last component of `path`, splitting at "/" and "\"; "" when there is none.
std::string photo_file_name(std::string_view path);

// The record of one object of exiftool's answer (a value that is no object reads as an
// object without keys). Looks only for the "<path>_original" backup on disk.
PhotoRecord photo_record_from_object(const nlohmann::json& object);

}  // namespace mk
