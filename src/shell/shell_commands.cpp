// Commands served by the shell itself: printing a saved report from a window of its own.
#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/commands.h"
#include "app/config.h"
#include "common/path_checks.h"
#include "platform/file_reads.h"
#include "shell/shell.h"

namespace mk {

namespace {

constexpr const char* kReportGone = "The report file isn't there any more.";

std::string report_label() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return "report-" + std::to_string(ns < 0 ? 0 : ns);
}

// `shell` is the one the program runs in; null where it has no windows.
Status print_report(Shell* shell, const std::string& path) {
  MK_TRY(check_file_extension(path, {"html"}));
  // A folder, a FIFO or a device is said to be what it is, not a report that went away.
  if (auto refused = not_a_file_refusal(path)) return fail(std::move(*refused));
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(st)) return fail(kReportGone);
  if (!shell) return fail("Couldn't open the report for printing: there is no window to print from.");
  // Only the newest report stays: earlier ones are asked to close, without waiting for them.
  for (const auto& label : shell->window_labels())
    if (label.size() >= 7 && label.starts_with("report-")) shell->close_window(label);
  ReportWindowRequest req;
  req.label = report_label();
  req.url = std::string(kAssetBase) + percent_encode_path(path);
  if (auto made = shell->open_report_window(req); !made)
    return fail("Couldn't open the report for printing: " + made.error());
  return ok();
}

}  // namespace

void register_shell_commands(CommandTable& t, Services& services) {
  t.bind("print_report", [shell = services.shell](FullPath path) { return print_report(shell, path); });
}

}  // namespace mk
