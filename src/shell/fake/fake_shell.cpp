/*
 * Keeps what the shell is asked to do in memory, so a test can drive code against it and then look
 * at the record. Calls and readers share one mutex, and the readers return copies, so a test can
 * go on examining a result while other threads add to the record. The window list starts with
 * "main", grows with each successful open and shrinks on close, which is what window_labels
 * answers from.
 */
#include "shell/fake/fake_shell.h"

#include <algorithm>

#include "common/compact_json.h"

namespace mk {

void FakeShell::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({"", std::string(name), nlohmann::json(payload), compact_json(payload)});
}

void FakeShell::emit_to(const std::string& label, std::string_view name, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({label, std::string(name), nlohmann::json(payload), compact_json(payload)});
}

std::vector<std::string> FakeShell::window_labels() {
  std::lock_guard lock(mutex_);
  return windows_;
}

Status FakeShell::open_page_window(const PageWindowRequest& request) {
  std::lock_guard lock(mutex_);
  windows_.push_back(request.label);
  return ok();
}

Status FakeShell::open_report_window(const ReportWindowRequest& request) {
  std::lock_guard lock(mutex_);
  // The failure is decided before anything is recorded, so a refused report leaves neither a
  // window label nor a report behind.
  if (!report_failure.empty()) return fail(report_failure);
  windows_.push_back(request.label);
  reports_.push_back(request);
  return ok();
}

void FakeShell::close_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  closed_.push_back(label);
  // Opening doesn't check for a label already in the list, so this removes every match. A label
  // that isn't open is still noted in closed_.
  std::erase(windows_, label);
}

void FakeShell::raise_main() {
  std::lock_guard lock(mutex_);
  ++raised_;
}

void FakeShell::window_facility(const std::string& name, const nlohmann::json&, const std::string&, Reply reply) {
  {
    // The lock ends before the reply runs: a reply that calls back into this shell would otherwise
    // deadlock on the mutex, which isn't recursive.
    std::lock_guard lock(mutex_);
    facility_calls_.push_back(name);
  }
  reply(facility_answer);
}

void FakeShell::request_exit(int, bool restart) {
  std::lock_guard lock(mutex_);
  // Nothing exits here, and a later request overwrites the flag of an earlier one.
  restart_ = restart;
}

std::vector<FakeShell::Event> FakeShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}
std::vector<ReportWindowRequest> FakeShell::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}
std::vector<std::string> FakeShell::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}
std::vector<std::string> FakeShell::facility_calls() const {
  std::lock_guard lock(mutex_);
  return facility_calls_;
}
int FakeShell::raised() const {
  std::lock_guard lock(mutex_);
  return raised_;
}
bool FakeShell::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_;
}

}  // namespace mk
