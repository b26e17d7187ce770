#include "main/run_app.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/background_work.h"
#include "app/config.h"
#include "app/develop_helper.h"
#include "app/dispatcher.h"
#include "app/startup.h"
#include "app/startup_work.h"
#include "common/compact_json.h"
#include "common/text.h"
#include "common/strict_json.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/sys_error.h"
#include "shell/asset_scope.h"
#include "shell/bridge/bridge_server.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/ipc.h"
#include "shell/restart.h"
#include "shell/instance_texts.h"
#include "shell/single_instance.h"

namespace mk {

namespace {

constexpr int kStartFailed = 101;

[[noreturn]] void stop_start(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::_Exit(kStartFailed);
}

// The configuration is one large value; it is built on a thread with a stack of its own.
AppContext build_context_on_thread() {
  struct Job {
    std::optional<Result<AppContext>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        pthread_setname_np(pthread_self(), "gen-context");
        auto* j = static_cast<Job*>(p);
        try {
          j->result = generate_context(embedded_assets());
        } catch (const std::exception& e) {
          j->result = fail(e.what());
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop_start("unable to create thread with 8MiB stack: " + os_error_text(rc));
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result)
    stop_start("building the configuration failed: " + (job.result ? job.result->error() : std::string("it ended abnormally")));
  return std::move(**job.result);
}

UpdaterOptions updater_options(const AppContext& ctx) {
  UpdaterOptions o;
  o.manifest_url = ctx.config.updater.endpoints.empty() ? std::string() : ctx.config.updater.endpoints[0];
  o.pubkey = ctx.config.updater.pubkey;
  o.current_version = ctx.config.version;
  o.install_path = installed_program_path();
  return o;
}

std::string current_folder();

// The folders the user names to the commands (job folders, cards, drives) become viewable in
// the page, the same way for the window and the bridge.
void show_chosen_folders(Services& services, AssetScope& scope) {
  services.chosen_folders.connect([&scope](const std::filesystem::path& folder) { scope.allow_folder(folder); });
}

// What a start found on its data folder.
enum class RunningProgram {
  none,         // this process is now the running program
  handed_over,  // the running one took this start's arguments; this process ends with status 0
  refused,      // the running one turned them down and said why; this process ends with status 1
};

// One running program per data folder, window or bridge: a later start hands its arguments
// to the running one and ends; the running one goes on.
RunningProgram hand_to_running_program(std::unique_ptr<SingleInstance>& running, const std::vector<std::string>& argv,
                                       bool serving) {
  auto data = app_data_dir();
  if (!data) stop_start("error while building Mavikord: the data folder can't be found (HOME is not set).");
  auto acquired = SingleInstance::acquire(*data, argv, current_folder());
  if (!acquired) stop_start("error while building Mavikord: " + acquired.error());
  if (acquired->running) {
    running = std::move(acquired->running);
    return RunningProgram::none;
  }
  if (acquired->refused) {
    std::fprintf(stderr, "%s\n", acquired->refused->c_str());
    return RunningProgram::refused;
  }
  // The user (or a script) looks here for where the program is; a second bridge's address
  // would have led them to a program the first one's page never hears of.
  if (acquired->serving) std::printf("Mavikord is serving at %s\n", acquired->serving->c_str());
  else if (serving) std::printf("Mavikord is already open in its window; the files went there.\n");
  std::fflush(stdout);
  return RunningProgram::handed_over;
}

int exit_status(RunningProgram found) { return found == RunningProgram::refused ? 1 : 0; }

// A --call's command handed over by a later process is answered through the running
// program's own dispatcher, so its work (and the page, where there is one) stays with the one
// program that writes this data folder.
SingleInstance::OnCall answer_handed_calls(Dispatcher& dispatcher) {
  return [&dispatcher](std::string command, nlohmann::json args, SingleInstance::Reply reply) {
    dispatcher.dispatch({std::move(command), std::move(args), "main", [reply = std::move(reply)](Result<Answer> r) {
                           reply(compact_json(answer_object(std::move(r))));
                         }});
  };
}

std::string current_folder() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

// Starts the program again in place of this process, as the update flow asks: the file it
// was installed as, which after an update holds the new version.
void start_again(const std::vector<std::string>& argv) {
  restart_program(installed_program_path(), {argv.empty() ? std::string("mavikord") : argv[0]});
}

// The helpers the commands started (ffmpeg, ffprobe, exiftool, the develop helper) end with
// the program, rather than running on as orphans (an ffmpeg on a hung drive ran on for good).
void end_helpers() { end_started_children(); }

[[noreturn]] void end_now(bool restart, const std::vector<std::string>& argv, int code) {
  end_helpers();
  if (restart) start_again(argv);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// At exit, command bodies get kExitGrace to finish. Bodies stuck past it (a server that
// never answers, a child that hangs) still use the shell, the table and the pool, so nothing
// is torn down under them: the process ends at once instead, or restarts when asked to. The
// copies still running are stopped between blocks first, so each ends resumable rather than
// cut off mid-file.
void finish_command_bodies(WorkerPool& pool, const Services& services, bool restart,
                           const std::vector<std::string>& argv, int code) {
  std::size_t stuck = pool.shutdown(kExitGrace);
  if (stuck == 0) return;
  std::fprintf(stderr, "mavikord: %zu command%s still running after %llds; closing without %s\n", stuck,
               stuck == 1 ? " was" : "s were", static_cast<long long>(kExitGrace.count()),
               stuck == 1 ? "it" : "them");
  stop_background_work(services.background, kStopGrace);
  end_now(restart, argv, code);
}

// The work the modules started with the program (the history's first read) is asked to stop
// first: it stops between two rows, and is given kExitGrace only in case its drive hangs.
void finish_startup_work(RunningStartupWork& startup, bool restart, const std::vector<std::string>& argv, int code) {
  if (startup.stop(kExitGrace)) return;
  std::fprintf(stderr, "mavikord: the work started with the program was still running after %llds; closing without it\n",
               static_cast<long long>(kExitGrace.count()));
  end_now(restart, argv, code);
}

// Then the work the commands left running (an offload's copy) stops at its next safe point
// and ends before the shell its events go to is destroyed: otherwise a copy still running
// when the window closed used a shell that was gone, and the program crashed on its way out.
// Work that doesn't end within kStopGrace (a drive that hangs) is left to the process's end;
// its journal keeps what was copied.
void say_work_left_behind() {
  std::fprintf(stderr, "mavikord: an offload was still running after %llds; closing without it (it can be resumed)\n",
               static_cast<long long>(kStopGrace.count()));
}

void finish_background_work(const Services& services, bool restart, const std::vector<std::string>& argv, int code) {
  if (stop_background_work(services.background, kStopGrace)) return;
  say_work_left_behind();
  end_now(restart, argv, code);
}

// SIGTERM and SIGINT end the bridge the ordinary way, so the exit hook runs: the handler
// only writes to a pipe (whichever thread it lands on), and one thread acts on it.
int g_stop_pipe[2] = {-1, -1};

class StopSignals {
 public:
  explicit StopSignals(std::function<void()> on_stop) {
    if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) return;
    struct sigaction sa{};
    sa.sa_handler = [](int) {
      int saved = errno;
      (void)!::write(g_stop_pipe[1], "s", 1);
      errno = saved;
    };
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    thread_ = std::thread([on_stop = std::move(on_stop)] {
      char c;
      while (::read(g_stop_pipe[0], &c, 1) == 1) {
        if (c == 'q') return;  // this object is going
        on_stop();
      }
    });
  }
  ~StopSignals() {
    if (!thread_.joinable()) return;
    struct sigaction sa{};
    sa.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    (void)!::write(g_stop_pipe[1], "q", 1);
    thread_.join();
    ::close(g_stop_pipe[0]);
    ::close(g_stop_pipe[1]);
  }

 private:
  std::thread thread_;
};

// The events of a single --call: no page hears them, but the end of every offload the call
// started is said on standard error, and one that didn't end done makes the call fail. So is
// every card its queue run refused before copying (no room, a changed card): the script that
// started the queue learns it copied nothing of that card.
class StartedWorkEvents final : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    if (name == event::offload_queue && payload.is_object()) return note_refusals(payload);
    if (name != event::offload_done || !payload.is_object()) return;
    const std::string id = text(payload, "id");
    auto row = payload.find("row");
    if (row == payload.end() || !row->is_object()) return;
    const std::string state = text(*row, "status"), error = text(*row, "error");
    std::lock_guard lock(mutex_);
    if (state != "done") failed_ = true;
    std::fprintf(stderr, "Offload %s ended %s.%s%s\n", id.c_str(), state.c_str(), error.empty() ? "" : " ", error.c_str());
    if (auto reasons = row->find("notSafeBecause"); reasons != row->end() && reasons->is_array())
      for (const auto& r : *reasons)
        if (r.is_string()) std::fprintf(stderr, "  %s\n", r.get<std::string>().c_str());
    std::fflush(stderr);
  }
  bool failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }

