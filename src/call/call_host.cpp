/*
 * Runs commands handed over by a later --call through this program's own dispatcher and tracks
 * each to its end. answer_handed_calls gives a call its follower and helper group, dispatches it,
 * then sends the result and, after that, how the work ended. CallWorks keeps the followers, held
 * weakly, and the count of unfinished calls under one mutex.
 */
#include "call/call_host.h"

#include "app/dispatcher.h"
#include "app/events.h"
#include "call/call_texts.h"
#include "platform/process.h"
#include "shell/ipc.h"

namespace mk {

std::shared_ptr<CallWork> CallWorks::make(EventSink& events, std::function<void(const std::string&)> say) {
  if (!watch_) return nullptr;
  auto work = watch_(events, std::move(say));
  std::lock_guard lock(mutex_);
  // Checked under the same lock stop_all sets the flag under, so a new follower is either found in
  // made_ or stopped here.
  if (stopped_) work->stop();
  std::erase_if(made_, [](const std::weak_ptr<CallWork>& w) { return w.expired(); });  // a window takes calls for days
  made_.push_back(work);
  return work;
}

void CallWorks::stop_all() {
  std::vector<std::shared_ptr<CallWork>> live;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto& w : made_)
      if (auto p = w.lock()) live.push_back(std::move(p));
  }
  // Outside the lock: a stop that led straight to handed_ended would lock mutex_ a second time.
  for (auto& w : live) w->stop();
}

void CallWorks::handed_began() {
  std::lock_guard lock(mutex_);
  ++handed_;
}

void CallWorks::handed_ended() {
  std::lock_guard lock(mutex_);
  if (--handed_ == 0) none_handed_.notify_all();
}

bool CallWorks::handed_running() const {
  std::lock_guard lock(mutex_);
  return handed_ > 0;
}

bool CallWorks::wait_for_handed(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return none_handed_.wait_for(lock, limit, [&] { return handed_ == 0; });
}

SingleInstance::OnCall answer_handed_calls(Dispatcher& dispatcher, CallWorks& works) {
  return [&dispatcher, &works](std::string command, nlohmann::json args, SingleInstance::Reply reply) {
    auto say = [reply](const std::string& line) { reply->say(line); };
    std::shared_ptr<CallWork> work = works.make(dispatcher.events(), say);
    auto helpers = make_helper_group();
    reply->watch_caller([work, helpers] {
      if (work) work->stop();
      end_helpers_of(helpers);
    });
    // Counted before dispatch, so an end told at once can't take handed_ below zero.
    works.handed_began();
    CommandCall call{std::move(command), std::move(args), "main", [reply, work, &works](CommandResult r) {
                       reply->answer(answer_object(std::move(r)));
                       auto end = [reply, &works](bool failed) {
                         reply->ended(failed);
                         works.handed_ended();
                       };
                       if (!work) return end(false);
                       // A wait of 0 ms only asks, so the waiting line is said just when work is
                       // left.
                       if (!work->wait(std::chrono::milliseconds(0))) reply->say(call_text::kWaiting);
                       work->when_ended(end);
                     }};
    call.work = work;
    call.helpers = std::move(helpers);
    dispatcher.dispatch(std::move(call));
  };
}

}  // namespace mk
