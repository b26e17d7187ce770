#pragma once
// SIGINT and SIGTERM, heard the ordinary way: the handler only notes the stop and writes to a
// pipe (whichever thread it lands on), and one thread acts on it. The bridge ends on them; a
// --call stops its command.
#include <functional>
#include <thread>

namespace mk {

// Holds SIGINT and SIGTERM (on this thread and every thread it starts) until a --call's stop
// takes them. Call first thing in main, before any thread starts.
void hold_stop_signals();

// Lets in the signals hold_stop_signals held, on the calling thread.
void let_stop_signals_in();

// Whether a stop signal arrived since the program started (set by the handler itself, before
// the thread that acts on it runs).
bool stop_arrived();

// While it lives, each SIGINT or SIGTERM runs `on_stop` on a thread of its own; one that
// arrived before it was made is acted on at once. One at a time per process.
class StopSignals {
 public:
  explicit StopSignals(std::function<void()> on_stop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::thread thread_;
};

}  // namespace mk
