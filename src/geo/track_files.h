#pragma once
// GPX tracks the page assembles, kept as "track-<name>.gpx" in the app data folder so that
// exiftool can read them when geotagging.
#include <string>

#include "base/result.h"

namespace mk {

// Writes `contents` to "track-<name>.gpx" through the atomic writer, replacing an older
// track of that name only by the final rename; answers the file's full path. Fails with
// "Bad settings file name", the app data folder's error, or "Couldn't save <path>: <error>".
Result<std::string> track_file_write(const std::string& name, const std::string& contents);

}  // namespace mk
