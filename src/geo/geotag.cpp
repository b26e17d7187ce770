/*
 * Places files on GPS tracks by building exiftool command lines and interpreting what comes back.
 * geotag_files drives it: it checks the track paths, sets aside files that mustn't be written,
 * checks the tracks' contents, then has geotag_writable start up to two runs, one for ordinary
 * files and one for XMP sidecars. Each run's error text becomes per-file failures before the runs
 * are merged, and the files set aside go in front. The GPX check is a small tolerant tag scanner,
 * not an XML parser, so a truncated track can still pass.
 */
#include "geo/geotag.h"

#include <fmt/format.h>

#include <filesystem>

#include "common/text.h"
#include "metadata/per_file_runs.h"
#include "metadata/still_files.h"
#include "metadata/trash_texts.h"
#include "platform/file_reads.h"

namespace mk {

std::pair<std::vector<std::string>, std::vector<std::string>> split_xmp_sidecars(const std::vector<std::string>& paths) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (const std::string& p : paths) (is_xmp_path(p) ? out.first : out.second).push_back(p);
  return out;
}

// The split gives the message first and the path second, the reverse of the order in FileFailure.
std::optional<FileFailure> exiftool_error_line(std::string_view line) {
  auto split = split_exiftool_path_line(line);
  if (!split) return std::nullopt;
  return FileFailure{.path = split->second, .message = std::string(trim_unicode_white_space(split->first))};
}

// Takes "\n" and "\r\n" line ends, and a last line with no line end. Lines that start otherwise,
// warnings among them, are skipped, and so is an "Error" line from which no path can be split.
std::vector<FileFailure> exiftool_error_lines(std::string_view err) {
  std::vector<FileFailure> out;
  size_t start = 0;
  while (start < err.size()) {
    size_t nl = err.find('\n', start);
    std::string_view line = err.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? err.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() < 5 || !line.starts_with("Error")) continue;
    if (auto f = exiftool_error_line(line)) out.push_back(std::move(*f));
  }
  return out;
}

std::string geosync_offset_text(std::int64_t offset_seconds) {
  // The magnitude as unsigned, so the most negative offset doesn't overflow.
  std::uint64_t a = offset_seconds < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(offset_seconds)
                                       : static_cast<std::uint64_t>(offset_seconds);
  // Hours aren't wrapped into days. For -5400, a is 5400: 5400 / 3600 is 1, 90 % 60 is 30 and the
  // seconds are 0, so the text is "-1:30:00". Zero gets a plus sign.
  return fmt::format("{}{}:{:02}:{:02}", offset_seconds < 0 ? '-' : '+', a / 3600, a / 60 % 60, a % 60);
}

Status check_track_path(const std::string& path) {
  if (path.find_first_of("*?") != std::string::npos)
    return fail("ExifTool can't read a GPS track whose path holds \"*\" or \"?\": " + path +
                ". Rename the track or its folder and try again.");
  return {};
}

