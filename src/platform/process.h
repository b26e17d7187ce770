#pragma once
// Running outside programs (exiftool, ffprobe, gdbus, the default handler, helpers).
//
// Every child is started from an argument vector: no shell ever sees the arguments, so a file
// name with quotes, blanks or `;` is one argument and nothing more. Stdin is /dev/null,
// descriptors above stderr are closed in the child, signal dispositions and mask are reset,
// and every run has a time limit. Every child of run_process and start_piped is ended by the
// kernel when this process ends, however it ends (even by SIGKILL): one thread that lives as
// long as the process forks them and each asks for the parent-death signal before its exec.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "base/result.h"

namespace mk {

struct ProcessOptions {
  // After this the child's process group gets SIGTERM, then SIGKILL `kill_grace` later.
  // Pick a limit that fits the program being run; there is no "no limit".
  std::chrono::milliseconds time_limit{std::chrono::seconds(60)};
  std::chrono::milliseconds kill_grace{std::chrono::seconds(2)};
  // Bytes kept of each of stdout and stderr; the rest is read and dropped so the child never
  // blocks on a full pipe. `ProcessResult::*_truncated` says when that happened.
  std::size_t output_cap = 16u * 1024u * 1024u;
  // Variables set (or replaced) in the child's environment on top of this process's own.
  std::vector<std::pair<std::string, std::string>> extra_env;
  // Variable names removed from the child's environment.
  std::vector<std::string> remove_env;
  // The child's working folder; this process's own when unset.
  std::optional<std::filesystem::path> working_dir;
};

struct ProcessResult {
  int exit_code = -1;       // the child's exit status when it exited; -1 when killed
  int term_signal = 0;      // the signal that ended it, 0 when it exited
  bool timed_out = false;   // the time limit ran out and the child was killed
  std::string out;          // captured stdout (at most `output_cap` bytes)
  std::string err;          // captured stderr (at most `output_cap` bytes)
  bool out_truncated = false;
  bool err_truncated = false;
  std::chrono::milliseconds elapsed{0};

  // Exited by itself with status 0.
  bool succeeded() const { return !timed_out && term_signal == 0 && exit_code == 0; }
};

// Why nothing ran: the runner's sentence "Could not start <name>: <why>." itself, so it goes
// wherever a Result's failure goes, of kind notStarted (the system's error number as its code)
// or stopped (the program's end or the command's stop refused the start). Callers that word
// their own sentence ("Couldn't start the raw decoder: …") take `why`, never a part cut out of
// the sentence: a program's path may hold ": " itself.
// Carries more than a Failure: the reason apart from the sentence, which callers word into their own.
struct StartFailure : Failure {
  std::string why;  // the system's text (or "Mavikord is closing"), without a final full stop
};

// Runs argv[0] (a path, or a name looked up on PATH when it holds no "/") with the
// arguments argv[1..] and waits for it, up to options.time_limit.
// On success (the child was started): its exit status, output and whether it timed out —
// a non-zero exit or a time-out is a success of this call; check the result.
// On failure (nothing ran): "Could not start <name>: <os error>." — e.g. the program is
// missing — or "Could not start a program: the command line is empty." for an empty argv,
// with its `why` apart.
// The child runs in its own process group so a time-out also ends its children.
// Safe for concurrent use by multiple threads.
std::expected<ProcessResult, StartFailure> run_process(const std::vector<std::string>& argv,
                                                       const ProcessOptions& options = {});

// Starts argv like run_process, with stdout and stderr also on /dev/null, and returns at
// once with the child's id; a background thread reaps it when it ends, so it never lingers
// as a zombie. For handing things to the desktop (a browser, a file manager) whose life is
// not ours to wait for. Only extra_env, remove_env and working_dir of options are used.
// On failure (nothing ran): the same sentences as run_process.
// Safe for concurrent use by multiple threads.
Result<pid_t> spawn_detached(const std::vector<std::string>& argv,
                             const ProcessOptions& options = {});

struct WatchedStart {
  pid_t pid = -1;
  std::optional<int> exit_code;  // set when the child ended within the watch time
  int term_signal = 0;           // the signal that ended it within the watch time, else 0
};

// Starts argv like spawn_detached and watches it for up to `watch`: a launcher such as
// xdg-open that fails fails at once (its exit status is then in the answer), while one that
// stays to run the handler it started is left running and reaped in the background.
// On failure (nothing ran): the same sentences as run_process.
// Safe for concurrent use by multiple threads.
Result<WatchedStart> start_watched(const std::vector<std::string>& argv,
                                   std::chrono::milliseconds watch,
                                   const ProcessOptions& options = {});

// A child that keeps running between questions: its stdin and stdout are pipes of ours.
struct PipedChild {
  pid_t pid = -1;
  int to_child = -1;    // write end of the child's standard input
  int from_child = -1;  // read end of the child's standard output
};

// Starts the program at `program` (a path, not looked up on PATH) with the arguments `args`,
// its stdin and stdout on new pipes, stderr on /dev/null, descriptors above stderr closed
// and signals reset; the working folder and environment are this process's own. The
// returned descriptors are close-on-exec and belong to the caller, as does reaping the child
// (end_piped_child). On failure (nothing ran): the system's text, as os_error_text gives it.
// Safe for concurrent use by multiple threads.
Result<PipedChild> start_piped(const std::filesystem::path& program, const std::vector<std::string>& args);

// Kills the child (SIGKILL), waits for it to end and closes both pipes; failures are
// ignored. Leaves `child` empty.
void end_piped_child(PipedChild& child);

// A buffered reader of lines on the read end of a pipe, which it owns and closes. Bytes read
// past a line stay in its buffer for the next line.
// REQUIRES: External synchronization (one thread at a time).
class PipeLineReader {
 public:
  static constexpr std::size_t kBufferSize = 8 * 1024;
  explicit PipeLineReader(int fd) : fd_(fd) {}
  ~PipeLineReader();
  PipeLineReader(const PipeLineReader&) = delete;
  PipeLineReader& operator=(const PipeLineReader&) = delete;

