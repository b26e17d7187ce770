#pragma once
// ffmpeg and ffprobe: found in the resource folder first, then on PATH, and only ever run as
// child programs from an argument list with a time limit.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace mk {

// How long one ffmpeg or ffprobe run may take unless the caller says otherwise.
inline constexpr std::chrono::milliseconds kMediaToolTimeLimit{std::chrono::minutes(5)};

// The program `name` ("ffmpeg" or "ffprobe"): "ffmpeg/<name>" in the resource folder when it
// is there and runnable, else `name` on PATH. Fails with "<name> wasn't found. Reinstall
// Mavikord.".
Result<std::filesystem::path> locate_ffmpeg_tool(const std::string& name);

// Why a media tool gave no finished run: the sentence for people (the runner's, or the one
// for a run stopped at its limit), of kind notStarted or timedOut.
// Carries more than a Failure: the system's own text of why the tool didn't start, which
// callers put into sentences of their own.
struct MediaToolFailure : Failure {
  std::string why;  // for notStarted: the system's text, without a final full stop
};

// Runs `program` with `args` (stdin /dev/null, both outputs captured whole, this process's
// working folder and environment) and waits for it up to `time_limit`.
// On success: the finished run, whatever its exit status; check `succeeded()`.
// Fails with kind notStarted and the runner's sentence when it can't start, or kind timedOut
// and "<program name> didn't finish within <n> second(s) and was stopped." when the limit ran
// out. Safe for concurrent use by multiple threads.
std::expected<ProcessResult, MediaToolFailure> run_media_tool(const std::filesystem::path& program,
                                                              const std::vector<std::string>& args,
                                                              std::chrono::milliseconds time_limit = kMediaToolTimeLimit);

}  // namespace mk
