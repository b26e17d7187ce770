#include "main/run_app.h"

#include <cstdio>
#include <memory>
#include <optional>

#include <pthread.h>

#include "app/config.h"
#include "app/develop_helper.h"
#include "app/dispatcher.h"
#include "app/startup.h"
#include "app/startup_work.h"
#include "call/call_host.h"
#include "call/program_exit.h"
#include "call/stop_signals.h"
#include "platform/folders.h"
#include "platform/sys_error.h"
#include "shell/asset_read.h"
#include "shell/asset_scope.h"
#include "shell/bridge/bridge_server.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/ipc.h"
#include "shell/restart.h"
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
  services.chosen_folders.connect([&scope](const std::filesystem::path& folder, const std::filesystem::path& place) {
    scope.allow_folder(folder, place);
  });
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

std::string current_folder() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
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
  CallWorks works(services.watch_call_work);
  IpcRouter router(ctx, dispatcher, **shell, *pool, updater_options(ctx));
  (*shell)->set_router(&router);

  GtkShell* gtk = shell->get();
  // The tracks are taken on the listener's thread, before the later start is answered; only
  // the window's raising waits for the event loop.
  instance->serve(
      [gtk, &opened](std::vector<std::string> later, std::string) {
        on_opened_files(later, opened, *gtk, [gtk] { gtk->post([gtk] { gtk->raise_main(); }); });
      },
      {}, answer_handed_calls(dispatcher, works));
  if (auto shown = gtk->open_main(); !shown) stop_start("error while building Mavikord: " + shown.error());

  gtk->stop_on_signals();
  int code = gtk->run();
  instance->stop_answering();
  stop_develop_helper_on_exit();
  bool restart = gtk->restart_requested();
  finish_startup_work(startup, restart, argv, code);
  finish_command_bodies(*pool, services, restart, argv, code);
  finish_background_work(services, restart, argv, code);
  // A picture's open still waiting on a drive that hangs uses the asset scope, which can't go
  // under it: the process ends at once instead, as the bridge's does.
  if (!asset_reads_end_within(std::chrono::seconds(1))) end_now(restart, argv, code);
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
  CallWorks works(services.watch_call_work);
  IpcRouter router(ctx, dispatcher, shell, *pool, updater_options(ctx));
  {
    StopSignals signals([&shell] { shell.request_exit(0, false); });
    // A later start's tracks reach the page as the window's do; the browser has no window to
    // bring forward.
    instance->serve(
        [&shell, &opened](std::vector<std::string> later, std::string) { on_opened_files(later, opened, shell, [] {}); },
        shell.address(), answer_handed_calls(dispatcher, works));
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
  // A page's request still being answered past the grace (a picture read from a drive that
  // hangs) uses the shell, which can't go under it: the process ends at once instead.
  if (shell.connections_left()) end_now(shell.restart_requested(), argv, shell.exit_code());
  pool.reset();
  end_helpers();
  instance.reset();  // the stopped copies have ended: another program may open these files
  if (shell.restart_requested()) start_again(argv);
  return shell.exit_code();
}

}  // namespace mk
