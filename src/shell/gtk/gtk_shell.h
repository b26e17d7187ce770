#pragma once
// The desktop window: GTK 3 with WebKitGTK 4.1. The page comes from the custom scheme
// mavikord://localhost/ (secure and CORS-enabled), local files from asset://localhost/,
// calls through a script message handler with reply, events through evaluate_javascript.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"
#include "app/services.h"
#include "shell/asset_scope.h"
#include "shell/ipc.h"
#include "shell/shell.h"

namespace mk {

struct GtkShellOptions {
  // Report windows print straight into this PDF file instead of showing the print dialog
  // (for unattended runs); each print replaces it.
  std::optional<std::filesystem::path> print_to_pdf;
  // Called on the event-loop thread when a report window's print has finished.
  std::function<void(const std::string& label, bool ok)> on_printed;
};

class GtkShell final : public Shell {
 public:
  // Opens the display; fails with the toolkit's sentence when there is none.
  static Result<std::unique_ptr<GtkShell>> create(const AppContext& ctx, AssetScope& scope, GtkShellOptions options = {});
  ~GtkShell() override;

  void set_router(IpcRouter* router) { router_ = router; }
  // Where the folders of files dropped on a window or picked in a dialog go to become viewable
  // in the page: the door the commands' folders pass, so every chosen folder is held to the
  // same rules. Without it they become viewable nowhere. Before open_main.
  void set_chosen_folders(const ChosenFolders* door) { chosen_folders_ = door; }
  // Creates the configuration's window "main" with its page. Event-loop thread.
  Status open_main();
  // Runs the event loop until the last window closed or an exit was asked for; answers the
  // exit code. Event-loop thread.
  int run();
  bool restart_requested() const { return restart_; }
  // SIGTERM and SIGINT end the event loop as a closed window would. Event-loop thread.
  void stop_on_signals();
  // Runs fn on the event-loop thread, queued. Any thread.
  void post(std::function<void()> fn) { on_loop(std::move(fn)); }

  void emit(std::string_view name, const nlohmann::ordered_json& payload) override;
  void emit_to(const std::string& label, std::string_view name, const nlohmann::ordered_json& payload) override;
  std::vector<std::string> window_labels() override;
  Status open_page_window(const PageWindowRequest& request) override;
  Status open_report_window(const ReportWindowRequest& request) override;
  void close_window(const std::string& label) override;
  void raise_main() override;
  void window_facility(const std::string& name, const nlohmann::json& args, const std::string& window,
                       Reply reply) override;
  void request_exit(int code, bool restart) override;

  // For tests and diagnostics, on the event-loop thread: runs one pending iteration.
  static void iterate();
  // Evaluates a script in a window's page and answers its value as JSON text. Runs the loop
  // while it waits, at most `limit`.
  Result<std::string> evaluate(const std::string& label, const std::string& script, std::chrono::milliseconds limit);
  // Writes a PNG picture of a window's page. Runs the loop while it waits.
  Status snapshot(const std::string& label, const std::filesystem::path& png, std::chrono::milliseconds limit);
  // Whether a window's page has finished loading at least once.
  bool loaded(const std::string& label);
  // The smallest size a window can be made (-1 where none is set); none without such a window.
  std::optional<std::pair<int, int>> minimum_size(const std::string& label);

  struct Window;  // one toplevel with its web view

 private:
  GtkShell(const AppContext& ctx, AssetScope& scope, GtkShellOptions options);
  // Runs fn on the event-loop thread: at once when called there, else queued.
  void on_loop(std::function<void()> fn);
  // Runs fn on the event-loop thread and waits for it (at most 10 s).
  template <class T>
  Result<T> on_loop_wait(std::function<Result<T>()> fn);

  Status make_page_window(const std::string& label, const std::string& url, const std::string& title, int w, int h,
                          int min_w, int min_h);
  Window* find(const std::string& label);
  void deliver(Window& w, std::string_view name, const nlohmann::ordered_json& payload);
  void forget(Window* w);
  void update_labels();

  friend struct GtkShellCallbacks;
  const AppContext& ctx_;
  AssetScope& scope_;
  GtkShellOptions options_;
  IpcRouter* router_ = nullptr;
  const ChosenFolders* chosen_folders_ = nullptr;
  void* web_context_ = nullptr;  // WebKitWebContext*
  std::thread::id loop_thread_;
  std::map<std::string, std::unique_ptr<Window>> windows_;  // event-loop thread only
  std::mutex labels_mutex_;
  std::vector<std::string> labels_;
  std::atomic<bool> restart_{false};
  std::atomic<int> exit_code_{0};
  bool running_ = false;
};

}  // namespace mk
