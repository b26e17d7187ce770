#pragma once
// Where a clip was recorded, from the GPS track some cameras embed in the clip as timed
// metadata (one embedded document per sample).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mk {

// A key of exiftool's JSON object of the form "Doc<n>:GPSLatitude".
struct GpsDocKey {
  std::uint32_t number = 0;
  std::string prefix;  // the text before the ":", e.g. "Doc12"
};

// The document number and prefix of "Doc<n>:GPSLatitude", or nothing for any other key
// (the main document's keys, "Doc", "Doc1-2", numbers beyond 32 bits).
std::optional<GpsDocKey> gps_doc_number(std::string_view key);

// The first valid (latitude, longitude) among the embedded documents of exiftool's
// "-j -n -a -G3 -ee" output, in document-number order; nothing when there is none or the
// output doesn't read. A pair of two zeros counts as no position.
std::optional<std::pair<double, double>> first_embedded_gps(std::string_view exiftool_json);

// The position at the start of the recording of the clip at `path`, read through one
// exiftool run; never fails: every problem (exiftool missing, a bad path, unreadable output,
// no embedded GPS) gives nothing. Safe for concurrent use; blocks until exiftool ends.
std::optional<std::pair<double, double>> media_gps_position(const std::string& path);

// The same for many clips through one exiftool run (a run per clip cost the clip scan two
// thirds of its time), one answer per path in order. A clip the run didn't answer under its
// own name is read on its own. Never fails; blocks until exiftool ends.
std::vector<std::optional<std::pair<double, double>>> media_gps_positions(const std::vector<std::string>& paths);

// The positions of a many-file run's output, matched to `paths` by exiftool's SourceFile;
// `answered` tells which paths had an object of their own.
std::vector<std::optional<std::pair<double, double>>> embedded_gps_by_file(std::string_view exiftool_json,
                                                                           const std::vector<std::string>& paths,
                                                                           std::vector<bool>& answered);

}  // namespace mk
