#pragma once
// The clip scan: the picked folders and files walked for video files, sound files, raw clips
// and frame folders, each turned into one clip record through ffprobe, one exiftool run over
// all of them, the raw pass with its proxies, the subtitle tracks and embedded positions.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/events.h"
#include "base/result.h"
#include "clips/clip_exiftool.h"
#include "clips/clip_facts.h"
#include "clips/clip_probe.h"
#include "clips/clip_record.h"

namespace mk {

inline constexpr int kClipWalkDepth = 32;
// The one exiftool run over every clip of a scan may take this long.
inline constexpr std::chrono::milliseconds kClipExiftoolTimeLimit{std::chrono::minutes(10)};

// A position embedded in a clip's timed metadata, or none.
using GpsLookup = std::function<std::optional<std::pair<double, double>>(const std::string& path)>;
// Finds an outside program once per scan; none when it isn't installed.
using ToolLocator = std::function<std::optional<std::filesystem::path>()>;
// Adds what a raw tool tells of one clip to its record; `path` is the listed path's own bytes.
using RawClipStep =
    std::function<void(const std::filesystem::path& tool, const std::string& path, ClipRecord& record)>;

// The outside programs the scan uses, each replaceable so tests can count, stall or fake
// them. Left empty, each takes the program's own: ffprobe located by `locate_ffmpeg_tool`,
// `run_exiftool` with `kClipExiftoolTimeLimit`, `media_gps_position` for embedded positions,
// `art_cmd_path` with `arri_export_step`, `locate_rawclip_helper` with `rawclip_info_step`
// writing to the standard error stream.
struct ClipScanTools {
  std::optional<std::filesystem::path> ffprobe;
  std::chrono::milliseconds probe_limit = kClipProbeTimeLimit;
  ExiftoolRunner exiftool;
  GpsLookup gps_position;
  ToolLocator locate_art_cmd;
  RawClipStep arri_metadata_export;
  ToolLocator locate_rawclip_helper;
  RawClipStep rawclip_info;  // runs the helper's "info" and merges its answer
};

// The facts of a record that the raw tools read and fill, with `path` as the clip's path.
ClipFacts clip_facts_of(const ClipRecord& record, const std::string& path);
// Puts every fact back into the record.
void put_clip_facts(ClipRecord& record, const ClipFacts& facts);

// ARRI's "export" for one clip: fills the record's empty facts; a failure changes nothing.
void arri_export_step(const std::filesystem::path& tool, const std::string& path, ClipRecord& record);
// The raw clip helper's "info" for one clip, merged into the record. On failure writes
// "raw decoder: <path>: <error>" and a line break to `err`; the record keeps what it has.
void rawclip_info_step(const std::filesystem::path& helper, const std::string& path, ClipRecord& record,
                       std::ostream& err);

// The body of `scan_videos`: the records of every clip below `targets`, in listing order.
// Fails only with the ffprobe locator's sentence; every other failure costs one clip (a
// "scan-skipped" sentence) or one fact. Sends "scan-progress" ("clips", then "clip GPS") and
// "scan-skipped" to `events`. Blocks; keeps no state between scans.
Result<std::vector<ClipRecord>> scan_videos_body(EventSink& events, const std::vector<std::string>& targets,
                                                 const ClipScanTools& tools = {});

// Appends the clips at or below `path` to `listing`: names beginning with "." skipped; thumbnail,
// sub-clip, proxy and own output folders skipped; a frame folder listed as one clip; other
// folders walked in byte order of their names while `depth` lasts; files by their nine
// extensions, later R3D spans left out. Each real folder is walked at most once per call, so
// folder links that lead back up the tree can't multiply the walk.
void walk_clip_folders(const std::string& path, std::vector<std::string>& listing, int depth);

// Takes out files of 0 bytes, each with a "scan-skipped" sentence; frame folders stay.
void drop_empty_files(EventSink& events, std::vector<std::string>& listing);

// Takes out a raw clip's low-resolution copy beside it (same folder and proxy stem), then a
// camera's sound file beside its video of the same stem.
void drop_companion_files(std::vector<std::string>& listing);

// One listed path as a record: a frame folder, or a file through ffprobe; a raw file that
// ffprobe can't read as a bare record. Fails with the reason the path is left out.
Result<ClipRecord> probe_media_path(const std::filesystem::path& ffprobe, const std::string& path,
                                    std::chrono::milliseconds time_limit = kClipProbeTimeLimit);

// Copies the facts the clip lacks from its proxy's record (never picture size, reel or the
// sound recorder's fields).
void fill_from_proxy(ClipRecord& record, const ClipRecord& proxy);

// Positions of the records offered to the embedded-position reader: no latitude, not sound
// only, maker not "sony", and not raw (ProRes RAW excepted).
std::vector<std::size_t> clips_needing_gps(const std::vector<ClipRecord>& records);

}  // namespace mk
