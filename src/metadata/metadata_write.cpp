/*
 * Builds the exiftool arguments for keywords and a caption, and runs them on a single path. Values
 * go through clean_value first, so blank input yields no argument, and a write left without
 * arguments ends before exiftool is started. The batch code reuses the same cleaning and argument
 * building.
 */
#include "metadata/metadata_write.h"

#include "metadata/per_file_runs.h"
#include "metadata/still_files.h"

namespace mk {

std::optional<std::string> clean_value(std::string_view value) {
  std::string v = trim_white_space(single_line(value));
  // Tested after trimming, so a value of only spaces or line breaks counts as empty too.
  if (v.empty()) return std::nullopt;
  return v;
}

std::vector<std::string> metadata_write_args(const std::vector<std::string>& keywords,
                                             const std::vector<std::string>& remove,
                                             const std::optional<std::string>& caption) {
  std::vector<std::string> args;
  for (const auto& k : remove)
    if (auto v = clean_value(k)) args.push_back("-XMP-dc:Subject-=" + *v);
  for (const auto& k : keywords)
    if (auto v = clean_value(k)) args.push_back("-XMP-dc:Subject+=" + *v);
  if (caption)
    if (auto v = clean_value(*caption)) args.push_back("-XMP-dc:Description=" + *v);
  return args;
}

Result<ExifRun> write_metadata(const std::string& path, const std::vector<std::string>& keywords,
                               const std::vector<std::string>& remove, const std::optional<std::string>& caption) {
  auto args = metadata_write_args(keywords, remove, caption);
  // Must be checked before the option and the path are added, since the list is never empty after
  // that.
  if (args.empty()) {
    ExifRun nothing;
    nothing.ok = true;
    nothing.updated = 1;
    nothing.out = "Nothing to write";
    return nothing;
  }
  if (is_xmp_path(path)) args.push_back("-overwrite_original");
  // A plain file argument: exiftool reads no "%" codes in it.
  args.push_back(path);
  return run_exiftool(args);
}

}  // namespace mk
