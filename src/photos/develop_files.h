#pragma once
// The develop work folder and the names of the renders and thumbnails the helper writes
// into it, with the clean-ups that keep it small.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <unistd.h>

#include "base/result.h"

namespace mk {

// Whether a process runs this very program (a window beside a `--call`, say).
using RunsThisProgram = std::function<bool(pid_t)>;
// The answer from /proc: the process's program file is this process's own.
bool process_runs_this_program(pid_t pid);

// Deletes the render files ("r<pid>-….jpg") of other processes from `folder`: a name of at
// least 4 bytes beginning "r", ending ".jpg", holding "-" and not beginning with
// "r<own_pid>-". Renders whose process number is a running copy of this program are spared,
// since its window still shows them. Failures are ignored; never fails.
void remove_stale_renders(const std::filesystem::path& folder, pid_t own_pid,
                          const RunsThisProgram& runs_this_program = process_runs_this_program);

// The clean-up is run once per flag; the program uses one for the whole process.
std::once_flag& stale_render_cleanup_flag();

// local_data_dir()/develop, created with its parents. The first successful call for `once`
// also removes stale renders (callers arriving meanwhile wait for it). Fails with "unknown
// path" when there is no local data folder, or the system's text when it can't be created.
// Safe for concurrent use by multiple threads.
Result<std::filesystem::path> develop_folder(std::once_flag& once = stale_render_cleanup_flag(),
                                             pid_t own_pid = ::getpid());

// The next number of the render counter shared by renders and thumbnails (0 first).
// Safe for concurrent use by multiple threads.
std::uint64_t next_render_number();

// "r<pid>-<n>.jpg".
std::string render_file_name(pid_t pid, std::uint64_t n);
// 64-bit FNV-1a of the bytes of `path`, as 16 lower-case hex digits.
std::string thumbnail_key(std::string_view path);
// "t-<key>-<n>.jpg".
std::string thumbnail_file_name(std::string_view key, std::uint64_t n);

// Deletes this process's renders numbered at most n − 6 (nothing below n = 6); names of any
// other shape stay. Failures are ignored.
void remove_old_renders(const std::filesystem::path& folder, pid_t pid, std::uint64_t n);
// Deletes every entry whose name begins with "t-<key>-", except `keep`. Failures are ignored.
void remove_old_thumbnails(const std::filesystem::path& folder, std::string_view key,
                           const std::filesystem::path& keep);

// A path as the helper is given it: its text, with bytes that are not UTF-8 as U+FFFD.
std::string path_text(const std::filesystem::path& p);

}  // namespace mk