 private:
  static std::string text(const nlohmann::ordered_json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  }

  // An entry this call saw waiting or running that has failed with no offload of its own was
  // refused at its start. Entries that had failed before this call are not its news.
  void note_refusals(const nlohmann::ordered_json& queue) {
    auto entries = queue.find("entries");
    if (entries == queue.end() || !entries->is_array()) return;
    std::lock_guard lock(mutex_);
    for (const auto& e : *entries) {
      if (!e.is_object()) continue;
      auto item = e.find("item");
      if (item == e.end() || !item->is_object()) continue;
      const std::string key = text(*item, "key"), state = text(e, "state"), error = text(e, "error");
      if (state == "waiting" || state == "running") queued_.insert(key);
      if (state != "failed" || error.empty() || !text(e, "offloadId").empty() || !queued_.count(key)) continue;
      if (!told_.insert(key).second) continue;
      failed_ = true;
      std::fprintf(stderr, "%s wasn't copied. %s\n", text(*item, "label").c_str(), error.c_str());
      std::fflush(stderr);
    }
  }

  mutable std::mutex mutex_;
  bool failed_ = false;
  std::set<std::string> queued_, told_;
};

// A command may leave work running after its answer (an offload's copy). Ending the process
// then would abandon that work half done (and tear down what it still uses), so the call
// waits for it; Ctrl+C or SIGTERM stops it at its next safe point, an offload between blocks
// with its journal kept. Answers the call's exit status: 1 when an offload didn't end done.
int wait_for_started_work(const Services& services, const StartedWorkEvents& watched) {
  using Clock = std::chrono::steady_clock;
  if (!wait_for_background_work(services.background, std::chrono::milliseconds(0))) {
    std::fprintf(stderr, "Waiting for the work this command started to end. Ctrl+C stops it; an offload can then be resumed.\n");
    std::fflush(stderr);
    std::mutex m;
    std::optional<Clock::time_point> stop_asked;
    StopSignals signals([&] {
      {
        std::lock_guard lock(m);
        if (!stop_asked) stop_asked = Clock::now();
      }
      stop_background_work(services.background, kStopGrace);
    });
    // Once stopped, the work gets the grace the window and the bridge give it: a copy on a
    // drive that hangs would otherwise keep the call from ever ending.
    while (!wait_for_background_work(services.background, std::chrono::milliseconds(200))) {
      std::lock_guard lock(m);
      if (stop_asked && Clock::now() - *stop_asked >= kStopGrace) {
        say_work_left_behind();
        end_now(false, {}, 1);
      }
    }
  }
  return watched.failed() ? 1 : 0;
}

}  // namespace

