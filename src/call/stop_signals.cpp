#include "call/stop_signals.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace mk {

namespace {

// A --call holds SIGINT and SIGTERM from its first step until its stop hears them: a stop in
// its first moments said nothing and ended the call by the signal.
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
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

}  // namespace

void hold_stop_signals() {
  const sigset_t set = stop_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Threads the libraries started before this one's first step don't hold them: a stop that
  // lands there is noted, not the end of the process.
  hear_stops();
}

void let_stop_signals_in() {
  const sigset_t set = stop_signals();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool stop_arrived() { return g_stop_arrived != 0; }

StopSignals::StopSignals(std::function<void()> on_stop) {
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

StopSignals::~StopSignals() {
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

}  // namespace mk
