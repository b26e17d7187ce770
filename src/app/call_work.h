#pragma once
// The work one command call leaves running after its answer (an offload's copy, a queue run),
// followed for the `--call` that asked for it: that call waits for its own work and says how
// it ended, and hears nothing of the work other calls or the page started. Made by the module
// whose commands leave such work, handed in through Services' `watch_call_work`.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/events.h"

namespace mk {

class CallWork {
 public:
  virtual ~CallWork() = default;
  // Where the call's events go (they reach the program's own sink unchanged). Lives as long
  // as this object; the work the call starts keeps this object alive while it runs.
  virtual EventSink& events() = 0;
  // Waits until the work the call started has ended, at most `limit`; true when it has.
  // Meaningful once the call has been answered: its work is under way by then. Any thread.
  virtual bool wait(std::chrono::milliseconds limit) = 0;
  // Calls `ended` once, on whichever thread ends the last of that work (at once when none is
  // left), with whether some of it failed. Call once, after the call was answered.
  virtual void when_ended(std::function<void(bool failed)> ended) = 0;
  // Asks that work to stop at its next safe point, resumable; work the call starts later
  // stops as soon as it starts. Any thread.
  virtual void stop() = 0;
  // True when some of that work didn't end as asked (an offload not done, a queued card
  // refused). Any thread.
  virtual bool failed() const = 0;
};

// Makes the follower of one call: `events` is the program's sink, `say` takes each line the
// work's end is told in (the call's standard error). `say` may be called on any thread, one
// line at a time, until `when_ended`'s callback has run.
using WatchCallWork =
    std::function<std::shared_ptr<CallWork>(EventSink& events, std::function<void(const std::string& line)> say)>;

}  // namespace mk
