#pragma once
// The picker's facts of each raw from one exiftool run: where its largest embedded JPEG lies,
// its orientation, focus point and shooting facts, as raw numbers the page formats itself.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace mk {

struct PickerShot {
  std::string path;
  std::optional<std::uint64_t> jpeg_start;
  std::optional<std::uint64_t> jpeg_length;
  int orientation = 1;
  std::optional<std::array<double, 4>> focus;
  std::optional<std::array<double, 2>> frame;
  std::optional<double> shutter, aperture, iso, focal, ev;
  std::optional<std::string> lens, model, af;
  std::optional<double> time, seq;
  // Why the file was left out, for a folder, FIFO, device or socket among the paths.
  std::optional<std::string> error;
};
// Keys path, jpegStart, jpegLength, orientation, focus, frame, shutter, aperture, iso, focal,
// ev, lens, model, af, time, seq, then error only when set; a number that is not finite is
// written as null.
void to_json(nlohmann::ordered_json& j, const PickerShot& s);

// The exiftool arguments for `paths`: the 26 fixed ones, then the paths.
std::vector<std::string> picker_exiftool_args(const std::vector<std::string>& paths);

// A number's JSON text, a string trimmed of white space (none when that leaves nothing),
// none for anything else.
std::optional<std::string> picker_tag_text(const nlohmann::json* value);

// Seconds since 1970 of "YYYY:MM:DD hh:mm:ss[.fraction][zone]" read as UTC (the zone is
// ignored); none when six date and time numbers in range aren't there.
std::optional<double> picker_time_seconds(std::string_view text);

// One element of exiftool's "-j -a -G1" answer as a PickerShot. Never fails.
PickerShot picker_shot_info(const nlohmann::json& element);

// The rows of exiftool's whole standard output; an answer that is not exactly one JSON list
// gives none.
std::vector<PickerShot> picker_shots_from_output(std::string_view out);

// The command `picker_info`: one exiftool run for all paths (none for an empty list). A path
// that is no file (a folder, a FIFO, a device) is not handed on; its row follows exiftool's,
// with no facts and the sentence saying why. Fails only with exiftool's runner's sentence.
Result<std::vector<PickerShot>> picker_info(const std::vector<std::string>& paths);

}  // namespace mk
