/*
 * Reads and writes text files by path, tests whether a path exists, and works out the folder for a
 * job. A read or write first holds the path's extension against the list for its direction, then
 * goes through the shared file helpers. A job's name is cleaned into a single path component
 * before it is joined to the base folder.
 */
#include "common/text_files.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "common/atomic_write.h"
#include "common/path_checks.h"
#include "common/text.h"
#include "platform/folders.h"
#include "platform/sys_error.h"

namespace mk {

const std::vector<std::string> kReadTextExtensions = {
    "gpx", "json", "xml", "txt", "kml", "geojson", "csv", "ale", "tsv", "mkpack", "mkproduction", "mkrequest"};
const std::vector<std::string> kWriteTextExtensions = {
    "csv", "fcpxml", "ale", "xml", "json", "txt", "html", "mkpack", "mkproduction", "mkrequest"};

Result<std::string> read_text_file(const std::string& path) {
  MK_TRY(check_file_extension(path, kReadTextExtensions));
  auto bytes = read_regular_file(path, kTextFileLimit);
  if (!bytes) {
    std::string why = bytes.error().is(Kind::tooLarge)
                          ? fmt::format("the file is larger than {} MB", kTextFileLimit / (1024 * 1024))
                          : bytes.error().words();
    return fail(fmt::format("Couldn't read {}: {}", path, why));
  }
  // One ill-formed sequence fails the whole read; nothing is replaced by U+FFFD.
  if (!is_valid_utf8(*bytes))
    return fail(fmt::format("Couldn't read {}: stream did not contain valid UTF-8", path));
  return std::move(*bytes);
}

Status write_text_file(const std::string& path, std::string_view contents) {
  MK_TRY(check_file_extension(path, kWriteTextExtensions));
  return write_file_locked(path, contents);
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string job_folder_name(std::string_view job) {
  std::string out;
  out.reserve(job.size());
  for (std::size_t i = 0; i < job.size(); ++i) {
    // Unsigned, since a plain char may be signed: bytes from 0x80 up would then be negative and
    // count as below 0x20.
    auto c = static_cast<unsigned char>(job[i]);
    bool forbidden = c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' ||
                     c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
    // U+0080..U+009F are the two bytes C2 80..C2 9F.
    if (c == 0xc2 && i + 1 < job.size()) {
      // C2 85 becomes one "-" and both bytes are passed over; C2 A0 is outside the range and is
      // kept.
      auto d = static_cast<unsigned char>(job[i + 1]);
      if (d >= 0x80 && d <= 0x9f) {
        out += '-';
        ++i;
        continue;
      }
    }
    out += forbidden ? '-' : static_cast<char>(c);
  }
  // Dots go after the replacement: "..a/b." is "..a-b." by now and ends as "a-b", while "" and
  // "..." give "Job".
  std::size_t first = out.find_first_not_of('.');
  if (first == std::string::npos) return "Job";
  std::size_t last = out.find_last_not_of('.');
  return out.substr(first, last - first + 1);
}

Result<std::string> default_work_dir(const std::string& job) {
  auto base = pictures_dir();
  if (!base) base = home_dir();
  if (!base) return fail("unknown path");
  return (*base / "Mavikord" / job_folder_name(job)).string();
}

}  // namespace mk