int run_app(const std::vector<std::string>& argv) {
  // 1. The tracks this start was given, before anything of the shell exists.
  OpenedFiles opened;
  opened.with([&](auto& list) { list = opened_track_args(argv); });

  // 2. One running program: a later start hands its arguments over and ends here.
  std::unique_ptr<SingleInstance> instance;
  if (auto found = hand_to_running_program(instance, argv, false); found != RunningProgram::none)
    return exit_status(found);

  AppContext ctx = build_context_on_thread();
  AssetScope scope(ctx.config.asset_allow, ctx.config.asset_deny);
  auto shell = GtkShell::create(ctx, scope);
  if (!shell) stop_start("error while building Mavikord: " + shell.error());

  Services services(**shell, opened);
  services.shell = shell->get();
  show_chosen_folders(services, scope);
  (*shell)->set_chosen_folders(&services.chosen_folders);
  CommandTable table;
  register_all_commands(table, services);
  RunningStartupWork startup(services.startup);
  auto pool = std::make_unique<WorkerPool>();
  Dispatcher dispatcher(table, *pool, **shell);
  IpcRouter router(ctx, dispatcher, **shell, *pool, updater_options(ctx));
  (*shell)->set_router(&router);

  GtkShell* gtk = shell->get();
  // The tracks are taken on the listener's thread, before the later start is answered; only
  // the window's raising waits for the event loop.
  instance->serve(
      [gtk, &opened](std::vector<std::string> later, std::string) {
        on_opened_files(later, opened, *gtk, [gtk] { gtk->post([gtk] { gtk->raise_main(); }); });
      },
      {}, answer_handed_calls(dispatcher));
  if (auto shown = gtk->open_main(); !shown) stop_start("error while building Mavikord: " + shown.error());

  gtk->stop_on_signals();
  int code = gtk->run();
  instance->stop_answering();
  stop_develop_helper_on_exit();
  bool restart = gtk->restart_requested();
  finish_startup_work(startup, restart, argv, code);
  finish_command_bodies(*pool, services, restart, argv, code);
  finish_background_work(services, restart, argv, code);
  pool.reset();       // commands still running finish before their shell goes
  shell->reset();
  end_helpers();
  // Only now may another program open this data folder: the copies stopped above were still
  // writing its journal, index and reports. (A restart replaces this process, which lets go
  // of the lock however it ends.)
  instance.reset();
  if (restart) start_again(argv);
  return code;
}

