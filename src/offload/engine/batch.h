#pragma once
// The steps of one batch: copy every file to its destinations, read every copy back on a
// thread of its own, then compare, name the good copies and journal the batch.
#include <thread>
#include <vector>

#include "base/result.h"
#include "offload/engine/run_state.h"

namespace mk {

// "<root> isn't there any more: the drive it was on has gone (unplugged or unmounted).": why a
// destination whose drive went stops.
std::string gone_reason(const std::string& root);

// Copies the batch's files; never fails as a whole (every problem is in the results, the
// records or the retries). Runs on the run's thread.
BatchResult copy_batch(RunState& run, std::vector<WorkItem> batch);

// What a batch must read back, by destination (and kCardKey for the card's second read).
ReadBackWork group_read_back(const RunState& run, const std::vector<PendingFile>& pending);

// A batch's read-back in flight on its own thread.
struct ReadBackThread {
  std::thread thread;
  std::shared_ptr<struct ReadBackOutput> output;
};

// Starts the read-back of `work` on a new thread (one worker per key inside it).
ReadBackThread start_read_back(RunState& run, ReadBackWork work);

// Waits for the read-back (reporting progress), then compares, renames and journals the
// batch. Answers the items to queue again, or the text that ends the run.
Result<std::vector<WorkItem>> wait_read_back(RunState& run, ReadBackThread rb, BatchResult batch);

// Works the run's queue batch by batch until it is done, every destination stopped, the card
// gone or a cancel seen. Fails with the text that ends the run.
Status copy_batch_loop(RunState& run);

// The overlap rule for one batch (batchesStarted batches started before it).
bool should_overlap(const RunState& run, std::uint64_t batchesStarted);

}  // namespace mk
