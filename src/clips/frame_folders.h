#pragma once
// Folders of still frames that make one clip (CinemaDNG, ARRIRAW). The clip scan lists such
// a folder as a clip; the photo scan leaves it alone.
#include <optional>
#include <string>
#include <vector>

namespace mk {

struct FrameFolder {
  std::string kind;                 // "CinemaDNG" or "ARRIRAW"
  std::vector<std::string> frames;  // full paths, in byte order of their names
};

// Lists `folder` once (no recursion), passing over names beginning with "." and entries that
// are not files (links followed). Any .ari/.arx file makes it ARRIRAW. Otherwise at least two
// .dng files make it CinemaDNG when the first DNG's first directory holds the DNG time code
// or frame rate tag (51043, 51044). Every other case, an unreadable folder or frame
// included, gives none. Extensions are compared in ASCII lower case. Never fails.
std::optional<FrameFolder> frame_folder_format(const std::string& folder);

}  // namespace mk
