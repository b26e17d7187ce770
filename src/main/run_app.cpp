#include "main/run_app.h"

#include <atomic>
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

// The sentences of a --call about its own run.
namespace call_text {
constexpr const char* kWaiting =
    "Waiting for the work this command started to end. Ctrl+C stops it; an offload can then be resumed.";
constexpr const char* kStopping = "Stopping this command; a copy stops at its next block and can be resumed.";
constexpr const char* kWaitingForOthers =
    "Waiting for the commands other calls handed to this one to end. Ctrl+C stops them; an offload can then be resumed.";
}  // namespace call_text

// The followers of the calls this program took: a stop asked of the program reaches every
// one, and one made after it starts stopped, so no copy a call hands in later goes on.
class CallWorks {
 public:
  explicit CallWorks(const WatchCallWork& watch) : watch_(watch) {}
  std::shared_ptr<CallWork> make(EventSink& events, std::function<void(const std::string&)> say) {
    if (!watch_) return nullptr;
    auto work = watch_(events, std::move(say));
    std::lock_guard lock(mutex_);
    if (stopped_) work->stop();
    std::erase_if(made_, [](const std::weak_ptr<CallWork>& w) { return w.expired(); });  // a window takes calls for days
    made_.push_back(work);
    return work;
  }
  void stop_all() {
    std::vector<std::shared_ptr<CallWork>> live;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      for (auto& w : made_)
        if (auto p = w.lock()) live.push_back(std::move(p));
    }
    for (auto& w : live) w->stop();
  }
  // The calls handed to this program whose command or work hasn't told its end yet: a --call
  // that is the program waits for each (its command's body as well as the work it left
  // running), and says it waits only while one is left, not for the program's own work still
  // closing behind its copy.
  void handed_began() {
    std::lock_guard lock(mutex_);
    ++handed_;
  }
  void handed_ended() {
    std::lock_guard lock(mutex_);
    if (--handed_ == 0) none_handed_.notify_all();
  }
  bool handed_running() const {
    std::lock_guard lock(mutex_);
    return handed_ > 0;
  }
  // Waits at most `limit` until no handed call is left; true when none is.
  bool wait_for_handed(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return none_handed_.wait_for(lock, limit, [&] { return handed_ == 0; });
  }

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
SingleInstance::OnCall answer_handed_calls(Dispatcher& dispatcher, CallWorks& works) {
  return [&dispatcher, &works](std::string command, nlohmann::json args, SingleInstance::Reply reply) {
    auto say = [reply](const std::string& line) { reply->say(line); };
    std::shared_ptr<CallWork> work = works.make(dispatcher.events(), say);
    auto helpers = make_helper_group();
    reply->watch_caller([work, helpers] {
      if (work) work->stop();
      end_helpers_of(helpers);
    });
    works.handed_began();
    CommandCall call{std::move(command), std::move(args), "main", [reply, work, &works](CommandResult r) {
                       reply->answer(answer_object(std::move(r)));
                       auto end = [reply, &works](bool failed) {
                         reply->ended(failed);
                         works.handed_ended();
                       };
                       if (!work) return end(false);
                       if (!work->wait(std::chrono::milliseconds(0))) reply->say(call_text::kWaiting);
                       work->when_ended(end);
                     }};
    call.work = work;
    call.helpers = std::move(helpers);
    dispatcher.dispatch(std::move(call));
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

// Whatever is left of this process (a thread the kernel keeps waiting on a drive that hangs
// can't be ended, and the process lasts as long as it does) holds nothing a later start waits
// on: the data folder's lock and the one-program socket go first.
[[noreturn]] void end_now(bool restart, const std::vector<std::string>& argv, int code) {
  SingleInstance::let_go_now();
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

// A --call holds SIGINT and SIGTERM from its first step until its stop hears them: a stop in
// its first moments said nothing and ended the call by the signal.
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void hear_stops();

}  // namespace

void hold_stop_signals() {
  const sigset_t set = stop_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Threads the libraries started before this one's first step don't hold them: a stop that
  // lands there is noted, not the end of the process.
  hear_stops();
}

namespace {

void let_stop_signals_in() {
  const sigset_t set = stop_signals();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// SIGTERM and SIGINT end the bridge the ordinary way, so the exit hook runs: the handler
// only writes to a pipe (whichever thread it lands on), and one thread acts on it.
int g_stop_pipe[2] = {-1, -1};
// Set by the handler itself: a stop is known the moment it arrives, before the thread that acts
// on it runs (a --call stopped as it starts must not begin its command meanwhile).
volatile std::sig_atomic_t g_stop_arrived = 0;

void note_stop(int) {
  int saved = errno;
  g_stop_arrived = 1;
  if (g_stop_pipe[1] >= 0) (void)!::write(g_stop_pipe[1], "s", 1);
  errno = saved;
}

void hear_stops() {
  struct sigaction sa{};
  sa.sa_handler = note_stop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

class StopSignals {
 public:
  explicit StopSignals(std::function<void()> on_stop) {
    if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) return;
    hear_stops();
    // One heard before the pipe was there (a --call's first moments) is acted on now.
    if (g_stop_arrived) (void)!::write(g_stop_pipe[1], "s", 1);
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
    return asked_ || g_stop_arrived != 0;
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

int run_call(const std::string& command, const std::string& json_args) {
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
  register_all_commands(table, services);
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
