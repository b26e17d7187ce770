#include "call/program_exit.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/background_work.h"
#include "app/services.h"
#include "app/startup_work.h"
#include "app/worker_pool.h"
#include "platform/process.h"
#include "shell/restart.h"
#include "shell/single_instance.h"

namespace mk {

void end_helpers() { end_started_children(); }

void start_again(const std::vector<std::string>& argv) {
  restart_program(installed_program_path(), {argv.empty() ? std::string("mavikord") : argv[0]});
}

// Whatever is left of this process (a thread the kernel keeps waiting on a drive that hangs
// can't be ended, and the process lasts as long as it does) holds nothing a later start waits
// on: the data folder's lock and the one-program socket go first.
void end_now(bool restart, const std::vector<std::string>& argv, int code) {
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

void say_work_left_behind() {
  std::fprintf(stderr, "mavikord: an offload was still running after %llds; closing without it (it can be resumed)\n",
               static_cast<long long>(kStopGrace.count()));
}

// The work the commands left running (an offload's copy) stops at its next safe point and
// ends before the shell its events go to is destroyed: otherwise a copy still running when
// the window closed used a shell that was gone, and the program crashed on its way out. Work
// that doesn't end within kStopGrace (a drive that hangs) is left to the process's end; its
// journal keeps what was copied.
void finish_background_work(const Services& services, bool restart, const std::vector<std::string>& argv, int code) {
  if (stop_background_work(services.background, kStopGrace)) return;
  say_work_left_behind();
  end_now(restart, argv, code);
}

}  // namespace mk
