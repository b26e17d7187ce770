#pragma once
// The program's commands in-process: call any command by name with a JSON object and get its
// JSON or its sentence, exactly as the page would, and see the events it sent.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app/services.h"
#include "shell/fake/fake_shell.h"

namespace mk::test {

struct SentEvent {
  std::string name;
  nlohmann::json payload;  // for comparing with a test's JSON, whatever its key order
  std::chrono::steady_clock::time_point at{};  // when it was sent (by a recording sink)
  std::string text;  // the payload as the page receives it, keys in the order sent (by a recording sink)
};

class RecordingEventSink final : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override;
  std::vector<SentEvent> events() const;
  std::vector<SentEvent> named(std::string_view name) const;
  // Waits until an event `name` was sent, at most `limit`; true when one was.
  bool wait_for(std::string_view name, std::chrono::milliseconds limit) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<SentEvent> events_;
};

class TestHost {
 public:
  TestHost();  // every module's commands, as the program registers them
  // A table with no command registered, for tests that bind bodies of their own.
  struct NoCommands {};
  explicit TestHost(NoCommands);
  ~TestHost();

  // Calls `name` as the page does and waits for the answer (a test fails after `limit`).
  Result<nlohmann::json> call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                              std::chrono::milliseconds limit = std::chrono::seconds(120));
  // The same call, answered as the text the page receives ({"ok": …} or {"error": …}), with
  // the answer's keys in the order the command gave them.
  std::string call_text(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                        std::chrono::milliseconds limit = std::chrono::seconds(120));
  // Whether the dispatcher accepted the name at all.
  bool knows(const std::string& name);

  RecordingEventSink& events() { return events_; }
  CommandTable& table() { return table_; }
  Dispatcher& dispatcher() { return dispatcher_; }
  // This host's windows (a fake shell) and its opened files; each host has its own.
  FakeShell& shell() { return shell_; }
  OpenedFiles& opened_files() { return opened_; }
  Services& services() { return services_; }

 private:
  // The answer as the body gave it (prewritten parts as they are), and the same with those
  // parts read back into a tree.
  CommandResult sent_answer(const std::string& name, nlohmann::json args, std::chrono::milliseconds limit);
  Result<Answer> answer(const std::string& name, nlohmann::json args, std::chrono::milliseconds limit);

  RecordingEventSink events_;
  FakeShell shell_;
  OpenedFiles opened_;
  Services services_;
  CommandTable table_;
  WorkerPool pool_;
  Dispatcher dispatcher_;
};

}  // namespace mk::test
