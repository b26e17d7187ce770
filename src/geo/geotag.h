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

// A track exiftool can't place anything from. Without these, exiftool only warns on stderr,
// answers that nothing failed, and the page tells the user every photo lies outside the track.
inline constexpr const char* kTrackMissing =
    "The GPS track {} isn't there (moved, renamed or deleted), so nothing was placed: add the track again.";
inline constexpr const char* kTrackFolder =
    "{} is a folder, not a GPS track, so nothing was placed: add the .gpx file inside it instead.";
inline constexpr const char* kTrackEmpty =
    "The GPS track {} is empty (0 bytes), so nothing was placed: copy or export the track again.";
inline constexpr const char* kTrackNotGpx =
    "The GPS track {} isn't a GPX file, so nothing was placed: export the track as GPX and add it again.";
inline constexpr const char* kTrackNoPoints =
    "The GPS track {} holds no track points with a time, so nothing was placed: export the track again with its "
    "times.";
inline constexpr const char* kTrackUnreadable =
    "Mavikord couldn't read the GPS track {}, so nothing was placed. The system said: {}";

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

// What is wrong with a GPX text as exiftool would read it, or nothing: not XML with a <gpx>
// element (kTrackNotGpx), or no <trkpt>, <rtept> or <wpt> with lat, lon and a <time> (exiftool
// keys points by their time, so an untimed point places nothing). Lenient as exiftool is: a
// track cut short by a logger that lost power still counts for the points before the cut.
// Pure; `path` only goes into the sentence.
std::optional<std::string> gpx_text_refusal(const std::string& path, std::string_view text);

// Fails with one of the kTrack* sentences when the file at `path` is missing, a folder, empty,
// unreadable, not GPX or without timed points. Blocking; safe for concurrent use.
Status check_track_file(const std::string& path);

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
// Fails with kNoTrack when `gpx` is empty, a track path or track file sentence (before
// exiftool starts, so nothing is written), or the runner's sentence; a file the user made
// read-only (is_read_only_file) is not handed to exiftool and leads `failed`;
// when the sidecar run fails after the files' run, those files stay written.
// Blocks until exiftool ends; safe for concurrent use.
Result<ExifRun> geotag_files(const std::vector<std::string>& files, const std::vector<std::string>& gpx,
                             std::int64_t offset_seconds, std::uint32_t max_gap_seconds);

}  // namespace mk
