/*
 * Runs external tools as child processes and turns their output into values. Each run goes through
 * run_tool, which hands one argument list to run_process; probe_duration then decodes, trims and
 * parses what came back. The ffprobe path is the only shared state: it is written at most once and
 * published through an atomic flag, so readers take no lock.
 */
#include "sense/tools.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

#include "base/numbers.h"
#include "common/text.h"
#include "platform/process.h"

namespace mk::sense {
namespace fs = std::filesystem;

namespace {

std::once_flag g_ffprobe_once;
fs::path g_ffprobe;
std::atomic<bool> g_ffprobe_set{false};

}  // namespace

void set_ffprobe_path(const fs::path& path) {
  std::call_once(g_ffprobe_once, [&] {
    g_ffprobe = path;
    // The release store follows the assignment and pairs with the acquire load in ffprobe_path, so
    // a reader that sees true also sees the finished path.
    g_ffprobe_set.store(true, std::memory_order_release);
  });
}

const fs::path* ffprobe_path() { return g_ffprobe_set.load(std::memory_order_acquire) ? &g_ffprobe : nullptr; }

std::uint64_t tool_limit(double seconds) {
  // Written as a negated test because NaN fails every comparison; 0.9 passes here and truncates to
  // 0 below.
  if (!(seconds > 0)) return 0;
  // Beyond this (about 31 years) the limit means "never", and the clock's deadline must not
  // overflow.
  constexpr double kLongest = 1e9;
  return static_cast<std::uint64_t>(std::min(seconds, kLongest));
}

std::optional<ToolOutput> run_tool(const ToolCommand& command, std::uint64_t limit_seconds) {
  std::vector<std::string> argv;
  argv.reserve(command.args.size() + 1);
  argv.push_back(command.program.string());
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  ProcessOptions options;
  // Capped before the cast, since a caller may pass any 64-bit value and not just one from
  // tool_limit.
  options.time_limit = std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(limit_seconds, 1'000'000'000ull)));
  options.kill_grace = std::chrono::milliseconds(500);
  options.output_cap = kToolOutputCap;
  auto run = run_process(argv, options);
  if (!run || run->timed_out) return std::nullopt;
  ToolOutput out;
  out.out = std::move(run->out);
  out.err = std::move(run->err);
  // A signal number and an exit code share this field, so 9 can mean either.
  out.status = run->term_signal != 0 ? static_cast<std::uint32_t>(run->term_signal) : static_cast<std::uint32_t>(run->exit_code);
  return out;
}

std::optional<double> parse_tool_number(std::string_view text) { return read_decimal(text); }

std::vector<std::string> tool_lines(std::string_view bytes) {
  const std::string text = lossy_utf8(bytes);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::size_t stop = nl == std::string::npos ? text.size() : nl;
    std::size_t end = stop;
    // Only a carriage return directly before a line feed goes; one that ends the text without a
    // line feed stays.
    if (nl != std::string::npos && end > at && text[end - 1] == '\r') --end;
    lines.emplace_back(text, at, end - at);
    if (nl == std::string::npos) break;
    // After a final line feed this equals the size and the loop ends, so "a\n" gives one line,
    // while "a\n\nb" gives three with an empty one between.
    at = nl + 1;
  }
  return lines;
}

std::optional<double> probe_duration(const fs::path& ffprobe, const fs::path& clip) {
  auto run = run_tool({ffprobe,
                       {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1",
                        clip.string()}},
                      30);
  if (!run) return std::nullopt;
  const std::string text = lossy_utf8(run->out);
  auto value = parse_tool_number(trim_unicode_white_space(text));
  // Infinity passes the test above 0, hence the separate finite check.
  if (!value || !(*value > 0) || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace mk::sense
