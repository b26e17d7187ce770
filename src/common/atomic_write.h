#pragma once
// The one writer for every document that matters: the old file stays whole until the new
// one replaces it in one step, and no temporary file is left behind when a write fails.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mk {

// Writes `bytes` to the full path `target`: creates missing parent folders, writes
// ".<name>.tmp-<pid>" beside the target, flushes it to the device, renames it over the
// target and flushes the folder. Serialised process-wide by one lock.
// Fails with "Bad path" (kind badPath), "Couldn't create <folder>: <error>" or "Couldn't save
// <path>: <error>", the system's error number as the code; the old target is then unchanged.
// Safe for concurrent use by multiple threads.
Status write_file_locked(const std::string& target, std::string_view bytes);
// The same, for a document given as pieces that follow one another.
Status write_file_locked(const std::string& target, std::span<const std::string_view> parts);

// How a caller that words its own failure wants the file written.
struct AtomicWriteOptions {
  // Permission bits the file ends with, whatever the umask (an installed program needs 0755);
  // none: 0644 less the umask, as for every document.
  std::optional<unsigned> mode;
  // Missing parent folders are made; off where a missing folder is itself the failure.
  bool create_parents = true;
};
// The writer's steps with `options`; on failure the old target is unchanged and no temporary
// is left. Fails as write_file_locked does, with the system's error number as the code:
// "Bad path" (kind badPath, EINVAL) for a target with no folder or name, "Couldn't create
// <folder>: <error>" when a parent folder can't be made, "Couldn't save <path>: <error>" for
// any step of the temporary file or its rename. Safe for concurrent use by multiple threads
// (the same lock).
Status write_file_atomic(const std::string& target, std::span<const std::string_view> parts,
                         const AtomicWriteOptions& options);

// The temporary name the writer uses for `target` in this process.
std::string atomic_temp_path(const std::string& target);

namespace detail {
// Tests replace the rename step to show the retry rule; answers 0 or an errno value.
using RenameFn = std::function<int(const char* from, const char* to)>;
void set_rename_for_tests(RenameFn fn);
// Tests replace the flush of the temporary file to show that a flush that fails keeps the old
// file; answers 0 or an errno value.
using FsyncFn = std::function<int(int fd)>;
void set_fsync_for_tests(FsyncFn fn);
}  // namespace detail

}  // namespace mk
