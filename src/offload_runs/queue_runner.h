#pragma once
// The queue runner: works a folder's waiting entries one after another on its own thread,
// starting or resuming each offload, running it to the end and recording the result.
#include <functional>
#include <string>
#include <vector>

#include "offload/io/io.h"
#include "offload/progress.h"
#include "offload_runs/live_registry.h"
#include "offload_runs/offload_queue.h"

namespace mk {

struct QueueEmitters {
  std::function<void(const std::string& id, const EngineProgress&)> progress;
  std::function<void(const OffloadDone&)> done;
  std::function<void(const QueueState&)> queue;
  // Optional: a run the runner started, by its id; a card it refused before copying, with why.
  std::function<void(const std::string& id)> started;
  std::function<void(const QueueItem&, const std::string& why)> refused;
};

// Works the queue of `folder` until nothing waits, the queue is paused, a run is cancelled
// or the program is closing (stop_offload_threads); returns at once, changing nothing, when
// another runner works the folder. The queue is released even when a run ends abnormally, so
// it never stays claimed by a runner that is gone. Runs on the caller's thread.
void run_offload_queue(const Io& io, const std::string& folder, const std::string& tool_version,
                       const QueueEmitters& emit);

// Folders of `source` that hold nothing but system entries reappear on every destination;
// nothing that exists on a destination is touched and failures are passed over.
void recreate_empty_folders(const std::string& source, const std::vector<std::string>& dests);

}  // namespace mk
