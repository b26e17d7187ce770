#pragma once
// The one way a page's call gets anywhere: checked against the page permissions first, then
// handed to the dispatcher (program commands) or to the shell's facilities ("plugin:…").
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/config.h"
#include "app/dispatcher.h"
#include "app/permissions.h"
#include "shell/shell.h"
#include "shell/updater.h"

namespace mk {

// The answer object both transports send: {"ok": value} or {"error": sentence}, with "kind"
// after the sentence when the failure has one.
// The value keeps its key order.
nlohmann::ordered_json answer_object(const Result<nlohmann::ordered_json>& r);
nlohmann::ordered_json answer_object(Result<nlohmann::ordered_json>&& r);  // moves the value in

// The text answer_object's answer to a value has before the value and after it, so a long value
// already written as text (a million hash records make hundreds of megabytes) can be sent from
// where it lies, between the two, instead of being copied into the answer first.
struct AnswerFrame {
  std::string head, tail;
};
const AnswerFrame& answer_frame();

class IpcRouter {
 public:
  IpcRouter(const AppContext& ctx, Dispatcher& dispatcher, Shell& shell, WorkerPool& pool, UpdaterOptions updater);

  // One call from the page in window `window` of origin `origin`. A call the permissions
  // don't grant is logged and answered "Command <name> not allowed by ACL", never run.
  // Program commands may come from any thread; facility calls from the event-loop thread.
  // `stream`, where given, is where a program command may send a long answer as it writes it.
  // `args` is taken, not copied: a call's arguments may run to 64 MiB.
  void handle(const std::string& name, nlohmann::json args, const std::string& window, PageOrigin origin,
              Reply reply, std::shared_ptr<AnswerStream> stream = {});

  const AppContext& context() const { return ctx_; }

 private:
  void facility(const std::string& name, const nlohmann::json& args, const std::string& window, Reply reply);
  void updater_call(const std::string& command, const std::string& window, Reply reply);

  const AppContext& ctx_;
  Dispatcher& dispatcher_;
  Shell& shell_;
  WorkerPool& pool_;
  Updater updater_;
  struct UpdateState {
    std::mutex mutex;
    std::optional<UpdateOffer> offer;
    std::optional<std::string> package;  // downloaded, not yet installed
  };
  std::shared_ptr<UpdateState> update_ = std::make_shared<UpdateState>();
};

// Writes one line about a refused call to the standard error stream.
void log_refused_call(const std::string& name, const std::string& window, PageOrigin origin, const std::string& why);

}  // namespace mk
