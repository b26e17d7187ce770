/*
 * Tells, before a write starts, which files would refuse it and in what words. Each path meets up
 * to three tests, and the first that fails gives the file its one row; a file that passes leaves
 * none. Folder answers are shared through a map that lives for one call, so a later call probes
 * again.
 */
#include "metadata/write_check.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "metadata/per_file_runs.h"
#include "metadata/trash_texts.h"
#include "platform/sys_error.h"
#include "platform/write_probe.h"

namespace mk {
namespace fs = std::filesystem;

std::string probe_failure_text(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return trash_text::kFolderDenied;
    case EROFS:
      return trash_text::kWriteProtected;
    case ENOSPC:
    case EDQUOT:
      return trash_text::kDiskFull;
    default:
      return fmt::format(fmt::runtime(trash_text::kCantWriteFolder), os_error_text(err));
  }
}

std::vector<FileFailure> check_writable(const std::vector<std::string>& files, const FolderProbe& probe) {
  // The conditional yields a temporary, which this reference keeps alive until the function
  // returns.
  const FolderProbe& make_probe = probe ? probe : FolderProbe(probe_folder_write);
  std::unordered_map<std::string, std::optional<std::string>> verdicts;  // folder -> failure, if any
  std::vector<FileFailure> out;
  for (const auto& file : files) {
    fs::path p(file);
    const bool has_parent = p.has_relative_path() && p.parent_path() != p;
    std::error_code ec;
    auto st = fs::status(file, ec);
    if (ec || !fs::exists(st)) {
      std::error_code pec;
      bool folder_gone = has_parent && !fs::exists(fs::status(p.parent_path(), pec));
      out.push_back({file, folder_gone ? trash_text::kFolderGone : trash_text::kFileGone});
      continue;
    }
    if (is_read_only_file(file)) {
      out.push_back({file, trash_text::kFileReadOnly});
      continue;
    }
    // A root such as "/" has no parent, so it is probed itself.
    const std::string folder = has_parent ? p.parent_path().string() : file;
    auto verdict = verdicts.find(folder);
    if (verdict == verdicts.end()) {
      int err = make_probe(folder);
      // An empty optional records a folder that took the probe, so 300 files there cost one probe.
      verdict = verdicts.emplace(folder, err == 0 ? std::nullopt : std::optional(probe_failure_text(err))).first;
    }
    if (verdict->second) out.push_back({file, *verdict->second});
  }
  return out;
}

}  // namespace mk
