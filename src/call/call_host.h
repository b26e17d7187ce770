#pragma once
// The running program's side of a --call handed to it: the window, the bridge and a --call
// that is itself the running program answer handed commands the same way.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/call_work.h"
#include "shell/single_instance.h"

namespace mk {

class Dispatcher;
class EventSink;

// The followers of the calls this program took: a stop asked of the program reaches every
// one, and one made after it starts stopped, so no copy a call hands in later goes on.
class CallWorks {
 public:
  explicit CallWorks(const WatchCallWork& watch) : watch_(watch) {}
  // A follower of one call's work, whose lines go to `say`; null when nothing watches work.
  std::shared_ptr<CallWork> make(EventSink& events, std::function<void(const std::string&)> say);
  void stop_all();
  // The calls handed to this program whose command or work hasn't told its end yet: a --call
  // that is the program waits for each (its command's body as well as the work it left
  // running), and says it waits only while one is left, not for the program's own work still
  // closing behind its copy.
  void handed_began();
  void handed_ended();
  bool handed_running() const;
  // Waits at most `limit` until no handed call is left; true when none is.
  bool wait_for_handed(std::chrono::milliseconds limit);

 private:
  const WatchCallWork& watch_;
  mutable std::mutex mutex_;
  std::condition_variable none_handed_;
  bool stopped_ = false;
  std::vector<std::weak_ptr<CallWork>> made_;
  int handed_ = 0;
};

// A --call's command handed over by a later process is answered through the running
// program's own dispatcher, so its work (and the page, where there is one) stays with the one
// program that writes this data folder. The caller then hears what that command's work says
// and how it ended, as a call that runs alone says it; its Ctrl+C stops that work, resumable,
// and ends the helpers its command started, with their process groups.
SingleInstance::OnCall answer_handed_calls(Dispatcher& dispatcher, CallWorks& works);

}  // namespace mk
