#pragma once
// Work a command leaves running after its answer (an offload run, a queue runner), handed in
// by the module that starts it when its commands are registered. The program's exits stop it
// before anything it uses (the shell its events go to, the file access it copies through) is
// torn down; a single --call waits for it, since the process ending would abandon it.
#include <chrono>
#include <functional>
#include <vector>

namespace mk {

struct BackgroundWork {
  // Waits until none of this work is left, at most `limit`; true when none is.
  std::function<bool(std::chrono::milliseconds limit)> wait;
  // Asks all of it to stop at its next safe point and waits as `wait` does.
  std::function<bool(std::chrono::milliseconds limit)> stop;
};

// How long an exit waits for stopped work to end: a copy stops at its next block, a drive that
// doesn't take that block is given up after two seconds, and the run's records and reports
// are then written. Past it the program ends without the work (a journal stays resumable).
inline constexpr std::chrono::seconds kStopGrace{30};

// Each entry's `wait` in turn, sharing `limit`; true when none is left. Any thread.
bool wait_for_background_work(const std::vector<BackgroundWork>& work, std::chrono::milliseconds limit);
// Asks every entry to stop at once (each `stop` on a thread of its own) and waits for all of
// them within the one `limit`; true when none is left. An entry still running past it is left
// behind, still running. Any thread.
bool stop_background_work(const std::vector<BackgroundWork>& work, std::chrono::milliseconds limit);

}  // namespace mk
