#pragma once
// The host of the page: its windows, the events it delivers, the native dialogs and the
// facilities the page calls besides the program's commands. Implemented by the WebKitGTK
// desktop window (gtk/), the loopback browser bridge (bridge/) and a fake for tests (fake/).
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/events.h"
#include "base/result.h"

namespace mk {

// The answer of one call, given exactly once, possibly later and on another thread. Ordered,
// so a command's answer reaches the page with its keys in the order the command wrote them.
using Reply = std::function<void(Result<nlohmann::ordered_json>)>;

// A window that shows the page ("job-<time stamp>").
struct PageWindowRequest {
  std::string label;
  std::string url = "index.html";  // relative to the page's root, may carry "?query"
  std::string title = "Mavikord";
  int width = 1320, height = 860;
  int min_width = 1040, min_height = 680;  // the page's layout needs at least this much
};

// A window that shows one saved report and prints it once after its first complete load.
struct ReportWindowRequest {
  std::string label;  // "report-<nanoseconds>"
  std::string url;    // the asset-protocol address of the report
  std::string title = "Shoot report";
  int width = 1000, height = 800;
};

class Shell : public EventSink {
 public:
  // Delivers a program event to every main and job window. Any thread; never blocks.
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override = 0;
  // Delivers an event to one window (drag and drop, close, page-to-page). Any thread.
  virtual void emit_to(const std::string& label, std::string_view name, const nlohmann::ordered_json& payload) = 0;

  // Labels of every open window. Any thread.
  virtual std::vector<std::string> window_labels() = 0;
  // Any thread; fails with the shell's sentence.
  virtual Status open_page_window(const PageWindowRequest& request) = 0;
  virtual Status open_report_window(const ReportWindowRequest& request) = 0;
  // Asks a window to close as if the user had closed it; an unknown label is ignored. Any thread.
  virtual void close_window(const std::string& label) = 0;
  // Un-minimises the main window and gives it the focus; nothing when there is none.
  virtual void raise_main() = 0;

  // The window, dialog and web-view facilities ("plugin:window|set_title", …), already
  // allowed by the access check. Called on the event-loop thread; `reply` may come later.
  virtual void window_facility(const std::string& name, const nlohmann::json& args, const std::string& window,
                               Reply reply) = 0;

  // Ends the event loop; with `restart` the program starts again once it has tidied up.
  virtual void request_exit(int code, bool restart) = 0;
};

}  // namespace mk