  // Blocks until a line feed or the end of the output: the bytes up to and including the line
  // feed, or what came before the end (empty when nothing did). On a read error: the
  // system's text.
  Result<std::string> read_line();
  // Drops what is buffered and whatever the pipe holds at this moment, without blocking;
  // answers how many bytes went. An end of output seen here is kept for the next read_line.
  std::size_t discard_pending();

 private:
  int fd_;
  std::string buffer_;
  bool ended_ = false;
};

// Writes all of `bytes` to `fd`, retrying short writes. On failure (the reader has gone,
// SIGPIPE is ignored process-wide for this): the system's text.
Status write_all(int fd, std::string_view bytes);

// Makes the one thread that starts every child now, at the calling thread's priority. A thread
// that is about to lower its own (a background lane) calls it first: children then run in the
// classes of the thread that asked for them, never above those of the program's other threads.
// Safe for concurrent use by multiple threads.
void ready_child_starts();

// Ends every child run_process or start_piped started that is still running, with the
// process group it leads: SIGTERM, then SIGKILL to those still there after `grace`. From then
// on no child starts ("Could not start <name>: Mavikord is closing."). For the program's end,
// so that no helper a command started outlives it; children started detached (the desktop's
// file manager, a browser) are not ours and stay. Safe for concurrent use by multiple threads.
void end_started_children(std::chrono::milliseconds grace = std::chrono::seconds(2));

// The helpers of one command: the children run_process starts on a thread while it works
// under a HelperGroupScope are the command's, so a stop of that command alone (a --call's
// Ctrl+C in a program that goes on) ends them. A thread a command starts for its work takes
// the group along (current_helper_group, then a scope of its own).
struct HelperGroup {
  bool ended = false;  // under the children's lock: no child of the group starts any more
};
std::shared_ptr<HelperGroup> make_helper_group();
// The group of the work on this thread; null when it works for no one command.
std::shared_ptr<HelperGroup> current_helper_group();
class HelperGroupScope {
 public:
  explicit HelperGroupScope(std::shared_ptr<HelperGroup> group);
  ~HelperGroupScope();
  HelperGroupScope(const HelperGroupScope&) = delete;
  HelperGroupScope& operator=(const HelperGroupScope&) = delete;

 private:
  std::shared_ptr<HelperGroup> before_;
};
// Ends the children of `group` still running with their process groups, as
// end_started_children ends all; from then on a child of that group doesn't start ("Could
// not start <name>: the command was stopped."). Safe for concurrent use by multiple threads.
void end_helpers_of(const std::shared_ptr<HelperGroup>& group, std::chrono::milliseconds grace = std::chrono::seconds(2));

// The program file a running process was started from (/proc/<pid>/exe), or none when the
// process is gone or its program can't be read.
std::optional<std::filesystem::path> program_of_process(pid_t pid);

// Where `name` would be found on PATH (the first executable regular file), or none.
// A name holding "/" is returned as it is when it is executable.
std::optional<std::filesystem::path> find_program(const std::string& name);

}  // namespace mk
