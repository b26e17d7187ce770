/*
 * Finds ffmpeg or ffprobe and runs it as a child program with a time limit. The two functions are
 * independent: a path from locate_ffmpeg_tool can be handed to run_media_tool, which does no
 * search of its own. A tool that ran to its end counts as success here even with a bad exit
 * status, so that status is left for the caller to check.
 */
#include "tools/media_tools.h"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "platform/folders.h"

namespace mk {
namespace fs = std::filesystem;

Result<fs::path> locate_ffmpeg_tool(const std::string& name) {
  if (auto dir = resource_dir()) {
    fs::path p = *dir / "ffmpeg" / name;
    std::error_code ec;
    // A copy that is not executable is passed over and PATH is searched instead.
    if (fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return p;
  }
  if (auto p = find_program(name)) return *p;
  return fail(fmt::format("{} wasn't found. Reinstall Mavikord.", name));
}

std::expected<ProcessResult, MediaToolFailure> run_media_tool(const fs::path& program,
                                                              const std::vector<std::string>& args,
                                                              std::chrono::milliseconds time_limit) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  // The program's path takes the first place, as argv[0]; the tool's own arguments start after it.
  argv.push_back(program.string());
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions po;
  po.time_limit = time_limit;
  auto run = run_process(argv, po);
  if (!run) {
    // Only the runner's sentence and its why are taken, whatever else its failure carries.
    auto& not_started = run.error();
    return std::unexpected(MediaToolFailure{
        {std::string(static_cast<const std::string&>(not_started)), Kind::notStarted}, std::move(not_started.why)});
  }
  if (run->timed_out) {
    // Rounded up with a minimum of 1, so a limit of 2500 ms is reported as 3 seconds.
    auto secs = std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(time_limit).count());
    return std::unexpected(MediaToolFailure{{fmt::format("{} didn't finish within {} second{} and was stopped.",
                                                         program.filename().string(), secs, secs == 1 ? "" : "s"),
                                             Kind::timedOut},
                                            ""});
  }
  // Moved, because the captured output can be large.
  return std::move(*run);
}

}  // namespace mk
