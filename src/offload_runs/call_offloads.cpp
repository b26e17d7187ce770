#include "offload_runs/call_offloads.h"

#include <fmt/format.h>

namespace mk {

std::shared_ptr<CallOffloads> CallOffloads::make(EventSink& events, Say say) {
  return std::make_shared<CallOffloads>(events, std::move(say));
}

std::shared_ptr<void> CallOffloads::hold() {
  {
    std::lock_guard lock(mutex_);
    ++holds_;
  }
  auto self = shared_from_this();
  return std::shared_ptr<void>(nullptr, [self](void*) { self->let_go(); });
}

void CallOffloads::let_go() {
  std::function<void(bool)> ended;
  bool failed = false;
  {
    std::lock_guard lock(mutex_);
    if (--holds_ > 0) return;
    none_left_.notify_all();
    ended = std::move(ended_);
    ended_ = nullptr;
    failed = failed_;
  }
  if (ended) ended(failed);
}

bool CallOffloads::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return none_left_.wait_for(lock, limit, [&] { return holds_ == 0; });
}

void CallOffloads::when_ended(std::function<void(bool failed)> ended) {
  std::unique_lock lock(mutex_);
  if (holds_ > 0) {
    ended_ = std::move(ended);
    return;
  }
  const bool failed = failed_;
  lock.unlock();
  ended(failed);
}

void CallOffloads::stop() {
  std::set<std::string> running;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    running = running_;
  }
  for (const auto& id : running) cancel_offload(id);
}

bool CallOffloads::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

void CallOffloads::ran(const std::string& id) {
  bool stopped = false;
  {
    std::lock_guard lock(mutex_);
    running_.insert(id);
    stopped = stopped_;
  }
  if (stopped) cancel_offload(id);
}

void CallOffloads::ended(const OffloadDone& done) {
  std::lock_guard lock(mutex_);
  running_.erase(done.id);
  if (done.row.status != HistoryStatus::done) failed_ = true;
  const std::string error = done.row.error.value_or("");
  say_(fmt::format("Offload {} ended {}.{}{}", done.id, history_status_text(done.row.status), error.empty() ? "" : " ",
                   error));
  for (const auto& reason : done.row.notSafeBecause) say_("  " + reason);
}

void CallOffloads::refused(const std::string& label, const std::string& why) {
  std::lock_guard lock(mutex_);
  failed_ = true;
  say_(fmt::format("{} wasn't copied. {}", label, why));
}

WatchCallWork watch_call_offloads() {
  return [](EventSink& events, std::function<void(const std::string&)> say) -> std::shared_ptr<CallWork> {
    return CallOffloads::make(events, std::move(say));
  };
}

}  // namespace mk
