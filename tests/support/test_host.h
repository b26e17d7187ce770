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

namespace mk::test {

struct SentEvent {
  std::string name;
  nlohmann::json payload;
};

class RecordingEventSink final : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::json& payload) override;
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
  ~TestHost();

  // Calls `name` as the page does and waits for the answer (a test fails after `limit`).
  Result<nlohmann::json> call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                              std::chrono::milliseconds limit = std::chrono::seconds(120));
  // Whether the dispatcher accepted the name at all.
  bool knows(const std::string& name);

  RecordingEventSink& events() { return events_; }
  CommandTable& table() { return table_; }
  Dispatcher& dispatcher() { return dispatcher_; }

 private:
  CommandTable table_;
  RecordingEventSink events_;
  WorkerPool pool_;
  Dispatcher dispatcher_;
};

}  // namespace mk::test
