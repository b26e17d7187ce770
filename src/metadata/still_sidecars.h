#pragma once
// XMP sidecars written beside raw stills from the raw's own metadata, keeping the keywords a
// sidecar already had.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "metadata/per_file_runs.h"
#include "tools/exiftool.h"

namespace mk {

// Texts of a JSON value: null none; an array the non-blank texts of its elements (untrimmed);
// a non-blank string itself; any other value its compact JSON.
std::vector<std::string> json_text_list(const nlohmann::json& value);

// The sidecar's keywords: the sidecar's own in order, then each of the raw's not yet there.
std::vector<std::string> merged_keywords(const std::vector<std::string>& sidecar, const std::vector<std::string>& raw);

// The arguments that fill a raw's sidecar: all XMP but the keywords copied from the raw, GPS into the XMP EXIF fields, the headline as the title, then the keywords.
std::vector<std::string> still_sidecar_args(const std::string& raw, const std::vector<std::string>& keywords);

// A sidecar for every camera raw among `paths` (DNG left out) that names an existing file, in
// one read and one write run; none: ok with "No raw files that need a sidecar.".
Result<ExifRun> write_still_sidecars(const std::vector<std::string>& paths);

// The sidecars of raws made ready for a write: JSON keys sidecars (each raw as given to its
// sidecar), prepared, failed.
struct SidecarsReady {
  std::unordered_map<std::string, std::string> sidecars;
  std::uint32_t prepared = 0;
  std::vector<FileFailure> failed;
};
void to_json(nlohmann::ordered_json& j, const SidecarsReady& r);

// What one raw's sidecar needs: none when it exists with a capture time; made from the raw's
// XMP, capture time and file name (Camera Raw's RawFileName, so the sidecar is never empty)
// when missing (target the raw); else the capture time filled in, in
// place (target the sidecar).
std::optional<ExifItem> sidecar_date_args(const std::string& raw, const std::string& sidecar, bool exists, bool dated);

// Sidecars beside the raws among `paths` that lack one or lack its capture time, in at most two
// exiftool runs: one reading the capture times of the sidecars there, one making and filling.
Result<SidecarsReady> ensure_still_sidecars(const std::vector<std::string>& paths);

}  // namespace mk
