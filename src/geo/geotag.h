#pragma once
// Geotagging from GPX tracks: exiftool matches each file's capture time against the tracks
// and writes the position; this builds its arguments, runs ordinary files and XMP sidecars
// apart, reads per-file refusals out of its error output and merges the two runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "tools/exiftool.h"

namespace mk {

inline constexpr const char* kNoTrack = "There's no GPS track to place these files from.";

// (XMP sidecars, all other paths), each in the input order.
std::pair<std::vector<std::string>, std::vector<std::string>> split_xmp_sidecars(const std::vector<std::string>& paths);

// {path, message} of one "Error ... - /abs/path" line of exiftool's error output, or nothing.
std::optional<FileFailure> exiftool_error_line(std::string_view line);
// Every such entry of the error output, in line order.
std::vector<FileFailure> exiftool_error_lines(std::string_view err);

// The value of -geosync for a clock offset in seconds: "+1:30:00", "-0:00:59", "+100:00:00".
std::string geosync_offset_text(std::int64_t offset_seconds);

// Fails with a sentence when exiftool would not read the track path as it is: it expands
// "*" and "?" in the value of -geotag itself, so such a path names other files or none.
Status check_track_path(const std::string& path);

// The arguments every run starts with: the tracks, the capture time read as UTC, the offset
// and the largest gap for interpolation and extrapolation.
std::vector<std::string> geotag_common_args(const std::vector<std::string>& gpx, std::int64_t offset_seconds,
                                            std::uint32_t max_gap_seconds);

// One run's per-file refusals read out of its error output; `ok` becomes true when there
// are some and no hard error.
void adopt_error_lines(ExifRun& run);

// The answer for zero, one or two runs (ordinary files first, then sidecars).
ExifRun merge_geotag_runs(std::optional<ExifRun> files_run, std::optional<ExifRun> sidecar_run);

// Writes GPS positions into `files` (media files and XMP sidecars) from the GPX tracks.
// Fails with kNoTrack when `gpx` is empty, a track path sentence, or the runner's sentence;
// when the sidecar run fails after the files' run, those files stay written.
// Blocks until exiftool ends; safe for concurrent use.
Result<ExifRun> geotag_files(const std::vector<std::string>& files, const std::vector<std::string>& gpx,
                             std::int64_t offset_seconds, std::uint32_t max_gap_seconds);

}  // namespace mk
