#pragma once
// ARRI's command-line tool art-cmd: finding it among the user's programs, reading a clip's
// facts through its "export" and rendering frames through its "process".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "clips/clip_facts.h"

namespace mk {

// One run of the tool for a clip's facts or one frame.
inline constexpr std::chrono::milliseconds kArtCmdTimeLimit{std::chrono::minutes(2)};

// The tool's file name on this computer.
inline constexpr const char* kArtCmdName = "art-cmd";

// The folders searched on this computer, in order: /opt, /usr/local/bin, $HOME/.local/opt,
// $HOME/.local/bin (the last two only when the home folder is known).
std::vector<std::filesystem::path> art_cmd_roots();

// The Windows rule, from the environment: for each of ProgramFiles, ProgramFiles(x86) and
// LOCALAPPDATA that is set, "<value>\Programs" then "<value>". `env` answers a variable's
// value or none.
std::vector<std::string> art_cmd_roots_windows(
    const std::function<std::optional<std::string>(const std::string&)>& env);

// Whether an entry named `name` may hold the tool: it has the word "ARRI" or "Arri" (words are
// runs of ASCII letters and digits) or contains "art-cmd" or "art_cmd" once lower-cased.
bool is_art_cmd_candidate(std::string_view name);

// The tool at or below `path`: a file named exactly `file_name` (and executable), or a folder
// searched `depth` levels deep, its own files first, entries in byte order of their names.
std::optional<std::filesystem::path> search_art_cmd_exe(const std::filesystem::path& path, int depth,
                                                        const std::string& file_name = kArtCmdName);

// Goes through the roots in order and each root's candidate entries in listing order; the
// first tool found ends the search. Unreadable roots and entries are passed over.
std::optional<std::filesystem::path> find_art_cmd(const std::vector<std::filesystem::path>& roots,
                                                  const std::string& file_name = kArtCmdName);

// find_art_cmd over art_cmd_roots(), searched anew on every call.
std::optional<std::filesystem::path> art_cmd_path();

using FlatPairs = std::vector<std::pair<std::string, std::string>>;

// Depth first: strings as they are, booleans and numbers as compact JSON, only the first
// element of an array (key "<prefix>[0]"), object members in byte order of their names
// ("<prefix>.<name>", the name alone at the top). Null gives nothing.
void flatten_json(const nlohmann::json& value, const std::string& prefix, FlatPairs& out);

// The first trimmed value whose key (after its last ".", trailing "[0]" removed, lower-cased)
// passes `key_rule` and whose trimmed value passes `value_rule`.
std::optional<std::string> find_flat_value(const FlatPairs& pairs,
                                           const std::function<bool(const std::string&)>& key_rule,
                                           const std::function<bool(const std::string&)>& value_rule);

// A whole text that reads as a double: sign, digits, point, exponent, or inf/infinity/nan.
std::optional<double> flat_number(std::string_view text);

struct ArriPicks {
  std::optional<double> fps;
  std::optional<std::uint64_t> frames;
  std::optional<std::string> model, serial, reel, timecode, captured;
  std::optional<std::uint32_t> width, height;
};

ArriPicks arri_pick_fields(const FlatPairs& pairs);

// The fraction for a frame rate in (0.5, 2000): the NTSC rates, whole numbers, thousandths.
std::pair<std::uint32_t, std::uint32_t> arri_rate_fraction(double fps);

// Fills the empty fields of `facts` from picks, in the fixed order ("ARRI" as make first).
void apply_arri_picks(ClipFacts& facts, const ArriPicks& picks);

// Runs the tool's "export" for facts.path in a fresh work folder, reads the JSON file it
// wrote and fills the empty fields of `facts`. Any failure leaves `facts` as it was; the work
// folder is always removed.
void arri_metadata_export(const std::filesystem::path& tool, ClipFacts& facts,
                          std::chrono::milliseconds time_limit = kArtCmdTimeLimit);

// The tool's arguments for one frame; width clamped to 64..4096.
std::vector<std::string> art_cmd_process_args(const std::string& clip, std::uint64_t index, std::uint32_t max_width,
                                              const std::filesystem::path& work, bool embedded_look);

// Runs "process" for one frame into `work`; true when it ran and exited 0 in time.
bool art_cmd_process_frame(const std::filesystem::path& tool, const std::string& clip, std::uint64_t index,
                           std::uint32_t max_width, const std::filesystem::path& work, bool embedded_look,
                           std::chrono::milliseconds time_limit = kArtCmdTimeLimit);

// Maps a position 0, 1, ... to the JPEG to write, or fails.
using FrameNamer = std::function<Result<std::filesystem::path>(std::uint32_t)>;

// Frame pictures: evenly spread indices of `total` (index 0 alone when total is 0), each
// rendered as a TIFF (again without the embedded look when that fails) and made a JPEG of
// width at most max_width (64..4096). Answers the JPEGs made, in frame order; a frame that
// fails is left out; a namer failure or a work folder that can't be made stops the list.
std::vector<std::string> arri_frame_export(const std::filesystem::path& tool, const std::string& clip,
                                           std::uint64_t total, std::uint32_t count, std::uint32_t max_width,
                                           const FrameNamer& name,
                                           std::chrono::milliseconds time_limit = kArtCmdTimeLimit);

}  // namespace mk
