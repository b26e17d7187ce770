#pragma once
// ffmpeg and ffprobe as the footage analysis runs them: the ffprobe path kept for the process,
// one run with a whole-second limit, and a clip's length.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mk::sense {

// Keeps `path` as the process's ffprobe when none is kept yet; a later path is dropped.
// Safe for concurrent use by multiple threads.
void set_ffprobe_path(const std::filesystem::path& path);
// The kept ffprobe, or none; steps that need ffprobe are skipped without one.
// Safe for concurrent use by multiple threads.
const std::filesystem::path* ffprobe_path();

// One tool run: the program and its arguments, each one argument of its own.
struct ToolCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
};

// A run that ended by itself, whatever its exit status (callers read the output, not the status).
struct ToolOutput {
  std::string out;
  std::string err;
  std::uint32_t status = 0;
};

// Bytes kept of each output: a ten-minute clip's frame log at the busiest keyframe spacing comes
// to a few MB, the motion probe's raw frames to about 173 kB.
inline constexpr std::size_t kToolOutputCap = 64u * 1024u * 1024u;

// The whole seconds a limit of `seconds` allows: truncated toward zero; negative and NaN give 0.
std::uint64_t tool_limit(double seconds);

// Runs `command` (stdin the null device, both outputs drained) for at most `limit_seconds`.
// On its own end: both outputs and the exit status (a signal's number when one ended it). None
// when it couldn't start or was still running at the limit; it is then killed with every child
// it started. Blocks the calling thread. Safe for concurrent use by multiple threads.
std::optional<ToolOutput> run_tool(const ToolCommand& command, std::uint64_t limit_seconds);

// A decimal number with optional sign, fraction and exponent, the whole text and nothing else.
std::optional<double> parse_tool_number(std::string_view text);

// The lines of a tool's output as UTF-8 (bad bytes U+FFFD), split at line feeds, a carriage
// return before one dropped.
std::vector<std::string> tool_lines(std::string_view bytes);

// The clip's length in seconds by ffprobe (30 s limit): none when ffprobe gives nothing, no
// number or one not above 0.
std::optional<double> probe_duration(const std::filesystem::path& ffprobe, const std::filesystem::path& clip);

}  // namespace mk::sense
