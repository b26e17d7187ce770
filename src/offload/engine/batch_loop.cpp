/*
 * Works through the run's queue in batches: each is copied, read back on another thread, then
 * compared, and items to try again join the queue's end, where the same loop reaches them. When
 * the overlap rule allows, the next batch is copied while the previous one is still being read
 * back.
 */
#include <cmath>
#include <limits>
#include <optional>

#include "offload/engine/batch.h"

namespace mk {
namespace {

constexpr std::uint64_t k64MiB = 67108864;

struct InFlight {
  BatchResult batch;
  ReadBackThread rb;
};

std::vector<WorkItem> take_batch(RunState& run) {
  std::vector<WorkItem> batch;
  std::uint64_t bytes = 0;
  const std::uint64_t maxFiles = std::max<std::uint64_t>(1, run.tuning.maxBatchFiles);
  while (run.cursor < run.queue.size() && batch.size() < maxFiles) {
    const std::uint64_t size = run.files[run.queue[run.cursor].file].size;
    // The first file is taken whatever its size, so one over the byte limit still gets a batch:
    // with a limit of 100, sizes 60, 50 and 150 make three batches.
    if (!batch.empty() && bytes + size > run.tuning.maxBatchBytes) break;
    bytes += size;
    batch.push_back(std::move(run.queue[run.cursor]));
    run.queue[run.cursor] = WorkItem{};
    ++run.cursor;
  }
  return batch;
}

void append(std::vector<WorkItem>& queue, std::vector<WorkItem> more) {
  for (auto& w : more) queue.push_back(std::move(w));
}

}  // namespace

bool should_overlap(const RunState& run, std::uint64_t batchesStarted) {
  if (run.tuning.overlapMode == 1) return true;
  if (run.tuning.overlapMode != 0) return false;
  if (batchesStarted == 0 || run.plan.fullVerify) return false;
  auto card = mb_per_second(run.counters.cardBytes.load(), run.counters.cardNanos.load());
  if (!card) return false;
  std::optional<double> slowest;
  for (const auto& w : run.counters.write) {
    auto s = mb_per_second(w.bytes.load(), w.nanos.load());
    if (s && (!slowest || *s < *slowest)) slowest = s;
  }
  // The slowest measured destination decides: with the card at 200 MB/s it must write at 300 or
  // more. With none measured yet, nothing overlaps.
  return slowest && *slowest >= *card * 1.5;
}

Status copy_batch_loop(RunState& run) {
  std::optional<InFlight> inFlight;
  std::uint64_t started = 0;
  // Whatever ends the loop, a read-back still running is waited for: its threads read the
  // run's state.
  auto drain = [&] {
    if (inFlight && inFlight->rb.thread.joinable()) inFlight->rb.thread.join();
    inFlight.reset();
  };
  try {
    for (;;) {
      if (run.cancel.load()) run.cancelled = true;
      bool stop = false;
      std::optional<BatchResult> current;
      if (run.cancelled || run.cardGone || run.all_stopped()) {
        stop = true;
      } else if (run.cursor < run.queue.size()) {
        current = copy_batch(run, take_batch(run));
      }
      // The earlier batch is finished after the new copy but before the new read-back starts, so
      // two never run at once. A stop passes through here too, so copies already made are still
      // compared and journalled.
      if (inFlight) {
        InFlight f = std::move(*inFlight);
        inFlight.reset();
        auto retries = wait_read_back(run, std::move(f.rb), std::move(f.batch));
        if (!retries) return fail(retries.error());
        append(run.queue, std::move(*retries));
      }
      if (!current) {
        // Retries appended just above may have refilled the queue, so its end is tested again
        // before the run counts as done.
        if (stop || run.cursor >= run.queue.size()) return ok();
        continue;
      }
      ReadBackThread rb = start_read_back(run, group_read_back(run, current->pending));
      bool overlap = should_overlap(run, started);
      ++started;
      if (overlap) {
        run.overlapped = true;
        inFlight = InFlight{std::move(*current), std::move(rb)};
        continue;
      }
      auto retries = wait_read_back(run, std::move(rb), std::move(*current));
      if (!retries) return fail(retries.error());
      append(run.queue, std::move(*retries));
    }
  } catch (...) {
    drain();
    throw;
  }
}

}  // namespace mk
