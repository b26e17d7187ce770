#pragma once
// One card file to every destination: read once, hashed once, each chunk handed to one writer
// thread per destination that writes it into that destination's part file.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/algorithm.h"
#include "common/result.h"
#include "offload/engine/chunk_queue.h"
#include "offload/engine/run_state.h"
#include "offload/io/io.h"
#include "offload/progress.h"

namespace mk {

struct WriteJob {
  std::size_t dest = 0;
  std::string partPath;
};

struct WriteResult {
  std::size_t dest = 0;
  std::optional<std::string> error;
  // Given up on because the offload was cancelled while the drive was still busy with it (a
  // slow last flush): the copy is unfinished, not failed.
  bool cancelled = false;
};

// Copies `cardPath` into every job's part file. Answers the card's hash text, or the card
// side's reason (every writer then reports an error too and has neither dated nor flushed its
// file). `writes` gets exactly one entry per job. A writer that takes no chunk for
// limits.stallLimit, or that doesn't end within limits.cancelGrace of a cancel, is given up:
// its entry says the drive stopped answering and its thread is left to end on its own (it
// touches nothing of the run after that). Chunk buffers come from `pool` (its size is the
// chunk size). `io` must outlive such a thread; the Linux Io is a
// process-wide object. Throws EngineFault when a writer thread can't be started.
Result<std::string> copy_file_to_destinations(const Io& io, const std::vector<WriteJob>& jobs,
                                              const std::string& cardPath, UnixTime modified,
                                              std::uint64_t expectedSize, Algorithm algorithm,
                                              std::uint64_t chunkSize, const std::atomic<bool>& cancel,
                                              RunCounters& counters, const EngineLimits& limits,
                                              BufferPool& pool,
                                              const std::function<void(std::uint64_t)>& progress,
                                              std::vector<WriteResult>& writes);

}  // namespace mk
