/*
 * Takes a named call to its registered body and hands the result to `respond`. The row decides
 * where: sync bodies run on the calling thread, task bodies in a pool lane. Either way the body
 * goes through run_body, which turns exceptions into failures, so a throwing body still gets its
 * call answered.
 */
#include "app/dispatcher.h"

#include <exception>
#include <memory>
#include <string_view>

#include "platform/process.h"

namespace mk {

namespace {

// The page's short questions about files and its own app files. They answer from a lane of
// their own, so settings still load and save while scans, network retries and openers fill
// the general lane.
constexpr std::string_view kQuickCommands[] = {
    "default_work_dir", "file_exists",     "folder_signature", "load_app_file",
    "read_logo",        "read_text_file",  "save_app_file",    "write_text_file",
};

CommandResult run_body(const CommandBody& body, const std::string& name, const nlohmann::json& args, CallContext& ctx) {
  static const nlohmann::json empty = nlohmann::json::object();
  Args a(name, args.is_null() ? empty : args);
  try {
    return body(a, ctx);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  } catch (...) {
    return fail("The command ended abnormally.");
  }
}

}  // namespace

Lane lane_of(std::string_view name) {
  for (auto quick : kQuickCommands)
    if (quick == name) return Lane::quick;
  return Lane::general;
}

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

bool Dispatcher::invoke_handler(CommandCall call) {
  const CommandRow* row = find_command_row(call.name);
  const CommandBody* body = row ? table_.body(call.name) : nullptr;
  // Returns before `respond` is touched, so the caller may still answer.
  if (!body) return false;
  if (row->runs == Runs::sync) {
    HelperGroupScope helpers(call.helpers);
    CallContext ctx{call.work ? call.work->events() : events_, call.window, call.stream.get(), call.work};
    call.respond(run_body(*body, call.name, call.args, ctx));
    return true;
  }
  // The task may run after this function returns, so it shares ownership of the call, and its
  // context points into that copy. `body` points into the table, which must outlive the task.
  auto shared = std::make_shared<CommandCall>(std::move(call));
  pool_.submit(lane_of(shared->name), [this, shared, body] {
    HelperGroupScope helpers(shared->helpers);
    CallContext ctx{shared->work ? shared->work->events() : events_, shared->window, shared->stream.get(), shared->work};
    shared->respond(run_body(*body, shared->name, shared->args, ctx));
  });
  return true;
}

void Dispatcher::dispatch(CommandCall call) {
  // Copied first, because the move below takes both out of `call` even when the handler refuses
  // the name.
  auto respond = call.respond;
  std::string name = call.name;
  if (!invoke_handler(std::move(call))) respond(fail(command_not_found(name)));
}

}  // namespace mk
