/*
 * Runs commands inside the test process and records the events they send. call() goes through
 * answer() to sent_answer(), which dispatches the command and blocks until the reply callback
 * fills a slot; call_text() writes out what sent_answer() gives, with no expansion between. The
 * event list has its own mutex, so one thread may emit while another reads or waits.
 */
#include "support/test_host.h"

#include "common/compact_json.h"
#include "shell/ipc.h"

#include <memory>
#include <stdexcept>

namespace mk::test {

void RecordingEventSink::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  {
    std::lock_guard lock(mutex_);
    // The payload is kept twice: nlohmann::json sorts its keys, so comparisons ignore their order,
    // while the text keeps the order sent.
    events_.push_back({std::string(name), nlohmann::json(payload), std::chrono::steady_clock::now(), compact_json(payload)});
  }
  cv_.notify_all();
}

std::vector<SentEvent> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<SentEvent> RecordingEventSink::named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<SentEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

bool RecordingEventSink::wait_for(std::string_view name, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The whole list is checked before sleeping, so an event sent earlier counts at once; call
  // clear() first to wait for a new one.
  return cv_.wait_for(lock, limit, [&] {
    for (const auto& e : events_)
      if (e.name == name) return true;
    return false;
  });
}

void RecordingEventSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

TestHost::TestHost(NoCommands) : services_(events_, opened_), dispatcher_(table_, pool_, events_) {
  services_.shell = &shell_;
  // No test reaches the user's keychain unless it puts the real store back itself.
  services_.credentials = std::make_shared<MemoryCredentialStore>();
}
// The delegated constructor finishes first, so services_ already has the fake shell and the
// in-memory credential store when the commands are registered.
TestHost::TestHost() : TestHost(NoCommands{}) { register_all_commands(table_, services_); }
TestHost::~TestHost() = default;

Result<Answer> TestHost::answer(const std::string& name, nlohmann::json args, std::chrono::milliseconds limit) {
  auto r = sent_answer(name, std::move(args), limit);
  if (r) return expand_prewritten(std::move(*r));
  return r;
}

CommandResult TestHost::sent_answer(const std::string& name, nlohmann::json args, std::chrono::milliseconds limit) {
  struct Slot {
    std::mutex m;
    std::condition_variable cv;
    std::optional<CommandResult> answer;
  };
  // Shared with the callback, so a reply that comes after the timeout below still writes into a
  // live slot and not into a stack frame that is gone.
  auto slot = std::make_shared<Slot>();
  dispatcher_.dispatch({name, std::move(args), "main", [slot](CommandResult r) {
                          std::lock_guard lock(slot->m);
                          slot->answer = std::move(r);
                          slot->cv.notify_all();
                        }});
  std::unique_lock lock(slot->m);
  if (!slot->cv.wait_for(lock, limit, [&] { return slot->answer.has_value(); }))
    throw std::runtime_error("command " + name + " gave no answer in time");
  return *slot->answer;
}

Result<nlohmann::json> TestHost::call(const std::string& name, nlohmann::json args, std::chrono::milliseconds limit) {
  auto r = answer(name, std::move(args), limit);
  if (!r) return fail(r.error());
  return nlohmann::json(*r);
}

std::string TestHost::call_text(const std::string& name, nlohmann::json args, std::chrono::milliseconds limit) {
  return compact_json(answer_object(sent_answer(name, std::move(args), limit)));
}

bool TestHost::knows(const std::string& name) {
  // The callback ignores its result, so an error passed to it doesn't change what is returned
  // here.
  return dispatcher_.invoke_handler({name, nlohmann::json::object(), "main", [](Result<Answer>) {}});
}

}  // namespace mk::test
