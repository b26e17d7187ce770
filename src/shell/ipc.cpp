/*
 * Every call from a page passes the access check first, and a refused one is logged and answered
 * with the reason. Names starting with "plugin:" are then answered here or handed to the shell,
 * while all others go to the dispatcher. Updater calls move on to the worker pool, and what they
 * find and download is kept between calls in a state shared under a mutex. Beside the router stand
 * the functions that build the answer object and the text around a prewritten value.
 */
#include "shell/ipc.h"

#include <cstdio>

#include <fmt/format.h>

#include "common/compact_json.h"

namespace mk {

namespace {

// The sentence, and beside it the kind of a failure that isn't of kind other.
nlohmann::ordered_json failure_object(const Failure& failure) {
  nlohmann::ordered_json out{{"error", failure.words()}};
  if (failure.kind != Kind::other) out["kind"] = kind_name(failure.kind);
  return out;
}

}  // namespace

nlohmann::ordered_json answer_object(const Result<nlohmann::ordered_json>& r) {
  if (r) return nlohmann::ordered_json{{"ok", *r}};
  return failure_object(r.error());
}

nlohmann::ordered_json answer_object(Result<nlohmann::ordered_json>&& r) {
  if (!r) return failure_object(r.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["ok"] = std::move(*r);
  return out;
}

// The frame is built once, on the first call; threads that call meanwhile wait for it, and later
// calls get the same object.
const AnswerFrame& answer_frame() {
  // Taken from answer_object's own text around a stand-in value that marks its place: a
  // control character, which JSON text never holds raw anywhere else.
  static const AnswerFrame frame = [] {
    const std::string text = compact_json(answer_object(prewritten_json("\x01")));
    // The mark itself lands in neither part: if the text is {"ok":X} with X as the mark, the head
    // is {"ok": and the tail is }.
    const auto at = text.find('\x01');
    return AnswerFrame{text.substr(0, at), text.substr(at + 1)};
  }();
  return frame;
}

void log_refused_call(const std::string& name, const std::string& window, PageOrigin origin, const std::string& why) {
  // The {:?} form quotes the name and the window and escapes control characters in them, so a line
  // break in a name shows as \n; the reason is written as it is.
  fmt::print(stderr, "mavikord: refused call {:?} from window {:?} ({} page): {}\n", name, window,
             origin == PageOrigin::local ? "own" : "foreign", why);
  std::fflush(stderr);
}

// The context, dispatcher, shell and pool are kept as references and must outlive the router; the
// updater is built from its options and owned.
IpcRouter::IpcRouter(const AppContext& ctx, Dispatcher& dispatcher, Shell& shell, WorkerPool& pool,
                     UpdaterOptions updater)
    : ctx_(ctx), dispatcher_(dispatcher), shell_(shell), pool_(pool), updater_(std::move(updater)) {}

void IpcRouter::handle(const std::string& name, nlohmann::json args, const std::string& window,
                       PageOrigin origin, Reply reply, std::shared_ptr<AnswerStream> stream) {
  // This stands before the split by name, so a facility is held to the same check as a program
  // command.
  if (auto allowed = check_access(ctx_.access, name, window, origin); !allowed) {
    log_refused_call(name, window, origin, allowed.error());
    reply(fail(allowed.error()));
    return;
  }
  if (name.starts_with("plugin:")) {
    // Facilities read their arguments by key, and value() throws on JSON that isn't an object, so
    // null or an array counts as no arguments.
    facility(name, args.is_object() ? args : nlohmann::json::object(), window, std::move(reply));
    return;
  }
  dispatcher_.dispatch({name, std::move(args), window, std::move(reply), std::move(stream)});
}

void IpcRouter::facility(const std::string& name, const nlohmann::json& args, const std::string& window, Reply reply) {
  const std::string_view n = name;
  // A missing key and a value that isn't a string both give "", so one check for empty text
  // refuses both.
  auto text = [&](const char* key) {
    return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
  };
  if (n == "plugin:app|version" || n == "plugin:app|shell_version") return reply(nlohmann::json(ctx_.config.version));
  if (n == "plugin:app|name") return reply(nlohmann::json(ctx_.config.product_name));
  if (n == "plugin:app|identifier") return reply(nlohmann::json(ctx_.config.identifier));
  if (n == "plugin:app|supports_multiple_windows") return reply(nlohmann::json(true));
  // No list of listeners is kept here; both calls are just answered with null.
  if (n == "plugin:event|listen" || n == "plugin:event|unlisten") return reply(nlohmann::json(nullptr));
  if (n == "plugin:event|emit") {
    std::string ev = text("event");
    if (ev.empty()) return reply(fail("The event has no name."));
    shell_.emit(ev, nlohmann::ordered_json(args.value("payload", nlohmann::json(nullptr))));
    return reply(nlohmann::json(nullptr));
  }
  if (n == "plugin:event|emit_to") {
    std::string ev = text("event"), target = text("target");
    if (ev.empty() || target.empty()) return reply(fail("The event has no name or no window."));
    shell_.emit_to(target, ev, nlohmann::ordered_json(args.value("payload", nlohmann::json(nullptr))));
    return reply(nlohmann::json(nullptr));
  }
  if (n == "plugin:process|restart") {
    // The answer is given before the exit is requested, because that request ends the event loop.
    reply(nlohmann::json(nullptr));
    shell_.request_exit(0, true);
    return;
  }
  if (n == "plugin:process|exit") {
    // A code that is missing or isn't an integer counts as 0: 3 exits with 3, but "3" and 2.5 exit
    // with 0.
    int code = args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
    reply(nlohmann::json(nullptr));
    shell_.request_exit(code, false);
    return;
  }
  // The prefix has 15 characters, so "plugin:updater|check" leaves "check"; the number must change
  // with the prefix.
  if (n.starts_with("plugin:updater|")) return updater_call(std::string(n.substr(15)), window, std::move(reply));
  if (n.starts_with("plugin:window|") || n.starts_with("plugin:dialog|") || n.starts_with("plugin:webview|"))
    return shell_.window_facility(name, args, window, std::move(reply));
  reply(fail(command_not_found(name)));
}

void IpcRouter::updater_call(const std::string& command, const std::string& window, Reply reply) {
  // The calling window's notice shows how far the download is.
  Shell* shell = &shell_;
  // The download outlasts this function, so the window's label is captured by value and the shell
  // as a plain pointer, which must stay valid until the job ends.
  DownloadProgress progress = [shell, window](std::uint64_t received, std::optional<std::uint64_t> total) {
    shell->emit_to(window, kUpdateProgressEvent,
                   {{"received", received}, {"total", total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr)}});
  };
  // Network work never runs on the event-loop thread.
  pool_.submit([updater_ = updater_, command, progress, reply = std::move(reply), state = update_] {
    // An offer kept from an earlier call is used again instead of asking anew. The lock is
    // released before check(), so a slow network doesn't hold up other calls that need the state.
    auto offer_or_check = [&]() -> Result<UpdateOffer> {
      {
        std::lock_guard lock(state->mutex);
        if (state->offer) return *state->offer;
      }
      MK_ASSIGN(found, updater_.check());
      if (!found) return fail("Mavikord is up to date.");
      std::lock_guard lock(state->mutex);
      state->offer = found;
      return *found;
    };
    if (command == "check") {
      auto found = updater_.check();
      if (!found) return reply(fail(found.error()));
      std::lock_guard lock(state->mutex);
      state->offer = *found;
      // A package fetched earlier belongs to the former offer, so it is dropped; after a new
      // check, "install" needs a new download first.
      state->package.reset();
      return reply(*found ? nlohmann::json(**found) : nlohmann::json(nullptr));
    }
    auto offer = offer_or_check();
    if (!offer) return reply(fail(offer.error()));
    if (command == "download") {
      auto pkg = updater_.download(*offer, progress);
      if (!pkg) return reply(fail(pkg.error()));
      std::lock_guard lock(state->mutex);
      state->package = std::move(*pkg);
      return reply(nlohmann::json(nullptr));
    }
    if (command == "install") {
      // The package is copied out so that the lock isn't held during the installation. The kept
      // one stays, so a failed install can be tried again without another download.
      std::optional<std::string> pkg;
      {
        std::lock_guard lock(state->mutex);
        pkg = state->package;
      }
      if (!pkg) return reply(fail("Download the update before installing it."));
      auto done = updater_.install(*offer, *pkg);
      return reply(done ? Result<nlohmann::json>(nullptr) : fail(done.error()));
    }
    if (command == "download_and_install") {
      // This neither uses nor fills the kept package, so an "install" after it still depends on an
      // earlier "download".
      auto done = updater_.download_and_install(*offer, progress);
      return reply(done ? Result<nlohmann::json>(nullptr) : fail(done.error()));
    }
    reply(fail(command_not_found("plugin:updater|" + command)));
  });
}

}  // namespace mk
