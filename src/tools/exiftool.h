#pragma once
// The one way this program runs exiftool: arguments go through an argument file (never a
// shell, never the command line), exiftool's output comes back decoded, its minor warnings
// folded into one line, and every run has a time limit.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace mk {

// One file a run did not handle, listed in the run's answer under "failed".
// Carries more than a Failure: the file's path beside the sentence, and it is a line of an
// answer (never the failure of a Result), so it keeps its name and its two answer keys.
struct FileFailure {
  std::string path;
  std::string message;
};
void to_json(nlohmann::ordered_json& j, const FileFailure& f);
void to_json(nlohmann::json& j, const FileFailure& f);

// The result of one exiftool run; JSON keys ok, updated, stdout, stderr, failed.
struct ExifRun {
  bool ok = false;            // exit code 0 and no hard error in the kept error output
  std::uint32_t updated = 0;  // files reported updated, created, restored or backups deleted
  std::string out;            // standard output, UTF-8 with bad bytes as U+FFFD
  std::string err;            // error output, decoded, minor warnings folded into one line
  std::vector<FileFailure> failed;  // always empty from run_exiftool
};
void to_json(nlohmann::ordered_json& j, const ExifRun& r);
void to_json(nlohmann::json& j, const ExifRun& r);

// The paths of a batch with every folder, FIFO, device or socket among them set aside: exiftool
// opens what it is handed, so it would wait in a FIFO's open, or read an endless device, for
// its whole time limit, and it takes a folder as every file in it. Each one set aside is
// answered per file with the sentence the dispatcher's look at a single path gives
// (not_a_file_refusal: a stat, which never waits). Paths that aren't there stay, in order,
// for the run to answer.
// Safe for concurrent use by multiple threads.
struct HandedPaths {
  std::vector<std::string> paths;
  std::vector<FileFailure> refused;
};
HandedPaths regular_files_for_exiftool(const std::vector<std::string>& paths);

// How long one run may take before it is stopped, unless the caller says otherwise.
inline constexpr std::chrono::milliseconds kExiftoolTimeLimit{std::chrono::minutes(10)};

// Where exiftool is: "exiftool/exiftool" in the resource folder, else "exiftool" on PATH.
// Fails with "ExifTool wasn't found. Reinstall Mavikord.".
Result<std::filesystem::path> locate_exiftool();

// Runs exiftool with `args` exactly as exiftool is to see them, after the fixed
// "-@ <argument file> -common_args -charset filename=utf8", and waits for it.
// Fails, in this order of checks, with "An argument contained a line break.",
// "An argument was empty.", the system's text when the argument file can't be written,
// "ExifTool wasn't found. Reinstall Mavikord.", "Couldn't start ExifTool: <error>", or
// "ExifTool didn't finish within <n> second(s) and was stopped.". Once exiftool has run to its
// end the call succeeds whatever its exit code: look at `ok` and `err`.
// The argument file is private to the run (mode 0600) and removed on every way out.
// Safe for concurrent use by multiple threads; blocks until exiftool ends.
Result<ExifRun> run_exiftool(const std::vector<std::string>& args,
                             std::chrono::milliseconds time_limit = kExiftoolTimeLimit);

// A path as the value of an option exiftool reads as a file-name pattern (-tagsfromfile, -o,
// or the folder in front of the name codes of a -W pattern), so that exiftool takes exactly
// that file. exiftool has no escape for "%": a path holding none of its name codes ("%d",
// "%-2f", "%.3e", ...) goes unchanged, "%%" and a lone "%" included; in one that does, each
// "%" is followed by a code that expands to nothing, so the path's own codes come out as
// written. Not for -geotag, whose value exiftool reads without codes, nor for file arguments.
std::string exiftool_path_arg(std::string_view path);

// Why `path` can't be the place exiftool writes to (-o, or the folder of a -W pattern): after
// the name codes exiftool reads copy-number codes ("%c", "%-2C", "%.3nc") in what is left and
// would write elsewhere. Nothing when it can be.
std::optional<std::string> exiftool_output_path_refusal(std::string_view path);

// True when the text holds "doesn't exist or isn't writable" or "is not defined".
bool exiftool_hard_error(std::string_view text);

// The sum of exiftool's "N image files updated/created/restored" and "N original files
// deleted" lines; counts that don't fit 32 bits add nothing.
std::uint32_t exiftool_update_count(std::string_view text);

// Decoded error output with every line holding "[minor]" dropped and summed up in one line
// after the others; lines joined by line feeds, no final line feed.
std::string fold_exiftool_warnings(std::string_view decoded_err);
// The same without the summary line: the lines a hard error is looked for in.
std::string exiftool_kept_lines(std::string_view decoded_err);

// The argument file's text for `args`: one argument a line, each ending in a line feed.
// An argument exiftool would change when reading the file (leading white space, a leading
// "#", blanks around the "=" of a tag assignment) is written in exiftool's C-string form.
std::string exiftool_argfile_text(const std::vector<std::string>& args);

// The text with every line feed and carriage return replaced by a space.
std::string single_line(std::string_view text);

}  // namespace mk
