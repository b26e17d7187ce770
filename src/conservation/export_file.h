#pragma once
// Text exports a caller has composed (GeoJSON, JSON, CSV, KML, GPX, plain text), written to a
// full path through a temporary file beside the target, and showing a file in the file manager.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mk {

// The lower-cased extension of the path's last name (ASCII letters only; bytes that are no
// UTF-8 become U+FFFD); "" for a name without a dot or whose only dot leads it.
std::string export_extension(std::string_view path);

// Writes `contents` to `path` in this order: "Not a full path." unless it begins with "/" (and
// holds no NUL);
// "Exports can't be .<ext> files." unless the extension is geojson, json, csv, kml, gpx or
// txt; missing folders made ("Couldn't create <folder>: <system text>"); the temporary
// "<stem>.<ext>.tmp-<pid>" written, flushed and closed, renamed over the target, the folder
// flushed. A failure there answers the system's text alone and removes the temporary; the
// target is untouched until the rename. Writes to one target from several threads of this
// process run one after the other. Blocking.
Status write_export_file(const std::string& path, std::string_view contents);

}  // namespace mk
