/*
 * Finds an external command-line tool, runs it on a camera clip and turns its output into clip
 * facts or JPEG stills. For facts, the exported JSON is flattened into pairs of path and value,
 * fields are picked by fragments of their key names, and the picks fill what the clip's facts
 * still lack. For stills, each frame is exported as a TIFF into a work folder of its own and then
 * converted. Failures raise no message here: the facts stay as they were, or the frame is absent
 * from the returned list.
 */
#include "clips/arri_tool.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <unistd.h>

#include "base/numbers.h"
#include "clips/frame_picks.h"
#include "clips/work_folder.h"
#include "common/text.h"
#include "common/text_files.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "tools/picture_convert.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace mk {

namespace {

// Spelled out because std::isalnum depends on the locale and is undefined for negative chars,
// which the bytes of UTF-8 names can be.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Turns "2024-03-05" into "20240305", so dates and times compare by position whatever their
// separators.
std::string digits_of(std::string_view s) {
  std::string d;
  for (char c : s)
    if (c >= '0' && c <= '9') d += c;
  return d;
}

// Tests the shape, such as 10:22:33:04, not the range of the numbers. A semicolon before the
// frames marks drop-frame timecode. The length is tested first, which keeps the indexing inside
// the text.
bool is_timecode(std::string_view t) {
  auto d = [&](std::size_t i) { return t[i] >= '0' && t[i] <= '9'; };
  return t.size() == 11 && d(0) && d(1) && t[2] == ':' && d(3) && d(4) && t[5] == ':' && d(6) && d(7) &&
         (t[8] == ':' || t[8] == ';') && d(9) && d(10);
}

// Folders carry the execute bit too, so the test for a regular file has to come before access().
bool executable_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// The first entry of `dir`, in listing order, whose extension is exactly `ext`.
std::optional<fs::path> first_with_extension(const fs::path& dir, const std::string& ext) {
  // A folder that can't be listed sets `ec`, so the loop doesn't run and the result is empty.
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (it->path().extension() == "." + ext) return it->path();
  return std::nullopt;
}

// Converting a double outside the target's range is undefined, so the ends are cut off first. NaN
// fails `v > 0` and becomes 0; 1920.9 becomes 1920.
std::uint32_t clamp_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// The order is the order of preference: a tool installed for the whole computer is found before
// one in the home folder.
std::vector<fs::path> art_cmd_roots() {
  std::vector<fs::path> roots{"/opt", "/usr/local/bin"};
  if (auto home = home_dir()) {
    roots.push_back(*home / ".local" / "opt");
    roots.push_back(*home / ".local" / "bin");
  }
  return roots;
}

// Works on strings because a backslash is no separator for fs::path on other systems. "C:\Program
// Files" gives "C:\Program Files\Programs" and then the folder itself; a variable that isn't set
// adds nothing.
std::vector<std::string> art_cmd_roots_windows(
    const std::function<std::optional<std::string>(const std::string&)>& env) {
  std::vector<std::string> roots;
  for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
    auto value = env(name);
    if (!value) continue;
    bool sep = !value->empty() && (value->back() == '\\' || value->back() == '/');
    roots.push_back(*value + (sep ? "" : "\\") + "Programs");
    roots.push_back(*value);
  }
  return roots;
}

