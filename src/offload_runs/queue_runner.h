#pragma once
// The queue runner: works a folder's waiting entries one after another on its own thread,
// starting or resuming each offload, running it to the end and recording the result.
#include <functional>
#include <memory>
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
  // Optional: the runner's first step is made (`ours`: it works the folder; else another runner
  // does), before anything of it is told to the watches below.
  std::function<void(bool ours)> claimed;
};

// What the runners of this process tell of one folder's cards, whichever runner (whichever
// call, or the page) works them: a card's run started with its offload id, ended, or was
// refused before copying; and the runner letting go of the folder, with the queue as it
// left it (cards still waiting there wait for a later start: the queue is paused, or the
// program is closing). Each is called on the runner's thread, after the queue was changed.
struct QueueCardWatch {
  std::function<void(const std::string& key, const std::string& id)> started;
  std::function<void(const std::string& key, const OffloadDone& done)> ended;
  std::function<void(const QueueItem& item, const std::string& why)> refused;
  std::function<void(const QueueState& queue)> let_go;
};
// Hears every runner of `folder` in this process from now until the answer is let go (a
// callback under way then may still end). Safe for concurrent use.
std::shared_ptr<void> watch_queue_cards(const std::string& folder, QueueCardWatch watch);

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
