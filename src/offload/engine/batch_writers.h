#pragma once
// The writers of one batch: one long-lived thread per destination, fed one bounded queue of
// file-begin, chunk and file-end messages, and beside it a flusher thread that flushes each
// written file while the writer is on the next ones, so a batch of small files never waits
// for the drive at each file's end. A file is reported done only once it is flushed, or, on a
// drive flushed as a whole at the batch's end, once it is written, dated and closed.
// A slow drive fills its queue (at most 4 chunks) and so slows the card reader instead of
// growing memory. The reader side (every method) is for the run's thread only.
#include <atomic>
#include <map>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/algorithm.h"
#include "offload/engine/chunk_queue.h"
#include "offload/engine/run_state.h"

namespace mk {

struct WriteJob {
  std::size_t dest = 0;
  std::string partPath;
};

// How one file's copy to one destination ended: written, dated and flushed (no error), failed
// (the reason), or cut short by a cancel while the drive was still busy with it (unfinished,
// not failed).
struct FileWrite {
  std::size_t slot = 0;  // the file's position among the batch's files read so far
  std::size_t dest = 0;
  std::optional<std::string> error;
  bool cancelled = false;
  bool nameRefused = false;  // the drive can't hold the file's name (name_refused_reason): no retry
  // Its writer was given up inside the drive (it stopped answering, or didn't end soon after a
  // cancel): nothing more of the run may touch that drive, its part file included.
  bool unanswered = false;
};

class BatchWriters {
 public:
  enum class Send { sent, cancelled, given_up };

  // Starts one writer thread per destination of the plan that is running. The destinations
  // `flushedWhole` marks (by index; none when empty) have their files closed without a flush
  // of their own: the caller flushes each such drive whole before anything reads a copy back.
  // Throws an engine_fault when a thread can't be started.
  explicit BatchWriters(RunState& run, const std::vector<bool>& flushedWhole = {});
  ~BatchWriters();
  BatchWriters(const BatchWriters&) = delete;
  BatchWriters& operator=(const BatchWriters&) = delete;

  // The file at `slot` goes to `job`'s destination: its writer creates the part file. A writer
  // that was given up takes nothing more; its files end with its reason.
  void begin(std::size_t slot, const WriteJob& job, UnixTime modified);
  // Hands one chunk to a destination's writer, waiting while its queue is full. A writer that
  // takes nothing for the stall limit is given up.
  Send send(std::size_t dest, const Chunk& chunk);
  // The card side of the file is done: with cardOk the writer dates and flushes the file,
  // otherwise it only closes it.
  void end(std::size_t slot, std::size_t dest, bool cardOk);

  // The files whose writes ended since the last call, in the order each writer ended them.
  std::vector<FileWrite> take_finished();
  // Closes every queue and waits for the writers (a writer stuck inside its drive is given up
  // after the stall limit, or soon after a cancel); answers what take_finished had not, one
  // entry for every file begun. Throws an engine_fault when a writer ended abnormally.
  std::vector<FileWrite> finish();

  struct Writer;  // one writer's shared state (batch_writers.cpp)

 private:
  RunState& run_;
  std::vector<std::shared_ptr<Writer>> writers_;  // by destination; null for stopped ones
  struct Threads {
    std::shared_ptr<Writer> writer;
    std::thread writing, flushing;
  };
  std::vector<Threads> threads_;
};

// The card's hash of each file of a batch, computed on a thread of its own beside the card
// reads (MD5 and SHA-1 are slower than a drive). Reader side for the run's thread only.
class BesideHasher {
 public:
  explicit BesideHasher(Algorithm a);
  ~BesideHasher();
  BesideHasher(const BesideHasher&) = delete;
  BesideHasher& operator=(const BesideHasher&) = delete;
  // Hashes the chunk as the next bytes of the current file; waits while 4 chunks are queued.
  void add(const Chunk& chunk);
  // The current file ends: its hash goes under `slot` when `keep`, else is dropped.
  void end(std::size_t slot, bool keep);
  // Waits for every queued chunk and answers the hashes by slot.
  std::map<std::size_t, std::string> finish();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace mk