int run_serve(const std::vector<std::string>& argv, int port) {
  std::unique_ptr<SingleInstance> instance;
  if (auto found = hand_to_running_program(instance, argv, true); found != RunningProgram::none)
    return exit_status(found);

  AppContext ctx = build_context_on_thread();
  AssetScope scope(ctx.config.asset_allow, ctx.config.asset_deny);
  BridgeShell shell(ctx, scope);
  auto bound = shell.bind(port);
  if (!bound) stop_start("error while building Mavikord: " + bound.error());

  // The tracks this start was given wait for the page's take_opened_files, as in the window.
  OpenedFiles opened;
  opened.with([&](auto& list) { list = opened_track_args(argv); });
  Services services(shell, opened);
  services.shell = &shell;
  show_chosen_folders(services, scope);
  CommandTable table;
  register_all_commands(table, services);
  RunningStartupWork startup(services.startup);
  auto pool = std::make_unique<WorkerPool>();
  Dispatcher dispatcher(table, *pool, shell);
  IpcRouter router(ctx, dispatcher, shell, *pool, updater_options(ctx));
  {
    StopSignals signals([&shell] { shell.request_exit(0, false); });
    // A later start's tracks reach the page as the window's do; the browser has no window to
    // bring forward.
    instance->serve(
        [&shell, &opened](std::vector<std::string> later, std::string) { on_opened_files(later, opened, shell, [] {}); },
        shell.address(), answer_handed_calls(dispatcher));
    // The ready line goes out only once the server would hear a stop: a script that stops the
    // bridge the moment it reads the line must find it ending.
    shell.run(router, [&shell] {
      std::printf("Mavikord is serving at %s\n", shell.address().c_str());
      std::fflush(stdout);
    });
    instance->stop_answering();  // no later start reaches a bridge that has stopped
  }
  stop_develop_helper_on_exit();
  finish_startup_work(startup, shell.restart_requested(), argv, shell.exit_code());
  finish_command_bodies(*pool, services, shell.restart_requested(), argv, shell.exit_code());
  finish_background_work(services, shell.restart_requested(), argv, shell.exit_code());
  pool.reset();
  end_helpers();
  instance.reset();  // the stopped copies have ended: another program may open these files
  if (shell.restart_requested()) start_again(argv);
  return shell.exit_code();
}

int run_call(const std::string& command, const std::string& json_args) {
  // Arguments nested deeper than the strict reader takes are refused as the bridge refuses
  // them: each command copies its arguments, and such a tree can't be copied without running
  // out of stack.
  nlohmann::json args;
  if (!strict::nesting_refusal(json_args)) args = nlohmann::json::parse(json_args, nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    std::fprintf(stderr, "The arguments are not a JSON object.\n");
    return 2;
  }
  // Beside a running program, the command is that program's to answer: a second program
  // would write the same journal, history and queue beside it.
  auto data = app_data_dir();
  if (!data) {
    std::fprintf(stderr, "The data folder can't be found (HOME is not set).\n");
    return 1;
  }
  auto acquired = SingleInstance::acquire_for_call(*data, command, args);
  if (!acquired) {
    std::fprintf(stderr, "%s\n", acquired.error().c_str());
    return 1;
  }
  if (!acquired->running) {
    if (acquired->refused) {
      std::fprintf(stderr, "%s\n", acquired->refused->c_str());
      return 1;
    }
    if (acquired->called && *acquired->called) {
      std::cout << acquired->called->value().dump(2) << std::endl;
      return 0;
    }
    std::cerr << (acquired->called ? acquired->called->error() : std::string(instance_text::kClosedBeforeAnswer)) << "\n";
    return 1;
  }
  std::unique_ptr<SingleInstance> instance = std::move(acquired->running);

  NullEventSink events;
  OpenedFiles opened;
  Services services(events, opened);
  CommandTable table;
  register_all_commands(table, services);
  WorkerPool pool;
  StartedWorkEvents watched;
  Dispatcher dispatcher(table, pool, watched);
  instance->refuse_starts(fmt::format(fmt::runtime(instance_text::kBusyWithCall), lossy_utf8(command)),
                          answer_handed_calls(dispatcher));
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  int status = 0;
  dispatcher.dispatch({command, args, "main", [&](Result<Answer> r) {
                         std::lock_guard lock(m);
                         if (r) std::cout << expand_prewritten(std::move(*r)).dump(2) << std::endl;
                         else {
                           std::cerr << r.error() << "\n";
                           status = 1;
                         }
                         done = true;
                         cv.notify_one();
                       }});
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
  lock.unlock();
  const int ended = wait_for_started_work(services, watched);
  // Commands handed over meanwhile are answered before the lock goes with this process.
  instance->stop_answering();
  if (pool.shutdown(kExitGrace) != 0) end_now(false, {}, status != 0 ? status : ended);
  stop_develop_helper_on_exit();
  end_helpers();
  return status != 0 ? status : ended;
}

}  // namespace mk
