#pragma once
// Small upright JPEGs handed to the page as Base64, for reports and the camera-clock check.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace mk {

// The page's size held to 64..2400.
std::uint32_t thumbnail_size(std::uint32_t px);

// The command `thumbnails`: for each path in order, the Base64 text of a JPEG this call wrote
// from it (upright, quality 70, longer side at most thumbnail_size(px)), or none when the file
// can't be read or decoded as a JPEG, PNG or TIFF; no other bytes ever come back. The sources
// are only read. Fails only when the private work folder can't be made, with the system's text.
Result<std::vector<std::optional<std::string>>> thumbnails(const std::vector<std::string>& paths, std::uint32_t px);

}  // namespace mk
