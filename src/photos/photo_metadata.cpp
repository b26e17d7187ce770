/*
 * Reads photo metadata through exiftool and returns it as sorted records. read_photo_metadata
 * drives the rest: it runs exiftool over the photos, parses the JSON, turns each object into a
 * record and, when asked, finds the sidecars, reads them in a second run and lays their values
 * over the records. Sorting comes last. No state is kept between calls, and a failure of either
 * run ends the whole read.
 */
#include "photos/photo_metadata.h"

#include <sys/stat.h>

#include <algorithm>

#include "app/command_args.h"
#include "tools/exiftool.h"
#include "metadata/still_files.h"
#include "history/record_index.h"
#include "tools/clip_text.h"
#include "tools/camera_text.h"

namespace mk {
namespace {

bool is_blank(const std::string& s) {
  return std::ranges::all_of(s, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

bool is_file(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file counts as a file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string without_backslashes(std::string s) {
  std::ranges::replace(s, '\\', '/');
  return s;
}

// The options come first and the paths after them; args is a copy, so the caller's list stays as
// it was.
Result<std::vector<nlohmann::json>> run_and_read(std::vector<std::string> args, const std::vector<std::string>& paths) {
  args.insert(args.end(), paths.begin(), paths.end());
  MK_ASSIGN(run, run_exiftool(args));
  // Only the answer counts: exiftool reports files it could not read on its error output and
  // with its exit code while still answering for the others.
  return read_exiftool_array(run.out);
}

}  // namespace

std::vector<std::string> photo_tag_arguments() {
  // -n makes exiftool give coordinates as numbers instead of degree text, which the is_number
  // checks on latitude and longitude rely on.
  return {"-j", "-n", "-Make", "-Model", "-SerialNumber", "-DateTimeOriginal", "-OffsetTimeOriginal",
          "-GPSLatitude", "-GPSLongitude", "-XMP-dc:Subject", "-XMP-dc:Description"};
}

std::vector<std::string> sidecar_tag_arguments() {
  // Just the tags that overlay_sidecar_answers uses; camera, serial and capture time stay those of
  // the photo.
  return {"-j", "-n", "-GPSLatitude", "-GPSLongitude", "-XMP-dc:Subject", "-XMP-dc:Description"};
}

Result<std::vector<nlohmann::json>> read_exiftool_array(const std::string& out) {
  // Blank output is no valid JSON and would fail in the parser, so it is answered first.
  if (is_blank(out)) return std::vector<nlohmann::json>{};
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(out);
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    // Cuts the library's tag off the front: "[json.exception.parse_error.101] parse error at …"
    // becomes "parse error at …".
    if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos) what = what.substr(close + 2);
    return fail(what);
  }
  if (!answer.is_array()) return fail("invalid type: " + args_detail::describe(answer) + ", expected a sequence");
  return answer.get<std::vector<nlohmann::json>>();
}

std::vector<PhotoRecord> photo_records_from_answer(const std::vector<nlohmann::json>& objects) {
  std::vector<PhotoRecord> records;
  records.reserve(objects.size());
  for (const auto& o : objects) {
    // An element that is no object still gives a record, with an empty path, so the list shrinks
    // only through the check below.
    PhotoRecord r = photo_record_from_object(o);
    // macOS leaves "._" companions of every file on cards it touched; they are no photos.
    if (r.fileName.size() >= 2 && r.fileName.starts_with("._")) continue;
    records.push_back(std::move(r));
  }
  return records;
}

void overlay_sidecar_answers(std::vector<PhotoRecord>& records,
                             const std::unordered_map<std::string, nlohmann::json>& index) {
  for (auto& r : records) {
    if (!r.sidecar) continue;
    // The index uses "/" in its keys, so a sidecar path with "\" would not be found unchanged.
    auto found = index.find(without_backslashes(*r.sidecar));
    if (found == index.end() || !found->second.is_object()) continue;
    const nlohmann::json& o = found->second;
    auto lat = o.find("GPSLatitude"), lon = o.find("GPSLongitude");
    // A position is only ever taken whole: half of one would put the photo somewhere else.
    if (lat != o.end() && lon != o.end() && lat->is_number() && lon->is_number()) {
      r.lat = lat->get<double>();
      r.lon = lon->get<double>();
    }
    // The sidecar's keywords replace the photo's; the two lists are not merged.
    if (auto subject = o.find("Subject"); subject != o.end() && !subject->is_null()) r.keywords = json_value_text(*subject);
    // Make and model come from the photo's record, as the sidecar run doesn't ask for them. A
    // caption that cleans to nothing leaves the photo's in place.
    if (std::string c = clean_camera_text(tag_text(o, "Description"), r.make + " " + r.model); !c.empty()) r.caption = std::move(c);
  }
}

void sort_photo_records(std::vector<PhotoRecord>& records) {
  std::ranges::stable_sort(records, [](const PhotoRecord& a, const PhotoRecord& b) {
    if (a.captured.has_value() != b.captured.has_value()) return !a.captured.has_value();
    // Text order is time order here, because dates like "2024:05:17 14:03:22" have a fixed width
    // and run from year to second. tzOffset plays no part. Two records without a date fall through
    // to the path.
    if (a.captured && *a.captured != *b.captured) return *a.captured < *b.captured;
    return a.path < b.path;
  });
}

Result<std::vector<PhotoRecord>> read_photo_metadata(const std::vector<std::string>& paths, bool sidecars) {
  if (paths.empty()) return std::vector<PhotoRecord>{};
  MK_ASSIGN(objects, run_and_read(photo_tag_arguments(), paths));
  std::vector<PhotoRecord> records = photo_records_from_answer(objects);
  if (sidecars) {
    std::vector<std::string> sidecar_paths;
    for (auto& r : records) {
      auto sidecar = sidecar_path_for(r.path);
      if (!sidecar || !is_file(*sidecar)) continue;
      // Copied into the record before the next line moves the text away.
      r.sidecar = *sidecar;
      sidecar_paths.push_back(std::move(*sidecar));
    }
    if (!sidecar_paths.empty()) {
      // A failure here returns at once, and the records already read from the photos are dropped
      // with it.
      MK_ASSIGN(answers, run_and_read(sidecar_tag_arguments(), sidecar_paths));
      if (!answers.empty()) overlay_sidecar_answers(records, index_by_source_file(std::move(answers)));
    }
  }
  sort_photo_records(records);
  return records;
}

}  // namespace mk
