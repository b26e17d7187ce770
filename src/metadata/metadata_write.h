#pragma once
// Keywords and a caption written into one photo or one XMP sidecar.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tools/exiftool.h"

namespace mk {

// A value as it is written: line breaks turned into spaces, Unicode white space trimmed;
// nothing when that leaves it empty (an empty value would clear the tag).
std::optional<std::string> clean_value(std::string_view value);

// Removals ("-XMP-dc:Subject-="), then additions ("-XMP-dc:Subject+="), then the caption
// ("-XMP-dc:Description="), each value cleaned; blank values give no argument.
std::vector<std::string> metadata_write_args(const std::vector<std::string>& keywords,
                                             const std::vector<std::string>& remove,
                                             const std::optional<std::string>& caption);

// One exiftool run on `path` (its own backup kept unless it is a sidecar); with nothing to
// write, no run and ok with `updated` 1 and "Nothing to write".
Result<ExifRun> write_metadata(const std::string& path, const std::vector<std::string>& keywords,
                               const std::vector<std::string>& remove, const std::optional<std::string>& caption);

}  // namespace mk