namespace {

// A track larger than this is handed to exiftool unread: a day logged every second is a few
// megabytes, and reading gigabytes only to look for one point would stall the call.
constexpr std::uint64_t kTrackCheckLimit = 256ull * 1024 * 1024;

// The colon counts as part of a name, so "gpx:trkpt" is read in one piece and the prefix is cut
// off afterwards.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '-' || c == '.';
}
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One tag of the text: its local name lower-cased (the namespace prefix dropped, as exiftool
// drops it), whether it closes an element, and its attributes' text.
struct Tag {
  std::string name;
  bool closing = false;
  bool empty = false;  // "<x/>"
  // A view into the scanned text, so a Tag must not outlive that text.
  std::string_view attributes;
  size_t end = 0;  // just past its ">", or the text's end when it is cut short
};

// `lt` is the index of a "<". The result is nothing when no name follows it, and the caller then
// moves on to the next "<".
std::optional<Tag> tag_at(std::string_view text, size_t lt) {
  Tag t;
  size_t i = lt + 1;
  if (i < text.size() && text[i] == '/') {
    t.closing = true;
    ++i;
  }
  size_t b = i;
  while (i < text.size() && is_name_char(text[i])) ++i;
  if (i == b) return std::nullopt;  // a comment, a declaration, or a stray "<"
  std::string_view name = text.substr(b, i - b);
  if (auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  t.name = ascii_lower(name);
  size_t gt = text.find('>', i);
  t.end = gt == std::string_view::npos ? text.size() : gt + 1;
  t.attributes = text.substr(i, (gt == std::string_view::npos ? text.size() : gt) - i);
  // In `<trkpt lat="1" lon="2"/>` the attributes' text runs up to the ">", so its last character
  // is the slash.
  t.empty = !t.attributes.empty() && t.attributes.back() == '/';
  return t;
}

// Whether the attributes hold `name` (any prefix, any case) with a value that isn't blank.
bool has_attribute(std::string_view attributes, std::string_view name) {
  // Every pass consumes at least one character, so malformed attributes can't stall the loop. A
  // key with no "=" or no quoted value is passed over, and the scan resumes from where it stopped.
  for (size_t i = 0; i < attributes.size();) {
    while (i < attributes.size() && !is_name_char(attributes[i])) ++i;
    size_t b = i;
    while (i < attributes.size() && is_name_char(attributes[i])) ++i;
    std::string_view key = attributes.substr(b, i - b);
    if (auto colon = key.rfind(':'); colon != std::string_view::npos) key.remove_prefix(colon + 1);
    while (i < attributes.size() && is_blank(attributes[i])) ++i;
    if (i >= attributes.size() || attributes[i] != '=') continue;
    ++i;
    while (i < attributes.size() && is_blank(attributes[i])) ++i;
    if (i >= attributes.size() || (attributes[i] != '"' && attributes[i] != '\'')) continue;
    char quote = attributes[i++];
    size_t close = attributes.find(quote, i);
    // With no closing quote the rest can't be divided into attributes, so the search ends.
    if (close == std::string_view::npos) return false;
    std::string_view value = trim_unicode_white_space(attributes.substr(i, close - i));
    i = close + 1;
    // Only the key is lower-cased here; `name` must already be in lower case.
    if (ascii_lower(key) == name && !value.empty()) return true;
  }
  return false;
}

bool is_point(const std::string& name) { return name == "trkpt" || name == "rtept" || name == "wpt"; }

}  // namespace

// A single pass with two flags: `gpx` stays set from the first opening <gpx>, and `placed_point`
// says whether the latest point tag opened an element with both coordinates. The first filled
// <time> under such a point accepts the text, so the rest of a long track isn't scanned.
std::optional<std::string> gpx_text_refusal(const std::string& path, std::string_view text) {
  // A UTF-8 byte order mark would otherwise hide the "<" that has to come first.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  size_t first = 0;
  while (first < text.size() && is_blank(text[first])) ++first;
  auto not_gpx = [&] { return fmt::format(fmt::runtime(kTrackNotGpx), path); };
  if (first >= text.size() || text[first] != '<') return not_gpx();
  bool gpx = false, placed_point = false;
  for (size_t lt = text.find('<', first); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
    auto tag = tag_at(text, lt);
    if (!tag) continue;
    // Steps to the tag's last character, so the next search begins just past it and a "<" inside
    // an attribute isn't taken for a tag.
    lt = tag->end - 1;
    if (tag->name == "gpx" && !tag->closing) gpx = true;
    if (!gpx) continue;
    if (is_point(tag->name)) {
      // A closing point tag clears the flag as well, so a <time> in the metadata or between two
      // points doesn't count.
      placed_point = !tag->closing && !tag->empty && has_attribute(tag->attributes, "lat") &&
                     has_attribute(tag->attributes, "lon");
    } else if (tag->name == "time" && !tag->closing && !tag->empty && placed_point) {
      // The value runs to the next "<", or to the end of a text cut short. It only has to be
      // non-blank; its date format isn't checked.
      size_t next = text.find('<', tag->end);
      std::string_view value = text.substr(tag->end, next == std::string_view::npos ? std::string_view::npos : next - tag->end);
      if (!trim_unicode_white_space(value).empty()) return std::nullopt;
    }
  }
  if (!gpx) return not_gpx();
  return fmt::format(fmt::runtime(kTrackNoPoints), path);
}

Status check_track_file(const std::string& path) {
  std::error_code ec;
  // Only "not found" and "folder" are decided from the status. Any other trouble, such as a denied
  // permission, shows up in the read below, which supplies the words for the message.
  auto st = std::filesystem::status(path, ec);
  if (st.type() == std::filesystem::file_type::not_found) return fail(fmt::format(fmt::runtime(kTrackMissing), path));
  if (std::filesystem::is_directory(st)) return fail(fmt::format(fmt::runtime(kTrackFolder), path));
  auto text = read_regular_file(path, kTrackCheckLimit);
  if (!text) {
    // Over the limit the track counts as usable here, and judging it is left to exiftool.
    if (text.error().is(Kind::tooLarge)) return {};
    std::string why = text.error().is(Kind::notRegular) ? "it isn't a regular file" : text.error().words();
    return fail(fmt::format(fmt::runtime(kTrackUnreadable), path, why));
  }
  if (text->empty()) return fail(fmt::format(fmt::runtime(kTrackEmpty), path));
  if (auto why = gpx_text_refusal(path, *text)) return fail(*why);
  return {};
}

std::vector<std::string> geotag_common_args(const std::vector<std::string>& gpx, std::int64_t offset_seconds,
                                            std::uint32_t max_gap_seconds) {
  std::vector<std::string> args;
  for (const std::string& track : gpx) {
    args.push_back("-geotag");
    // exiftool takes the value of -geotag literally (no "%" name codes), so a doubled "%"
    // would name a file that isn't there and every photo would read as outside the track.
    args.push_back(track);
  }
  // Drops a zone from the end of the capture time and puts UTC in its place: "2024:05:01
  // 14:30:00+02:00" becomes "2024:05:01 14:30:00+00:00". The clock's distance from UTC must
  // therefore come from offset_seconds alone.
  args.push_back("-geotime<${DateTimeOriginal;s/(Z|[-+]\\d\\d:?\\d\\d)$//}+00:00");
  args.push_back("-geosync=" + geosync_offset_text(offset_seconds));
  args.push_back("-api");
  args.push_back(fmt::format("GeoMaxIntSecs={}", max_gap_seconds));
  args.push_back("-api");
  args.push_back(fmt::format("GeoMaxExtSecs={}", max_gap_seconds));
  return args;
}

// Replaces `failed` rather than adding to it. `ok` is only ever raised, never lowered: refusals of
// single files don't make the whole run a failure, while a hard error leaves `ok` as the runner
// set it.
void adopt_error_lines(ExifRun& run) {
  run.failed = exiftool_error_lines(run.err);
  for (FileFailure& f : run.failed) f.message = explained_exiftool_reason(f.message, f.path);
  if (!run.failed.empty() && !exiftool_hard_error(run.err)) run.ok = true;
}

// With no run the answer is a success; a single run is passed on unchanged. With two, `ok` needs
// both, and the error text is trimmed because either half may be empty.
ExifRun merge_geotag_runs(std::optional<ExifRun> files_run, std::optional<ExifRun> sidecar_run) {
  if (!files_run && !sidecar_run) return ExifRun{.ok = true};
  if (!sidecar_run) return std::move(*files_run);
  if (!files_run) return std::move(*sidecar_run);
  ExifRun out;
  out.ok = files_run->ok && sidecar_run->ok;
  out.updated = files_run->updated + sidecar_run->updated;
  out.out = files_run->out + "\n" + sidecar_run->out;
  out.err = std::string(trim_unicode_white_space(files_run->err + "\n" + sidecar_run->err));
  out.failed = std::move(files_run->failed);
  for (auto& f : sidecar_run->failed) out.failed.push_back(std::move(f));
  return out;
}

namespace {

// The one or two runs over files that may be written.
Result<ExifRun> geotag_writable(const std::vector<std::string>& sidecars, const std::vector<std::string>& others,
                                const std::vector<std::string>& gpx, std::int64_t offset_seconds,
                                std::uint32_t max_gap_seconds) {
  // Nothing may be written, so exiftool isn't started.
  if (sidecars.empty() && others.empty()) return merge_geotag_runs(std::nullopt, std::nullopt);
  const std::vector<std::string> common = geotag_common_args(gpx, offset_seconds, max_gap_seconds);
  std::optional<ExifRun> files_run, sidecar_run;
  if (!others.empty()) {
    std::vector<std::string> args = common;
    args.insert(args.end(), others.begin(), others.end());
    // A failure of the runner returns from here, before the sidecars are touched.
    MK_ASSIGN(run, run_exiftool(args));
    adopt_error_lines(run);
    files_run = std::move(run);
  }
  if (!sidecars.empty()) {
    std::vector<std::string> args = common;
    // Without this flag exiftool keeps a "_original" copy beside each file it changes. Only the
    // sidecars' run has it, which is why the two kinds can't share a run.
    args.push_back("-overwrite_original");
    args.insert(args.end(), sidecars.begin(), sidecars.end());
    MK_ASSIGN(run, run_exiftool(args));
    adopt_error_lines(run);
    sidecar_run = std::move(run);
  }
  return merge_geotag_runs(std::move(files_run), std::move(sidecar_run));
}

}  // namespace

Result<ExifRun> geotag_files(const std::vector<std::string>& files, const std::vector<std::string>& gpx,
                             std::int64_t offset_seconds, std::uint32_t max_gap_seconds) {
  if (gpx.empty()) return fail(kNoTrack);
  // Looks at the path's text alone and comes first, so a wildcard in a track path fails the call
  // even when no file can be written.
  for (const std::string& track : gpx) MK_TRY(check_track_path(track));
  // A file the user made read-only keeps its bytes: exiftool would replace it all the same.
  HandedPaths handed = regular_files_for_exiftool(files);
  // Starts with the paths refused for exiftool; the read-only files follow them.
  std::vector<FileFailure> read_only = std::move(handed.refused);
  std::vector<std::string> writable;
  for (const std::string& f : handed.paths) {
    if (is_read_only_file(f)) read_only.push_back({f, trash_text::kFileReadOnly});
    else writable.push_back(f);
  }
  auto [sidecars, others] = split_xmp_sidecars(writable);
  // Tracks can be large, so they are read only when there is a file to place. If all files were
  // set aside, a broken track goes unreported and the answer lists those files.
  if (!sidecars.empty() || !others.empty())
    for (const std::string& track : gpx) MK_TRY(check_track_file(track));
  MK_ASSIGN(merged, geotag_writable(sidecars, others, gpx, offset_seconds, max_gap_seconds));
  // `ok` stays as the runs left it, so it can be true while `failed` has entries; callers need to
  // look at both.
  if (!read_only.empty()) merged.failed.insert(merged.failed.begin(), read_only.begin(), read_only.end());
  return merged;
}

}  // namespace mk
