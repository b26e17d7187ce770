#pragma once
// The one handler for the page's named commands: matches the name, reads the arguments and
// runs the command at once (the six short ones) or on the worker pool (all others), the short
// file and app-file commands in the pool's quick lane.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/call_work.h"
#include "app/commands.h"
#include "app/worker_pool.h"
#include "base/result.h"

namespace mk {

struct HelperGroup;  // platform/process.h

// A command call as the shell delivers it; `respond` is called exactly once.
struct CommandCall {
  std::string name;
  nlohmann::json args;  // the argument object; null when the page sent none
  std::string window = "main";
  std::function<void(CommandResult)> respond;  // the answer keeps the body's key order
  // Where the body may send a long answer as it writes it; the shell keeps it until respond.
  std::shared_ptr<AnswerStream> stream;
  // For a --call: follows the work this call leaves running; its events go there.
  std::shared_ptr<CallWork> work;
  // For a --call handed to a program that goes on: the helpers its body starts are this
  // group's, so that call's stop ends them.
  std::shared_ptr<HelperGroup> helpers;
};

class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, WorkerPool& pool, EventSink& events) : table_(table), pool_(pool), events_(events) {}

  // True when the name is in the table and a module registered its body: the call is then
  // answered now or later. False otherwise; the call is left unanswered for the shell.
  bool invoke_handler(CommandCall call);

  // invoke_handler, answering an unknown name with "Command <name> not found".
  void dispatch(CommandCall call);

  EventSink& events() { return events_; }

 private:
  const CommandTable& table_;
  WorkerPool& pool_;
  EventSink& events_;
};

// The lane a task command runs in: the quick lane for the short file and app-file commands,
// the general lane for every other.
Lane lane_of(std::string_view name);

// The text the shell answers for a name outside the table, or one nothing serves.
std::string command_not_found(const std::string& name);

}  // namespace mk
