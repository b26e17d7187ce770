#pragma once
// XMP sidecars written beside raw stills from the raw's own metadata, keeping the keywords a
// sidecar already had.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "metadata/exiftool.h"

namespace mk {

// Texts of a JSON value: null none; an array the non-blank texts of its elements (untrimmed);
// a non-blank string itself; any other value its compact JSON.
std::vector<std::string> json_text_list(const nlohmann::json& value);

// A raw's path as the value of -tagsfromfile: unchanged, unless it holds one of exiftool's
// file-name codes, when every "%" is doubled.
std::string tagsfromfile_path_arg(const std::string& path);

// The sidecar's keywords: the sidecar's own in order, then each of the raw's not yet there.
std::vector<std::string> merged_keywords(const std::vector<std::string>& sidecar, const std::vector<std::string>& raw);

// The arguments that fill a raw's sidecar: all XMP but the keywords copied from the raw (its
// "%" doubled), GPS into the XMP EXIF fields, the headline as the title, then the keywords.
std::vector<std::string> still_sidecar_args(const std::string& raw, const std::vector<std::string>& keywords);

// A sidecar for every camera raw among `paths` (DNG left out) that names an existing file, in
// one read and one write run; none: ok with "No raw files that need a sidecar.".
Result<ExifRun> write_still_sidecars(const std::vector<std::string>& paths);

}  // namespace mk
