#pragma once
// Many files, one exiftool process: each file's own command is chained in one argument file,
// separated by "-execute", and followed by a numbered marker on both output streams, so the
// output can be cut back per file and every file judged from what exiftool said about it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "tools/exiftool.h"

namespace mk {

// One file to change and the exiftool options and tag assignments for it alone (no target,
// no "-execute", no "-echo3"/"-echo4": the run adds those).
struct ExifItem {
  std::string target;
  std::vector<std::string> args;
  // Set when the caller already knows the item can't be done: it is not run and fails with
  // this sentence.
  std::optional<std::string> refused = std::nullopt;
};

// Whether the user made the file at `path` read-only: no write permission for anyone, as a
// FAT read-only attribute (or a camera's "protect") shows. exiftool writes a new file and
// renames it over the old one, which the folder allows, so only this check keeps such a file
// as it is. A path that can't be looked at is not read-only here.
bool is_read_only_file(const std::string& path);

// Marks each item whose target is_read_only_file as refused with the write check's sentence.
void refuse_read_only_targets(std::vector<ExifItem>& items);

// exiftool's reason for a file, with what happened and what to do in front where its words
// alone name no cause a user can act on ("Error creating file: …_exiftool_tmp": the folder of
// `path` is probed once to tell a read-only drive from a folder that refuses; "does not exist
// for -tagsFromFile option": the raw went). Any other reason is given back as it is.
std::string explained_exiftool_reason(const std::string& reason, const std::string& path);

// The text exiftool echoes after item `index` has been processed.
std::string section_marker(size_t index);

// A time limit no honest batch of `items` files reaches, even on a slow card reader.
std::chrono::milliseconds per_file_time_limit(size_t items);

// The combined argument list: per item its arguments (plus "-overwrite_original" for an
// ".xmp" target that names neither "-o" nor "-overwrite_original"), "-echo3", its marker,
// "-echo4", its marker, the target, "-execute".
std::vector<std::string> per_file_args(const std::vector<ExifItem>& items);

// Runs all items in one exiftool process. `failed` names each item not handled, in item
// order, with its path as given; `ok` is true when none failed; `updated` is the count over
// the whole output; the marker lines are gone from `out` and `err`. An item the caller
// refused, or whose target is a folder, is not run and fails with its sentence. Reasons go
// through explained_exiftool_reason. No items to
// run: nothing started. Fails only when the run itself fails (the runner's sentences).
Result<ExifRun> run_exiftool_per_file(const std::vector<ExifItem>& items);
Result<ExifRun> run_exiftool_per_file(const std::vector<ExifItem>& items, std::chrono::milliseconds time_limit);

// `text` cut at the marker lines into `n` sections: section k is what came before marker k
// (since the previous marker); text before a marker numbered n or more is dropped, and so is
// whatever follows the last marker.
std::vector<std::string> split_exiftool_sections(std::string_view text, size_t n);

// `text` without its marker lines, the other lines joined by line feeds.
std::string strip_section_markers(std::string_view text);

// Nothing when item `index` was handled, else the failure with exiftool's reason.
std::optional<FileFailure> exiftool_summary_message(const std::vector<std::string>& out_sections,
                                                    const std::vector<std::string>& err_sections, size_t index,
                                                    const std::string& path);

// (message, path) split at the first " - " that is followed by an absolute path ("/", "\\\\",
// or a drive letter, ":" and a separator); nothing when no " - " is.
std::optional<std::pair<std::string, std::string>> split_exiftool_path_line(std::string_view line);

// The text without Unicode white space at either end.
std::string trim_white_space(std::string_view text);

}  // namespace mk
