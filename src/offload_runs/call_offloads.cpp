/*
 * Tracks the offloads that one call starts, so the caller can wait for them, stop them and learn
 * whether one failed. Work keeps the call open through counted holds; when the last hold goes,
 * waiters wake and the stored callback runs with the failure flag. Queue cards are followed
 * through a watch whose news feeds the same running set, failure flag and spoken lines. The cards'
 * lock is taken before the object's own lock, and holds are released with neither held.
 */
#include "offload_runs/call_offloads.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "offload_runs/queue_runner.h"
#include "offload_runs/run_threads.h"

namespace mk {

std::shared_ptr<CallOffloads> CallOffloads::make(EventSink& events, Say say) {
  return std::make_shared<CallOffloads>(events, std::move(say));
}

std::shared_ptr<void> CallOffloads::hold() {
  {
    std::lock_guard lock(mutex_);
    ++holds_;
  }
  // A shared_ptr runs its deleter even for a null pointer, so dropping the last copy calls let_go
  // once. The captured self keeps this object alive until then.
  auto self = shared_from_this();
  return std::shared_ptr<void>(nullptr, [self](void*) { self->let_go(); });
}

void CallOffloads::let_go() {
  std::function<void(bool)> ended;
  bool failed = false;
  {
    std::lock_guard lock(mutex_);
    // With two holds, the first release leaves 1 and returns; the second reaches 0 and tells the
    // end.
    if (--holds_ > 0) return;
    none_left_.notify_all();
    ended = std::move(ended_);
    ended_ = nullptr;
    failed = failed_;
  }
  // Called after unlocking, so the callback may use this object again.
  if (ended) ended(failed);
}

bool CallOffloads::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return none_left_.wait_for(lock, limit, [&] { return holds_ == 0; });
}

// With no hold left, the callback runs at once on the calling thread. Otherwise it is stored,
// replacing one stored earlier.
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
    // The flag and the copy are taken under one lock: an offload already in the set is cancelled
    // below, and one that reports later is cancelled by ran.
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
  // Spoken under the lock, so the reasons below follow their own offload's line without another's
  // between them.
  say_(fmt::format("Offload {} ended {}.{}{}", done.id, history_status_text(done.row.status), error.empty() ? "" : " ",
                   error));
  for (const auto& reason : done.row.notSafeBecause) say_("  " + reason);
}

void CallOffloads::refused(const std::string& label, const std::string& why) {
  std::lock_guard lock(mutex_);
  failed_ = true;
  say_(fmt::format("{} wasn't copied. {}", label, why));
}

namespace {

// The cards one call follows: their keys and labels, until the last has ended.
struct FollowedCards {
  std::mutex mutex;  // also held while the keys are read, so no runner's news comes before them
  std::map<std::string, std::string> labels;  // by key
  std::shared_ptr<void> hold, watch;
  bool armed = false;  // the call's own runner made its first step: a runner letting go now tells
  // The last followed card has ended: the call's hold and the watch go.
  void settle_locked(std::vector<std::shared_ptr<void>>& gone) {
    if (!labels.empty()) return;
    gone.push_back(std::move(hold));
    gone.push_back(std::move(watch));
  }
};

}  // namespace

CallOffloads::QueueFollowing CallOffloads::follow_queue(const std::string& folder) {
  // The watch holds the cards (and they the watch's registration) until the last has ended.
  auto cards = std::make_shared<FollowedCards>();
  auto self = shared_from_this();
  // What goes outside the lock: a hold's end may tell the call's end.
  using Gone = std::vector<std::shared_ptr<void>>;
  QueueCardWatch watch{
      [c = cards, self](const std::string& key, const std::string& id) {
        std::unique_lock lock(c->mutex);
        if (!c->labels.contains(key)) return;
        // ran may cancel the offload, so the cards' lock is released first.
        lock.unlock();
        self->ran(id);
      },
      [c = cards, self](const std::string& key, const OffloadDone& done) {
        // Declared before the lock and so destroyed after it, which lets the hold and watch go
        // unlocked.
        Gone gone;
        std::unique_lock lock(c->mutex);
        // A key that isn't followed, or was already settled, is ignored, so a card is reported at
        // most once.
        if (c->labels.erase(key) == 0) return;
        self->ended(done);
        c->settle_locked(gone);
      },
      [c = cards, self](const QueueItem& item, const std::string& why) {
        Gone gone;
        std::unique_lock lock(c->mutex);
        if (c->labels.erase(item.key) == 0) return;
        self->refused(item.label, why);
        c->settle_locked(gone);
      },
      [c = cards, self](const QueueState& q) {
        Gone gone;
        std::unique_lock lock(c->mutex);
        // Before the runner's first step the cards still wait, which would be mistaken here for a
        // pause.
        if (!c->armed) return;
        // For example, with A running, B waiting and C gone from the queue, B and C are refused
        // while A stays and keeps the hold.
        for (auto it = c->labels.begin(); it != c->labels.end();) {
          auto entry = std::ranges::find_if(q.entries, [&](const QueueEntry& e) { return e.item.key == it->first; });
          if (entry == q.entries.end()) {
            self->refused(it->second, "It was taken off the queue.");
          } else if (entry->state == QueueEntryState::waiting) {
            self->refused(it->second, offload_threads_stopping() ? "Mavikord closed before its turn; it waits in the queue."
                                                                 : "The queue was paused before its turn; it waits in the queue.");
          } else {
            ++it;  // its runner is still to come, or works it now
            continue;
          }
          it = c->labels.erase(it);
        }
        c->settle_locked(gone);
      }};
  {
    std::lock_guard lock(cards->mutex);
    cards->watch = watch_queue_cards(folder, std::move(watch));
    // Only cards waiting at this moment are followed; ones added later belong to other calls.
    for (const auto& e : queue_get(folder).entries)
      if (e.state == QueueEntryState::waiting) cards->labels.emplace(e.item.key, e.item.label);
    if (cards->labels.empty()) {
      cards->watch.reset();
      return {[] {}, [] {}};
    }
    cards->hold = hold();
  }
  return {[cards] {
            std::lock_guard lock(cards->mutex);
            cards->armed = true;
          },
          [cards] {
            std::shared_ptr<void> held, watched;  // let go outside the lock
            std::lock_guard lock(cards->mutex);
            // Emptying the labels makes late news do nothing; the cards are dropped without being
            // reported as refused.
            cards->labels.clear();
            held = std::move(cards->hold);
            watched = std::move(cards->watch);
          }};
}

WatchCallWork watch_call_offloads() {
  return [](EventSink& events, std::function<void(const std::string&)> say) -> std::shared_ptr<CallWork> {
    return CallOffloads::make(events, std::move(say));
  };
}

}  // namespace mk
