#include "geo/geotag.h"

#include <fmt/format.h>

#include "common/text.h"
#include "metadata/per_file_runs.h"
#include "metadata/still_files.h"

namespace mk {

std::pair<std::vector<std::string>, std::vector<std::string>> split_xmp_sidecars(const std::vector<std::string>& paths) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (const std::string& p : paths) (is_xmp_path(p) ? out.first : out.second).push_back(p);
  return out;
}

std::optional<FileFailure> exiftool_error_line(std::string_view line) {
  auto split = split_exiftool_path_line(line);
  if (!split) return std::nullopt;
  return FileFailure{.path = split->second, .message = std::string(trim_unicode_white_space(split->first))};
}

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
  return fmt::format("{}{}:{:02}:{:02}", offset_seconds < 0 ? '-' : '+', a / 3600, a / 60 % 60, a % 60);
}

Status check_track_path(const std::string& path) {
  if (path.find_first_of("*?") != std::string::npos)
    return fail("ExifTool can't read a GPS track whose path holds \"*\" or \"?\": " + path +
                ". Rename the track or its folder and try again.");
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
  args.push_back("-geotime<${DateTimeOriginal;s/(Z|[-+]\\d\\d:?\\d\\d)$//}+00:00");
  args.push_back("-geosync=" + geosync_offset_text(offset_seconds));
  args.push_back("-api");
  args.push_back(fmt::format("GeoMaxIntSecs={}", max_gap_seconds));
  args.push_back("-api");
  args.push_back(fmt::format("GeoMaxExtSecs={}", max_gap_seconds));
  return args;
}

void adopt_error_lines(ExifRun& run) {
  run.failed = exiftool_error_lines(run.err);
  if (!run.failed.empty() && !exiftool_hard_error(run.err)) run.ok = true;
}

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

Result<ExifRun> geotag_files(const std::vector<std::string>& files, const std::vector<std::string>& gpx,
                             std::int64_t offset_seconds, std::uint32_t max_gap_seconds) {
  if (gpx.empty()) return fail(kNoTrack);
  for (const std::string& track : gpx) MK_TRY(check_track_path(track));
  auto [sidecars, others] = split_xmp_sidecars(files);
  if (sidecars.empty() && others.empty()) return merge_geotag_runs(std::nullopt, std::nullopt);
  const std::vector<std::string> common = geotag_common_args(gpx, offset_seconds, max_gap_seconds);
  std::optional<ExifRun> files_run, sidecar_run;
  if (!others.empty()) {
    std::vector<std::string> args = common;
    args.insert(args.end(), others.begin(), others.end());
    MK_ASSIGN(run, run_exiftool(args));
    adopt_error_lines(run);
    files_run = std::move(run);
  }
  if (!sidecars.empty()) {
    std::vector<std::string> args = common;
    args.push_back("-overwrite_original");
    args.insert(args.end(), sidecars.begin(), sidecars.end());
    MK_ASSIGN(run, run_exiftool(args));
    adopt_error_lines(run);
    sidecar_run = std::move(run);
  }
  return merge_geotag_runs(std::move(files_run), std::move(sidecar_run));
}

}  // namespace mk
