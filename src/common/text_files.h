#pragma once
// The page's own reads and writes of text files (imports, exports, reports, packs), and the
// small file questions it asks. The page never touches the disk itself.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

#include "platform/file_reads.h"  // read_regular_file, which every reader of a picked file uses

namespace mk {

// Extensions the page may read, and write, as text; compared in lower case.
extern const std::vector<std::string> kReadTextExtensions;   // gpx json xml txt kml geojson csv ale tsv mkpack mkproduction mkrequest
extern const std::vector<std::string> kWriteTextExtensions;  // csv fcpxml ale xml json txt html mkpack mkproduction mkrequest

// The largest text file read_text_file takes in; the whole text crosses to the page in one
// answer, so a multi-gigabyte file picked by mistake must not fill the memory.
inline constexpr std::uint64_t kTextFileLimit = 256ull * 1024 * 1024;

// The command bodies. Each takes a path the dispatcher has already found full and checks the
// extension before touching the disk.
// read_text_file: the file's UTF-8 text unchanged, or "Couldn't read <path>: <error>"
//   (error: the system's text, "stream did not contain valid UTF-8", "it is not a regular
//   file" or "the file is larger than 256 MB").
Result<std::string> read_text_file(const std::string& path);
// write_text_file: the bytes of `contents` through write_file_locked (folders created, the
//   old file replaced atomically) or the writer's sentence.
Status write_text_file(const std::string& path, std::string_view contents);
// file_exists: whether the path's metadata can be read, following links.
bool file_exists(const std::string& path);

// The job's folder name: every character Windows forbids in a file name (/ \ : * ? " < > |,
// U+0000-U+001F, U+007F-U+009F) replaced by "-", leading and trailing "." removed, "Job"
// when nothing is left. Blanks stay.
std::string job_folder_name(std::string_view job);
// <Pictures, else home>/Mavikord/<job folder name>, not created; "unknown path" when the
// system knows neither folder.
Result<std::string> default_work_dir(const std::string& job);

}  // namespace mk
