#pragma once
// The plain threads behind the offload commands: one per started or resumed offload, and
// the queue runners. They report to the page only through events.
#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/events.h"
#include "base/result.h"
#include "offload/io/io.h"
#include "offload_runs/call_offloads.h"
#include "offload_runs/offload_start.h"

namespace mk {

// {"id", "progress"} of "offload-progress".
nlohmann::ordered_json progress_payload(const std::string& id, const EngineProgress& p);
void emit_offload_progress(EventSink& events, const std::string& id, const EngineProgress& p);
void emit_offload_done(EventSink& events, const OffloadDone& done);

// Starts a detached thread that runs the offload to its end with run_and_finish_offload,
// sending "offload-progress" while it runs and exactly one "offload-done" at its end. `io`
// and `events` must outlive the thread. Fails with "failed to spawn thread" when the system
// refuses one; the offload is then taken out of the live registry. With `call` (a --call's
// follower, whose events `events` then are), the run holds it and tells it its id and end.
Status spawn_offload_thread(const Io& io, EventSink& events, const std::string& folder, StartedOffload started,
                            std::shared_ptr<CallOffloads> call = nullptr);

// Starts a detached thread running `body`, counted like the offload threads. Fails with
// "failed to spawn thread" when the system refuses one, and with runs_text::kClosing while
// stop_offload_threads waits.
Status spawn_counted_thread(std::function<void()> body);

// Waits until no thread started here is still working, at most `limit`; true when none is.
// For tests and for an orderly shut-down.
bool wait_for_offload_threads(std::chrono::milliseconds limit);

// Asks every thread started here to stop and waits for them, at most `limit`; true when none
// is left. Each running offload stops between blocks as one the user stopped does (its
// journal kept, so Resume copies only what's missing); a queue runner takes no further
// entry. While it waits no new thread starts. For the program's exits, which would otherwise
// tear down what the runs still use. Safe for concurrent use by multiple threads.
bool stop_offload_threads(std::chrono::milliseconds limit);
// True while stop_offload_threads waits.
bool offload_threads_stopping();

}  // namespace mk
