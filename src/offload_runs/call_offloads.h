#pragma once
// The follower of one --call's offloads (see app/call_work.h): the runs and queue runs the
// call started hold it while they work, and tell it their ids and ends, so the call waits
// for exactly its own copies and says how each ended.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/call_work.h"
#include "offload_runs/live_registry.h"

namespace mk {

class CallOffloads final : public CallWork, public EventSink, public std::enable_shared_from_this<CallOffloads> {
 public:
  using Say = std::function<void(const std::string& line)>;
  // Use make; `events` must outlive every run the call starts.
  CallOffloads(EventSink& events, Say say) : events_(events), say_(std::move(say)) {}
  static std::shared_ptr<CallOffloads> make(EventSink& events, Say say);

  EventSink& events() override { return *this; }
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override { events_.emit(name, payload); }
  bool wait(std::chrono::milliseconds limit) override;
  void when_ended(std::function<void(bool failed)> ended) override;
  void stop() override;
  bool failed() const override;

  // Held by each run or queue run the call started for as long as it runs (it keeps this
  // follower alive); taken before the call is answered.
  std::shared_ptr<void> hold();
  // A run of the call's work is under way with `id`; one started after a stop is stopped.
  void ran(const std::string& id);
  // That run has ended: its end is said, and it fails the call unless it ended done.
  void ended(const OffloadDone& done);
  // A queued card (`label`) was refused before it was copied: said with `why`; fails the call.
  void refused(const std::string& label, const std::string& why);
  // Follows the cards waiting in `folder`'s queue now, by their keys, to their ends, whichever
  // runner of this program works them (the call's own, the page's or another call's); a card
  // a runner leaves waiting (the queue paused, the program closing) or one taken off the
  // queue fails the call. With none waiting, nothing is followed. Before the call is answered,
  // then a runner of the call's own is started: `armed` once that runner made its first step
  // (a runner that let go before then left no followed card behind, whatever it says), or
  // `dropped` when it couldn't start.
  struct QueueFollowing {
    std::function<void()> armed, dropped;
  };
  QueueFollowing follow_queue(const std::string& folder);

 private:
  void let_go();

  EventSink& events_;
  Say say_;
  mutable std::mutex mutex_;
  std::condition_variable none_left_;
  int holds_ = 0;
  bool stopped_ = false;
  bool failed_ = false;
  std::set<std::string> running_;
  std::function<void(bool)> ended_;
};

// The watch_call_work the offload module hands in.
WatchCallWork watch_call_offloads();

}  // namespace mk
