#pragma once
// The clip scan's one exiftool run over all its records: camera maker and model, recording
// time with its zone, position, and for raw clips and frame folders the capture time,
// timecode, reel, picture size, frame rate and serial that ffprobe can't see.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "clips/clip_record.h"
#include "tools/exiftool.h"

namespace mk {

// The fixed start of the run's arguments, 23 texts.
extern const std::array<std::string_view, 23> clip_exiftool_args;

// How exiftool is run: `run_exiftool` in the program, a stand-in in tests.
using ExiftoolRunner = std::function<Result<ExifRun>(const std::vector<std::string>&)>;

// What exiftool is asked about for a record: a frame folder's first frame, else its path.
std::string exiftool_target_of(const ClipRecord& record);
std::vector<std::string> exiftool_targets(const std::vector<ClipRecord>& records);

// One run over every record's target and the merge of its answer into the records. A target
// holding a line break (which the runner refuses, and with it the whole run) is left out, so
// only that record misses its facts. Never fails: no answer changes nothing.
void exiftool_clip_pass(std::vector<ClipRecord>& records, const ExiftoolRunner& run);

// The raw-clip part of the merge: capture time, timecode, reel, size, frame rate, serial,
// each only where the record still lacks it.
void apply_exiftool_clip_tags(ClipRecord& record, const nlohmann::json& object);

// "lat lon [alt]" with |lat| <= 90 and |lon| <= 180; none otherwise.
std::optional<std::pair<double, double>> parse_gps_coordinates(std::string_view text);

// The first word of the texts, in order, that is a timecode or a DNG time code value.
std::optional<std::string> first_timecode_word(const std::vector<std::string>& texts);

}  // namespace mk
