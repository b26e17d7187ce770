#include "call/call.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/background_work.h"
#include "app/commands.h"
#include "app/develop_helper.h"
#include "app/dispatcher.h"
#include "app/events.h"
#include "app/services.h"
#include "app/worker_pool.h"
#include "call/call_host.h"
#include "call/call_texts.h"
#include "call/program_exit.h"
#include "call/stop_signals.h"
#include "common/compact_json.h"
#include "common/strict_json.h"
#include "common/text.h"
#include "platform/folders.h"
#include "shell/instance_texts.h"
#include "shell/single_instance.h"

namespace mk {

namespace {

// A --call hears SIGINT and SIGTERM from its start. The first says it is stopping and does
// the stop's act (on the signals' thread); whatever that leaves running past kStopGrace is
// left behind: the process then says so and ends with status 1.
class CallStop {
 public:
  // The signals were held from the program's first step (hold_stop_signals): one that came
  // meanwhile is heard now.
  CallStop() : signals_(std::in_place, [this] { on_signal(); }) { let_stop_signals_in(); }
  ~CallStop() { finish(); }

  // What a stop does from now on; done at once when a stop was asked already. Any thread.
  void set_act(std::function<void()> act) {
    bool now = false;
    {
      std::lock_guard lock(mutex_);
      act_ = std::move(act);
      now = asked_;
    }
    if (now) run_act();
  }
  // What is said when the stop's grace is over and the call still hasn't ended. Any thread.
  void set_left_behind(std::function<void()> say) {
    std::lock_guard lock(grace_->mutex);
    grace_->say = std::move(say);
  }
  bool asked() const {
    std::lock_guard lock(mutex_);
    return asked_ || stop_arrived();
  }
  // The call is ending: no act runs from now on (one under way is waited for), and the grace
  // says nothing. Call from the thread that made this.
  void finish() {
    signals_.reset();
    std::lock_guard lock(grace_->mutex);
    grace_->over = true;
    grace_->say = nullptr;
  }

 private:
  struct Grace {
    std::mutex mutex;
    bool over = false;
    std::function<void()> say = say_work_left_behind;
  };

  void on_signal() {
    {
      std::lock_guard lock(mutex_);
      if (asked_) return;
      asked_ = true;
    }
    std::fprintf(stderr, "%s\n", call_text::kStopping);
    std::fflush(stderr);
    // The grace the window and the bridge give their work: a copy on a drive that hangs, or
    // a command that never answers, must not keep the call from ever ending.
    std::thread([grace = grace_] {
      std::this_thread::sleep_for(kStopGrace);
      std::lock_guard lock(grace->mutex);
      if (grace->over) return;
      if (grace->say) grace->say();
      end_now(false, {}, 1);
    }).detach();
    run_act();
  }
  void run_act() {
    std::function<void()> act;
    {
      std::lock_guard lock(mutex_);
      act = act_;
    }
    if (act) act();
  }

