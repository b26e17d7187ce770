#pragma once
// The desktop side of the raw clip helper "mavikord-rawclip": finding it, running one of its
// commands ("info", "frames", "audio") and folding the answer of "info" into a clip's facts.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "clips/clip_facts.h"

namespace mk {

// How long one "info" run may take; "frames" and "audio" callers pass limits fitted to the
// work they ask for.
inline constexpr std::chrono::milliseconds kRawClipInfoTimeLimit{std::chrono::minutes(2)};

// "rawclip/mavikord-rawclip" in `resources` when that names a file (not a folder), else none.
std::optional<std::filesystem::path> locate_rawclip_helper(const std::optional<std::filesystem::path>& resources);
// The same in the program's resource folder; none when that can't be found.
std::optional<std::filesystem::path> locate_rawclip_helper();

// Runs the helper with `args` (stdin /dev/null, this process's environment unchanged) and
// reads the first stdout line that begins with "{" after leading white space; the exit status
// is not looked at. Answers the whole object when its "ok" is the boolean true. Fails with
// "Couldn't start the raw decoder: <error>", "The raw decoder gave no answer. <stderr>", the
// answer's own "error" text of the kind its "kind" names (notInstalled when the helper has no
// decoder for the clip; other when it names none), or "The raw decoder didn't finish within
// <n> second(s) and was stopped." when the limit ran out (the helper is then killed with its
// children).
// Safe for concurrent use by multiple threads.
Result<nlohmann::json> run_rawclip_helper(const std::filesystem::path& helper, const std::vector<std::string>& args,
                                          std::chrono::milliseconds time_limit = kRawClipInfoTimeLimit);

// Folds an "info" answer into `facts`: size, frames, rate, duration, timecode, camera, reel,
// sound, recording rate and capture time with its zone. Values missing or of the wrong kind
// leave the facts as they were; this never fails.
void merge_rawclip_info(ClipFacts& facts, const nlohmann::json& info);

// "YYYY:MM:DD hh:mm:ss" from the ASCII digits of a date and a time text (at least 8 and 6
// digits, the fields in range: year 1990..2199, second up to 60); none otherwise.
std::optional<std::string> capture_time_from(const std::string& date, const std::string& time);

}  // namespace mk
