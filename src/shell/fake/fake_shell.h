#pragma once
// A shell without windows for tests: it remembers what it was asked to do.
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace mk {

class FakeShell final : public Shell {
 public:
  struct Event {
    std::string target;  // "" for every window
    std::string name;
    nlohmann::json payload;  // for comparing with a test's JSON, whatever its key order
    std::string text;        // the payload as the page receives it, keys in the order sent
  };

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

  std::vector<Event> events() const;
  std::vector<ReportWindowRequest> reports() const;
  std::vector<std::string> closed() const;
  std::vector<std::string> facility_calls() const;
  int raised() const;
  bool restart_requested() const;

  // What window_facility answers (null when unset).
  nlohmann::json facility_answer = nullptr;
  // Makes open_report_window fail with this sentence when not empty.
  std::string report_failure;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> windows_{"main"};
  std::vector<Event> events_;
  std::vector<ReportWindowRequest> reports_;
  std::vector<std::string> closed_;
  std::vector<std::string> facility_calls_;
  int raised_ = 0;
  bool restart_ = false;
};

}  // namespace mk