  mutable std::mutex mutex_;
  bool asked_ = false;
  std::function<void()> act_;
  std::shared_ptr<Grace> grace_ = std::make_shared<Grace>();
  std::optional<StopSignals> signals_;  // last: its thread ends before the rest goes
};

// Waits for `done`, without a limit: a stop of the call ends the process when it must.
void wait_until(const std::function<bool(std::chrono::milliseconds)>& done) {
  while (!done(std::chrono::milliseconds(200))) {
  }
}

// The call handed to the running program: the answer and what its work says are printed as
// they come; the status is that of a call that runs alone.
int call_the_running_program(CallStop& stop, SingleInstance::Acquired& acquired) {
  if (acquired.refused) {
    std::fprintf(stderr, "%s\n", acquired.refused->c_str());
    return 1;
  }
  if (!acquired.called) {
    std::fprintf(stderr, "%s\n", instance_text::kClosedBeforeAnswer);
    return 1;
  }
  if (!*acquired.called) return 1;  // its sentence was said as it came
  if (!acquired.work_failed) {
    std::fprintf(stderr, "%s\n", instance_text::kClosedBeforeWorkEnded);
    return 1;
  }
  return *acquired.work_failed || stop.asked() ? 1 : 0;
}

}  // namespace

int run_call(const std::string& command, const std::string& json_args, RegisterCommands register_commands) {
  // Arguments nested deeper than the strict reader takes are refused as the bridge refuses
  // them: each command copies its arguments, and such a tree can't be copied without running
  // out of stack.
  nlohmann::json args;
  if (!strict::nesting_refusal(json_args)) args = nlohmann::json::parse(json_args, nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    std::fprintf(stderr, "%s\n", instance_text::kNotAnObject);
    return 2;
  }
  // Beside a running program, the command is that program's to answer: a second program
  // would write the same journal, history and queue beside it.
  auto data = app_data_dir();
  if (!data) {
    std::fprintf(stderr, "The data folder can't be found (HOME is not set).\n");
    return 1;
  }
  // Before the stop: what its grace may still say uses these.
  std::mutex out;  // one line at a time on each stream
  bool answered = false;
  CallStop stop;
  auto say = [&out](const std::string& line) {
    std::lock_guard lock(out);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  };
  auto print_answer = [&](Result<nlohmann::ordered_json> r) {
    std::lock_guard lock(out);
    answered = true;
    if (stop.asked()) return;  // nothing more of a stopped command is said but how its copies ended
    if (r) std::cout << r->dump(2) << std::endl;
    else std::cerr << r.error() << "\n";
  };
  // Handed over, a stop asks the running program to stop this command's work; the call then
  // hears how it ended, as it would alone.
  SingleInstance::Follow follow{say, [&](std::function<void()> ask) {
                                  stop.set_act(ask);
                                  stop.set_left_behind([&] {
                                    std::lock_guard lock(out);
                                    if (answered) say_work_left_behind();
                                    else
                                      std::fprintf(stderr, "mavikord: the command was still running after %llds; closing without it\n",
                                                   static_cast<long long>(kStopGrace.count()));
                                  });
                                }};
  auto acquired = SingleInstance::acquire_for_call(*data, command, args, follow, [&](const Result<nlohmann::ordered_json>& r) {
    print_answer(r);
  });
  if (!acquired) {
    std::fprintf(stderr, "%s\n", acquired.error().c_str());
    return 1;
  }
  if (!acquired->running) return call_the_running_program(stop, *acquired);
  std::unique_ptr<SingleInstance> instance = std::move(acquired->running);

  NullEventSink events;
  OpenedFiles opened;
  Services services(events, opened);
  CommandTable table;
  register_commands(table, services);
  WorkerPool pool;
  Dispatcher dispatcher(table, pool, events);
  CallWorks works(services.watch_call_work);
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  auto answer_came = [&](std::chrono::milliseconds limit) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] { return done; });
  };
  // A stop ends the helpers the commands started (with their process groups), stops every
  // copy at its next block, and gives the command the grace to answer once its helper is gone.
  stop.set_act([&] {
    works.stop_all();
    end_helpers();
    (void)stop_background_work(services.background, kStopGrace);  // past it, the grace ends the call
  });
  stop.set_left_behind([&] {
    if (!answer_came(std::chrono::milliseconds(0)))
      std::fprintf(stderr, "mavikord: the command was still running after %llds; closing without it\n",
                   static_cast<long long>(kStopGrace.count()));
    else
      say_work_left_behind();
  });
  std::shared_ptr<CallWork> work = works.make(events, say);
  instance->refuse_starts(fmt::format(fmt::runtime(instance_text::kBusyWithCall), lossy_utf8(command)),
                          answer_handed_calls(dispatcher, works));
  int status = 0;
  CommandCall call{command, args, "main", [&](CommandResult r) {
                     if (!r) status = 1;
                     print_answer(r ? Result<nlohmann::ordered_json>(expand_prewritten(std::move(*r)))
                                    : Result<nlohmann::ordered_json>(fail(std::string(r.error()))));
                     std::lock_guard lock(m);
                     done = true;
                     cv.notify_one();
                   }};
  call.work = work;
  if (stop.asked()) {
    status = 1;  // stopped before it began: the command doesn't run
    done = true;
  } else {
    dispatcher.dispatch(std::move(call));
  }
  wait_until(answer_came);
  // A command may leave work running after its answer (an offload's copy). Ending the process
  // then would abandon it half done, so the call waits for it.
  if (work && !work->wait(std::chrono::milliseconds(0))) {
    say(call_text::kWaiting);
    wait_until([&](std::chrono::milliseconds limit) { return work->wait(limit); });
  }
  const int ended = status != 0 || (work && work->failed()) || stop.asked() ? 1 : 0;
  // The program ends only once the commands other calls handed to it have ended too, each
  // with the work it left running: first while it still takes calls, then, with none taken
  // any more, for the last of them. Without a stop there is no limit to that wait, as there
  // is none to the call's own; a stop's grace ends the call when it must.
  auto all_work_ended = [&](std::chrono::milliseconds limit) {
    return works.wait_for_handed(limit) && wait_for_background_work(services.background, limit);
  };
  if (!all_work_ended(std::chrono::milliseconds(0))) {
    if (works.handed_running()) say(call_text::kWaitingForOthers);
    wait_until(all_work_ended);
  }
  instance->stop_answering();
  wait_until(all_work_ended);
  if (pool.shutdown(kExitGrace) != 0) end_now(false, {}, ended);
  stop.finish();
  stop_develop_helper_on_exit();
  end_helpers();
  return stop.asked() ? 1 : ended;
}

}  // namespace mk