// Splits the name at everything but letters and digits and compares whole words, so "Arrival"
// doesn't match. The fragments at the end may stand anywhere in the name and in any case.
bool is_art_cmd_candidate(std::string_view name) {
  std::size_t i = 0;
  while (i < name.size()) {
    if (!ascii_alnum(name[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < name.size() && ascii_alnum(name[j])) ++j;
    std::string_view word = name.substr(i, j - i);
    if (word == "ARRI" || word == "Arri") return true;
    i = j;
  }
  std::string lower = ascii_lower(name);
  return has(lower, "art-cmd") || has(lower, "art_cmd");
}

// `depth` counts the levels of folders that may be listed: with 4, a/b/c/tool below the start is
// found and a/b/c/d/tool isn't. The bound also ends the search in a loop of links, since
// is_directory follows them. A path that is itself a file is tested whatever the depth.
std::optional<fs::path> search_art_cmd_exe(const fs::path& path, int depth, const std::string& file_name) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    if (fs::exists(path, ec) && path.filename() == file_name && executable_file(path)) return path;
    return std::nullopt;
  }
  if (depth <= 0) return std::nullopt;
  std::vector<fs::path> entries;
  fs::directory_iterator it(path, ec), end;
  if (ec) return std::nullopt;
  for (; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  // Sorting makes the choice between several installed copies independent of the file system's
  // listing order.
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  // All files of this level are tried before any subfolder, so the copy nearest the top wins.
  for (const auto& e : entries)
    if (e.filename() == file_name && executable_file(e)) return e;
  for (const auto& e : entries) {
    std::error_code dir_ec;
    if (!fs::is_directory(e, dir_ec)) continue;
    if (auto found = search_art_cmd_exe(e, depth - 1, file_name)) return found;
  }
  return std::nullopt;
}

// Only entries whose names look right are searched in depth, which spares walking all of the
// roots. The lossy text serves the name test alone; the search gets the untouched path.
std::optional<fs::path> find_art_cmd(const std::vector<fs::path>& roots, const std::string& file_name) {
  for (const auto& root : roots) {
    std::error_code ec;
    fs::directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (!is_art_cmd_candidate(lossy_utf8(it->path().filename().native()))) continue;
      if (auto found = search_art_cmd_exe(it->path(), 4, file_name)) return found;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> art_cmd_path() { return find_art_cmd(art_cmd_roots()); }

// Builds dotted paths: {"a":{"b":[{"c":5}]}} gives the pair "a.b[0].c" and "5". An array is
// represented by its first element; nulls and empty arrays or objects leave no pair.
void flatten_json(const json& value, const std::string& prefix, FlatPairs& out) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return;
    case json::value_t::string:
      out.emplace_back(prefix, value.get<std::string>());
      return;
    case json::value_t::array:
      if (!value.empty()) flatten_json(value.front(), prefix + "[0]", out);
      return;
    case json::value_t::object: {
      std::vector<std::string> names;
      for (auto it = value.begin(); it != value.end(); ++it) names.push_back(it.key());
      std::sort(names.begin(), names.end());
      for (const auto& name : names) flatten_json(value.at(name), prefix.empty() ? name : prefix + "." + name, out);
      return;
    }
    // Numbers and booleans keep their JSON spelling, so 25.0 arrives as "25.0" and true as "true".
    default:
      out.emplace_back(prefix, value.dump());
      return;
  }
}

// Returns the first value, trimmed, whose key and value both pass. The key rule sees the last part
// of the path without "[0]" and in lower case: "Camera.SensorFPS[0]" is tested as "sensorfps", so
// rules must be written in lower case. A matching key with an unfit value doesn't end the search.
std::optional<std::string> find_flat_value(const FlatPairs& pairs,
                                           const std::function<bool(const std::string&)>& key_rule,
                                           const std::function<bool(const std::string&)>& value_rule) {
  for (const auto& [key, value] : pairs) {
    std::string_view name = key;
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
    while (name.ends_with("[0]")) name.remove_suffix(3);
    std::string matched = full_lower_utf8(name);
    if (!key_rule(matched)) continue;
    std::string trimmed(trim_unicode_white_space(value));
    if (value_rule(trimmed)) return trimmed;
  }
  return std::nullopt;
}

// Takes at most one sign: "+24" is 24, while "--5" and a lone "-" give nothing. Infinity and NaN
// are returned as such, so callers have to deal with them.
std::optional<double> flat_number(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  std::string lower = ascii_lower(s);
  if (lower == "inf" || lower == "infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  // Any other word starting with n or i, such as "nan(1)", is turned away here before read_decimal
  // sees it.
  if (!(ascii_alnum(s.front()) || s.front() == '.') || lower.starts_with("n") || lower.starts_with("i"))
    return std::nullopt;
  const std::optional<double> v = read_decimal(s);
  if (!v) return std::nullopt;
  return negative ? -*v : *v;
}

// Each pick is searched on its own, so a field that is absent leaves the others alone. Among
// several matching keys the order of `pairs` decides.
ArriPicks arri_pick_fields(const FlatPairs& pairs) {
  auto not_empty = [](const std::string& v) { return !v.empty(); };
  auto number = [](const std::string& v) { return flat_number(v).has_value(); };
  ArriPicks picks;
  // Keys containing "id" are passed over, so a "cameraTypeId" can't take the place of the readable
  // model name.
  picks.model = find_flat_value(
      pairs, [](const std::string& k) { return has(k, "camera") && (has(k, "model") || has(k, "type")) && !has(k, "id"); },
      not_empty);
  picks.serial =
      find_flat_value(pairs, [](const std::string& k) { return has(k, "camera") && has(k, "serial"); }, not_empty);
  picks.reel = find_flat_value(pairs, [](const std::string& k) { return has(k, "reel") || has(k, "tapename"); },
                               not_empty);
  picks.timecode = find_flat_value(
      pairs, [](const std::string& k) { return has(k, "timecode") && !has(k, "rate") && !has(k, "user"); },
      [](const std::string& v) { return is_timecode(v); });
  // Three searches in falling order of preference: the project or playback rate, any other frame
  // rate, and last the sensor's. A clip shot at 100 frames for playback at 25 has both, and 25 is
  // the rate its duration and timecode follow.
  auto rate = find_flat_value(
      pairs,
      [](const std::string& k) { return has(k, "projectfps") || has(k, "projectframerate") || has(k, "playbackfps"); },
      number);
  if (!rate)
    rate = find_flat_value(
        pairs,
        [](const std::string& k) { return (has(k, "framerate") || has(k, "fps")) && !has(k, "sensor") && !has(k, "time"); },
        number);
  if (!rate) rate = find_flat_value(pairs, [](const std::string& k) { return has(k, "sensorfps"); }, number);
  if (rate) picks.fps = flat_number(*rate);
  // A bare "width" or one that names the image or active area counts; "sensorWidth" is passed
  // over, as the recorded picture may be smaller.
  auto width = find_flat_value(
      pairs, [](const std::string& k) { return has(k, "width") && (has(k, "image") || has(k, "active") || k == "width"); },
      number);
  auto height = find_flat_value(
      pairs,
      [](const std::string& k) { return has(k, "height") && (has(k, "image") || has(k, "active") || k == "height"); },
      number);
  // The dereference can't fail: `number` has already accepted this same text.
  if (width) picks.width = clamp_u32(*flat_number(*width));
  if (height) picks.height = clamp_u32(*flat_number(*height));
  if (auto frames =
          find_flat_value(pairs, [](const std::string& k) { return has(k, "framecount") || has(k, "frame_count"); },
                          number)) {
    // The limit as a double is 2^64, one more than the largest value, so >= is needed to keep the
    // conversion in range. NaN and negative counts become 0.
    double v = *flat_number(*frames);
    picks.frames = !(v > 0) ? 0
                   : v >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                 : static_cast<std::uint64_t>(v);
  }
  // "update" contains "date", so without the exclusion a "lastUpdate" key could be taken for the
  // shooting date.
  auto date = find_flat_value(pairs, [](const std::string& k) { return has(k, "date") && !has(k, "update"); },
                              [](const std::string& v) { return digits_of(v).size() >= 8; });
  auto time = find_flat_value(
      pairs,
      [](const std::string& k) { return has(k, "time") && !has(k, "timecode") && !has(k, "exposure") && !has(k, "date"); },
      [](const std::string& v) { return std::count(v.begin(), v.end(), ':') >= 2; });
  // Expects the year first. "2024-03-05T14:07:09" has 14 digits and becomes "2024:03:05 14:07:09"
  // by itself; a shorter date needs a time with at least six digits. With neither, `captured`
  // stays empty rather than holding a date without a time.
  if (date) {
    std::string d = digits_of(*date);
    std::string t = time ? digits_of(*time) : std::string();
    auto make = [](std::string_view dd, std::string_view tt) {
      return std::string(dd.substr(0, 4)) + ":" + std::string(dd.substr(4, 2)) + ":" + std::string(dd.substr(6, 2)) +
             " " + std::string(tt.substr(0, 2)) + ":" + std::string(tt.substr(2, 2)) + ":" +
             std::string(tt.substr(4, 2));
    };
    if (d.size() >= 14)
      picks.captured = make(d, std::string_view(d).substr(8));
    else if (time && t.size() >= 6)
      picks.captured = make(d, t);
  }
  return picks;
}

// Gives the exact fraction behind a rounded rate: 23.98 lies within 0.005 of 24000/1001 and
// returns that, and 25.004 returns 25/1. Other rates keep three decimals and aren't reduced, so
// 12.5 returns 12500/1000.
std::pair<std::uint32_t, std::uint32_t> arri_rate_fraction(double x) {
  static constexpr std::pair<double, std::uint32_t> kNtsc[] = {{23.976023976023978, 24000},
                                                               {29.97002997002997, 30000},
                                                               {47.952047952047955, 48000},
                                                               {59.94005994005994, 60000},
                                                               {119.88011988011988, 120000}};
  for (auto [rate, num] : kNtsc)
    if (std::abs(x - rate) < 0.005) return {num, 1001};
  if (std::abs(x - std::round(x)) < 0.01) return {clamp_u32(std::round(x)), 1};
  return {clamp_u32(std::round(x * 1000)), 1000};
}

// What the clip's facts already hold wins over the picks. The duration comes last because it needs
// the rate and frame count settled above it: 240 frames at 24000/1001 last 10.01 s.
void apply_arri_picks(ClipFacts& facts, const ArriPicks& picks) {
  if (facts.make.empty()) facts.make = "ARRI";
  if (facts.model.empty() && picks.model) facts.model = *picks.model;
  if (facts.serial.empty() && picks.serial) facts.serial = *picks.serial;
  if (!facts.reel) facts.reel = picks.reel;
  if (!facts.timecode) facts.timecode = picks.timecode;
  // The bounds turn away zero, absurd and infinite rates before they become a fraction; a
  // denominator is set only together with its numerator.
  if (facts.fps_num == 0 && picks.fps && std::isfinite(*picks.fps) && *picks.fps > 0.5 && *picks.fps < 2000)
    std::tie(facts.fps_num, facts.fps_den) = arri_rate_fraction(*picks.fps);
  // Width and height are taken as a pair, so a size never mixes one source's width with another's
  // height.
  if (facts.width == 0) {
    facts.width = picks.width.value_or(0);
    facts.height = picks.height.value_or(0);
  }
  if (facts.frames == 0) facts.frames = picks.frames.value_or(0);
  if (!facts.captured) facts.captured = picks.captured;
  if (facts.duration_sec <= 0 && facts.frames != 0 && facts.fps_num != 0)
    facts.duration_sec = static_cast<double>(facts.fps_den) * static_cast<double>(facts.frames) / facts.fps_num;
}

// Asks for a single frame's worth of metadata, enough for facts that describe the whole clip. Any
// failure returns early, before `facts` is touched.
void arri_metadata_export(const fs::path& tool, ClipFacts& facts, std::chrono::milliseconds time_limit) {
  std::optional<std::string> text;
  {
    auto dir = tool_temp_dir("arrimeta");
    if (!dir) return;
    WorkFolder work(*dir);
    ProcessOptions options;
    options.time_limit = time_limit;
    options.output_cap = 1u << 20;
    auto run = run_process({tool.string(), "export", "--input", facts.path, "--duration", "1", "--output",
                            (work.path() / "metadata.json").string()},
                           options);
    if (!run || !run->succeeded()) return;
    // Takes whichever .json file is in the folder, so the result doesn't depend on the tool
    // keeping to the requested name.
    auto file = first_with_extension(work.path(), "json");
    if (!file) return;
    auto bytes = read_text_file(file->string());
    if (!bytes || !is_valid_utf8(*bytes)) return;
    // Moved out of the block so that the parsing below no longer needs the work folder.
    text = std::move(*bytes);
  }
  // With exceptions switched off, malformed text comes back as a discarded value, which the next
  // line tests for.
  json doc = json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return;
  FlatPairs pairs;
  flatten_json(doc, "", pairs);
  apply_arri_picks(facts, arri_pick_fields(pairs));
}

// Builds the arguments for exporting one frame, starting at `index`. A width of 0 is raised to 64
// and one of 10000 lowered to 4096. "%07d" is left for the tool to fill with a frame number, so
// the caller has to look for the file by its extension.
std::vector<std::string> art_cmd_process_args(const std::string& clip, std::uint64_t index, std::uint32_t max_width,
                                              const fs::path& work, bool embedded_look) {
  std::uint32_t w = std::clamp<std::uint32_t>(max_width, 64, 4096);
  std::vector<std::string> args{"process",      "--input", clip, "--start", std::to_string(index), "--duration", "1",
                                "--target-colorspace", "Rec.709/D65/BT.1886"};
  if (embedded_look) args.push_back("--embedded-look");
  for (std::string a : {std::string("--output-width"), std::to_string(w), std::string("--output"),
                        (work / "%07d.tif").string()})
    args.push_back(std::move(a));
  return args;
}

// True means that the tool ran and reported success, not that a picture exists; arri_frame_export
// looks for the TIFF itself.
bool art_cmd_process_frame(const fs::path& tool, const std::string& clip, std::uint64_t index,
                           std::uint32_t max_width, const fs::path& work, bool embedded_look,
                           std::chrono::milliseconds time_limit) {
  std::vector<std::string> argv{tool.string()};
  auto args = art_cmd_process_args(clip, index, max_width, work, embedded_look);
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.time_limit = time_limit;
  options.output_cap = 1u << 20;
  auto run = run_process(argv, options);
  return run && run->succeeded();
}

// Returns the paths of the JPEGs actually made, in frame order. Skipped frames leave no gap, so a
// place in the list doesn't tell which frame it was.
std::vector<std::string> arri_frame_export(const fs::path& tool, const std::string& clip, std::uint64_t total,
                                           std::uint32_t count, std::uint32_t max_width, const FrameNamer& name,
                                           std::chrono::milliseconds time_limit) {
  // With an unknown length just the first frame is tried, since no even spread can be worked out.
  std::vector<std::uint64_t> indices = total == 0 ? std::vector<std::uint64_t>{0} : even_frame_indices(total, count);
  // The same clamp as in art_cmd_process_args, so the JPEG's bound agrees with the width asked of
  // the tool.
  std::uint32_t w = std::clamp<std::uint32_t>(max_width, 64, 4096);
  std::vector<std::string> made;
  for (std::size_t p = 0; p < indices.size(); ++p) {
    // The namer gets the position in the list, not the frame's index in the clip. An empty answer
    // ends the export and keeps what was made so far.
    auto output = name(static_cast<std::uint32_t>(p));
    if (!output) break;
    auto dir = tool_temp_dir("arriframe");
    if (!dir) break;
    WorkFolder work(*dir);
    // A run with the embedded look that fails is repeated without it, so the clip can still give a
    // picture. The second result is ignored because the search for a TIFF decides.
    if (!art_cmd_process_frame(tool, clip, indices[p], max_width, work.path(), true, time_limit))
      art_cmd_process_frame(tool, clip, indices[p], max_width, work.path(), false, time_limit);
    auto tif = first_with_extension(work.path(), "tif");
    // One frame without a picture doesn't stop the others.
    if (!tif) continue;
    std::error_code ec;
    if (picture_to_jpeg(*tif, *output, kFitInside, w, std::uint8_t{80}, std::nullopt) && fs::exists(*output, ec))
      made.push_back(lossy_utf8(output->native()));
  }
  return made;
}

}  // namespace mk
