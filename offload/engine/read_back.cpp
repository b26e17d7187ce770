/*
 * Reads finished copies back from the drives, compares their hashes with the card's, and settles
 * what becomes of each file. The work is first grouped into one list per destination, plus one for
 * the card when it needs a second read; a background thread then runs one worker per list. Workers
 * only read, hash and count, leaving their results in a shared output. Once that output is marked
 * done, the waiting caller alone applies the results: it queues retries, renames the good copies
 * and writes the journal. The run state must outlive the background thread, and the pending files
 * must keep their order from grouping to the end, because results are matched by position.
 */
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "offload/engine/batch.h"
#include "offload/hashes.h"
#include "offload/paths.h"
#include "offload/timestamp.h"

namespace mk {

// Shared by the workers and the waiting caller. `results` and `failed` are guarded by `m`; `done`
// is atomic so that the caller can poll it without the lock.
struct ReadBackOutput {
  std::mutex m;
  std::vector<ReadBackResult> results;
  std::atomic<bool> done{false};
  bool failed = false;
};

namespace {

using Clock = std::chrono::steady_clock;
// Also serves as a marker: finish_read_back compares error texts with it to tell a file that was
// never read from one whose read failed.
constexpr const char* kStoppedBeforeReadBack = "stopped before it was read back";

// The hashing of one read-back worker, on a thread of its own: the worker reads the next
// chunk from the drive while this hashes the last one, so a hash slower than the drive (MD5,
// SHA-1) costs its own time, not its time plus the read's. One chunk in flight at a time.
class HashLane {
 public:
  HashLane() : thread_([this] { run(); }) {}
  // A job handed over before the stop is still hashed, because run() looks at `job_` before it
  // returns.
  ~HashLane() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }
  // The thread holds `this`, so a lane can't be copied to another address.
  HashLane(const HashLane&) = delete;
  HashLane& operator=(const HashLane&) = delete;

  // Hands `bytes` to be added to `hasher`, once the chunk before is hashed; returns at once.
  // The bytes and the hasher must stay untouched until the next hash() or wait() returns.
  void hash(Hasher& hasher, std::string_view bytes) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !job_; });
    // A failure shows up at the next hash() or at wait(), not at the call that handed over the bad
    // chunk. `failed_` is never reset, so the exception ends the worker and with it the whole
    // batch's read-back.
    if (failed_) throw std::runtime_error("hashing failed");
    job_ = Job{&hasher, bytes};
    cv_.notify_all();
  }
  // Waits until every chunk handed over is hashed.
  void wait() {
    settle();
    std::lock_guard lock(m_);
    if (failed_) throw std::runtime_error("hashing failed");
  }
  // The same, for a way out: never throws.
  void settle() noexcept {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !job_; });
  }

 private:
  struct Job {
    Hasher* hasher;
    std::string_view bytes;
  };
  void run() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return job_ || stop_; });
      if (!job_) return;
      // `job_` stays set while the lock is released for hashing. That is what keeps hash() and
      // settle() waiting; clearing it here would let the reader overwrite bytes still being
      // hashed.
      Job j = *job_;
      lock.unlock();
      bool ok = true;
      try {
        j.hasher->update(j.bytes);
      } catch (...) {
        // An exception leaving the thread's function would end the program, so it is kept as a
        // flag for the worker to find.
        ok = false;
      }
      lock.lock();
      if (!ok) failed_ = true;
      job_.reset();
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::optional<Job> job_;
  bool stop_ = false;
  bool failed_ = false;
  std::thread thread_;  // last: starts once the rest is set up
};

// `buffers` (two of `chunkSize` bytes) are the worker's own, reused for each of its files:
// one is read into while the lane hashes the other.
std::variant<ReadBack, std::string> hash_file(const Io& io, const std::string& path, Algorithm a,
                                              std::array<char*, 2> buffers, std::uint64_t chunkSize,
                                              HashLane& lane, std::uint64_t& counted) {
  auto opened = io.open_unbuffered(path);
  if (!opened) return opened.error().text;
  FileReader& reader = **opened;
  ReadBack out;
  Hasher hasher(a);
  // Whatever way this returns, the lane is done with the hasher and the buffers first.
  struct Settle {
    HashLane& lane;
    // Declared after `hasher`, so it is destroyed first: if a read fails while the chunk before is
    // still being hashed, the lane finishes with a hasher that still exists.
    ~Settle() { lane.settle(); }
  } settle{lane};
  // `next` goes 0, 1, 0, 1. The second chunk is read into buffer 1 while buffer 0 is hashed;
  // handing it over waits for buffer 0, so the third read may overwrite that one.
  for (std::size_t next = 0;; next ^= 1) {
    auto n = reader.read(std::span<char>(buffers[next], chunkSize));
    if (!n) return n.error().text;
    if (*n == 0) break;
    lane.hash(hasher, std::string_view(buffers[next], *n));
    out.bytes += *n;
    // Counted through the reference as well, so bytes read before an error still reach the run's
    // counters.
    counted += *n;
  }
  // Without this wait, finish() could run while the last chunk is still being added.
  lane.wait();
  out.hash = hasher.finish();
  // Asked after the last read: a reader that fell back to the cache part-way read cached.
  out.unbuffered = reader.unbuffered();
  return out;
}

// One worker's whole list, in order. Unless an exception ends the worker, each item leaves one
// result, even after a cancel.
void read_back_destination(const RunState& run, std::size_t key, std::vector<ReadBackItem> items,
                           std::uint64_t streams, ReadBackOutput& out) {
  // The buffers are declared before the lane, so its thread is joined before they are freed.
  AlignedBytes first = aligned_bytes(run.tuning.chunkSize), second = aligned_bytes(run.tuning.chunkSize);
  HashLane lane;
  for (ReadBackItem& item : items) {
    // The result starts as the stopped text and keeps it when the run is cancelled before this
    // file's turn.
    ReadBackResult r{item.position, key, std::string(kStoppedBeforeReadBack)};
    if (!run.cancel.load()) {
      auto t0 = Clock::now();
      std::uint64_t counted = 0;
      r.result = hash_file(run.io, item.path, run.plan.algorithm, {first.get(), second.get()}, run.tuning.chunkSize,
                           lane, counted);
      auto ns = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
      RunCounters& c = const_cast<RunCounters&>(run.counters);
      // A key past the end of `readBack` has no speed entry of its own; its bytes still count in
      // the total below.
      if (key < c.readBack.size()) c.readBack[key].add(counted, ns);
      // Each stream adds only its share, so the total grows by about one file size per file,
      // however many streams read it. With 3 streams, a 900-byte file adds 300 from each; 1000
      // bytes add 333 each, 999 in all.
      c.readBackBytes.fetch_add(counted / streams, std::memory_order_relaxed);
    }
    std::lock_guard lock(out.m);
    out.results.push_back(std::move(r));
  }
}

// Runs on the background thread. If a worker can't be started, no more are tried, but those
// already running are still joined, since they hold references to locals here.
void read_back_batch(const RunState& run, ReadBackWork work, std::shared_ptr<ReadBackOutput> out) {
  const std::uint64_t streams = std::max<std::uint64_t>(1, work.size());
  std::vector<std::thread> workers;
  std::atomic<bool> failed{false};
  for (auto& [key, items] : work) {
    try {
      workers.emplace_back([&run, &out, &failed, key = key, items = std::move(items), streams]() mutable {
        try {
          read_back_destination(run, key, std::move(items), streams, *out);
        } catch (...) {
          failed = true;
        }
      });
    } catch (const std::system_error&) {
      failed = true;
      break;
    }
  }
  for (auto& w : workers) w.join();
  {
    std::lock_guard lock(out->m);
    out->failed = failed.load();
  }
  // Set last: a caller that sees it finds `failed` and the results complete.
  out->done = true;
}

// Without a `dest` the record concerns the file as a whole, as when the card itself gave different
// data.
Record failed_record(std::optional<std::size_t> dest, std::string rel, std::string reason) {
  Record::Failed f;
  if (dest) f.dest = *dest;
  f.rel = std::move(rel);
  f.reason = std::move(reason);
  return Record{f};
}

// `position` is the index in the batch's pending list, not the file's index in the run. Null means
// that no worker left a result.
const ReadBackResult* find_result(const std::vector<ReadBackResult>& all, std::size_t position,
                                  std::size_t key) {
  for (const auto& r : all) {
    if (r.position == position && r.key == key) return &r;
  }
  return nullptr;
}

// Keeps a file from being reported finished while another attempt is queued, including attempts
// queued before the read-back.
bool retried(const std::vector<WorkItem>& retries, std::size_t f) {
  for (const auto& w : retries) {
    if (w.file == f) return true;
  }
  return false;
}

// Runs after the workers have ended. Card-side checks come first, because a doubtful card read
// voids the file's copies on all its destinations; then each destination is judged, the good
// copies are renamed together, and the journal is written. Returns the work to copy again, or the
// journal's error.
Result<std::vector<WorkItem>> finish_read_back(RunState& run, BatchResult batch,
                                               const std::vector<ReadBackResult>& all) {
  const std::string now = utc_now();
  std::vector<Record> records;
  std::vector<WorkItem> retries = std::move(batch.retries);
  // A copy that read back good, waiting for its name.
  struct Commit {
    std::size_t file = 0, dest = 0;
    std::string hash;
    bool unbuffered = false;
  };
  std::vector<Commit> commits;
  std::vector<Io::Move> moves;
  // Deletes only what this run wrote. A file that was already on the drive is left alone.
  auto remove_written = [&](const PendingFile& p) {
    for (const auto& v : p.items) {
      if (v.kind == VerifyKind::written) (void)run.io.remove_file(v.path);
    }
  };

  for (std::size_t i = 0; i < batch.pending.size(); ++i) {
    const PendingFile& p = batch.pending[i];
    const std::size_t f = p.file;
    FileResult& row = run.results[f];
    const Entry& entry = run.files[f];
    const std::string& h = p.cardHash;

    // Only a confirmed earlier hash can contradict today's. If no copy was verified and the card
    // wasn't read twice, the old hash is simply replaced further down.
    bool earlier = row.sourceVerified ||
                   std::any_of(row.dests.begin(), row.dests.end(), [](const DestState& s) { return s.is_verified(); });
    if (earlier && row.sourceHash && *row.sourceHash != h) {
      std::string why = fmt::format(
          "The card read with hash {} today, but {} was verified from it earlier. The card or its "
          "reader isn't giving the same bytes twice; nothing from this read is trusted.",
          h, *row.sourceHash);
      remove_written(p);
      for (const auto& v : p.items) row.dests[v.dest] = DestState::failed(why);
      records.push_back(failed_record(std::nullopt, entry.rel, why));
      if (!retried(retries, f)) run.file_finished(f);
      continue;
    }

    if (run.plan.fullVerify && !row.sourceVerified) {
      const ReadBackResult* r = find_result(all, i, kCardKey);
      std::optional<std::string> why;
      if (!r) why = "Second read of the card didn't run.";
      else if (auto* e = std::get_if<std::string>(&r->result)) {
        if (run.cardGone || *e == kStoppedBeforeReadBack) {
          // Nothing is known about this file: it stays pending for a later run.
          remove_written(p);
          continue;
        }
        why = "Second read of the card failed: " + *e;
      } else if (std::get<ReadBack>(r->result).hash != h) {
        why = "The card gave different data on a second read.";
      }
      if (why) {
        remove_written(p);
        // A new attempt covers all of this item's destinations, since the card's data is in doubt.
        // With `maxAttempts` 3, attempts 1 and 2 are queued again and attempt 3 fails.
        if (p.attempt < run.tuning.maxAttempts) {
          WorkItem again{{}, f, p.attempt + 1};
          for (const auto& v : p.items) again.dests.push_back(v.dest);
          retries.push_back(std::move(again));
        } else {
          for (const auto& v : p.items) row.dests[v.dest] = DestState::failed(*why);
          records.push_back(failed_record(std::nullopt, entry.rel, *why));
          run.file_finished(f);
        }
        continue;
      }
      row.sourceVerified = true;
      records.push_back(Record{Record::SourceVerified{entry.rel, h}});
    }

    row.sourceHash = h;
    for (const VerifyItem& v : p.items) {
      const ReadBackResult* r = find_result(all, i, v.dest);
      const ReadBack* rb = r ? std::get_if<ReadBack>(&r->result) : nullptr;
      const std::string* err = r ? std::get_if<std::string>(&r->result) : nullptr;
      // `rb` and `err` are never both set, and both are null when there is no result.
      bool good = rb && rb->hash == h && rb->bytes == entry.size;
      const std::size_t d = v.dest;
      // A file already on the drive is neither removed nor retried: it matches the card or the
      // destination fails for this file.
      if (v.kind == VerifyKind::existing) {
        if (good) {
          if (!rb->unbuffered) run.cachedReadbacks[d] += 1;
          row.dests[d] = DestState::verified(h, true);
          run.hashDates[{d, entry.rel}] = now;
          records.push_back(Record{Record::Verified{d, entry.rel, entry.size, h, true, !rb->unbuffered}});
          continue;
        }
        std::string why;
        if (err && *err == kStoppedBeforeReadBack) {
          why = fmt::format("A file with this name is already on this drive; it wasn't compared with "
                            "the card because the copy was {}. Resume compares it.",
                            *err);
        } else if (err) {
          why = fmt::format("A file with this name is already on this drive and couldn't be read: {}. "
                            "Nothing was replaced.",
                            *err);
        } else {
          why = "A different file with this name is already on this drive. Nothing was replaced.";
        }
        row.dests[d] = DestState::failed(why);
        records.push_back(failed_record(d, entry.rel, why));
        continue;
      }
      if (good) {
        if (!rb->unbuffered) run.cachedReadbacks[d] += 1;
        // `commits` and `moves` grow together, so index i means the same copy in both and in the
        // statuses the rename returns.
        commits.push_back(Commit{f, d, h, rb->unbuffered});
        moves.push_back(Io::Move{v.path, join_path(run.plan.dests[d], entry.rel)});
        continue;
      }
      (void)run.io.remove_file(v.path);
      std::string why;
      if (err) why = "couldn't read it back: " + *err;
      else if (!rb) why = "the read-back didn't run";
      else if (rb->bytes == entry.size) why = fmt::format("read back with hash {}, the card's is {}", rb->hash, h);
      else why = fmt::format("read back {} bytes, {} expected", rb->bytes, entry.size);
      // Only this destination is copied again; good copies on the others go on to their rename.
      if (p.attempt < run.tuning.maxAttempts && !run.stopped(d)) {
        retries.push_back(WorkItem{{d}, f, p.attempt + 1});
      } else {
        row.dests[d] = DestState::failed(why);
        records.push_back(failed_record(d, entry.rel, why));
      }
    }
    if (!retried(retries, f)) run.file_finished(f);
  }

  // The good copies get their names together, so each folder is flushed once for the batch;
  // nothing is called verified before its name is on the drive.
  const std::vector<IoStatus> moved = run.io.rename_all_no_replace(moves);
  for (std::size_t i = 0; i < commits.size(); ++i) {
    const Commit& c = commits[i];
    const Entry& entry = run.files[c.file];
    FileResult& row = run.results[c.file];
    // A missing status counts as a rename that didn't run. A failed rename is final here: no retry
    // is queued.
    if (i < moved.size() && moved[i]) {
      row.dests[c.dest] = DestState::verified(c.hash, false);
      run.hashDates[{c.dest, entry.rel}] = now;
      records.push_back(Record{Record::Verified{c.dest, entry.rel, entry.size, c.hash, false, !c.unbuffered}});
      continue;
    }
    (void)run.io.remove_file(moves[i].from);
    std::string why = i < moved.size() && moved[i].error().kind == IoErrorKind::already_exists
                          ? std::string("A file with this name appeared on the drive during the copy. Nothing was replaced.")
                          : "couldn't give the file its name: " +
                                (i < moved.size() ? moved[i].error().text : std::string("the rename didn't run"));
    row.dests[c.dest] = DestState::failed(why);
    records.push_back(failed_record(c.dest, entry.rel, why));
  }

  std::vector<Record> all_records = std::move(batch.records);
  all_records.insert(all_records.end(), std::make_move_iterator(records.begin()),
                     std::make_move_iterator(records.end()));
  // Written after the renames, so a verified record is never journalled for a copy without its
  // name. If this fails, the renames and the changed results stay as they are.
  if (auto w = append_journal_record(run.plan.journal, run.io, all_records); !w) {
    return fail(journal_write_error(w.error()));
  }
  return retries;
}

}  // namespace

// `i` ties each item to its place in `pending`. Two files for two destinations, with a second card
// read due, give three lists of two items.
ReadBackWork group_read_back(const RunState& run, const std::vector<PendingFile>& pending) {
  ReadBackWork work;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const PendingFile& p = pending[i];
    // finish_read_back tests the same condition; the two must agree, or it would look for a card
    // result nobody was asked for.
    if (run.plan.fullVerify && !run.results[p.file].sourceVerified) {
      work[kCardKey].push_back(ReadBackItem{i, join_path(run.plan.source, run.files[p.file].rel)});
    }
    for (const VerifyItem& v : p.items) work[v.dest].push_back(ReadBackItem{i, v.path});
  }
  return work;
}

// The thread gets `run` by reference, but owns its work list and a share of the output.
ReadBackThread start_read_back(RunState& run, ReadBackWork work) {
  ReadBackThread rb;
  rb.output = std::make_shared<ReadBackOutput>();
  try {
    rb.thread = std::thread(read_back_batch, std::cref(run), std::move(work), rb.output);
  } catch (const std::system_error&) {
    throw EngineFault{"Reading the copies back failed unexpectedly."};
  }
  return rb;
}

Result<std::vector<WorkItem>> wait_read_back(RunState& run, ReadBackThread rb, BatchResult batch) {
  // The phase changes only if there is something to wait for.
  if (!rb.output->done.load()) {
    run.progress.phase = kPhaseVerifying;
    while (!rb.output->done.load()) {
      run.report();
      // Reports go out about every 200 ms (20 sleeps of 10 ms), yet the end is noticed within
      // about 10 ms.
      for (int i = 0; i < 20 && !rb.output->done.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  rb.thread.join();
  std::vector<ReadBackResult> results;
  {
    std::lock_guard lock(rb.output->m);
    // One failed worker drops the whole batch's results: nothing is renamed, retried or journalled
    // from them.
    if (rb.output->failed) return fail("Reading the copies back failed unexpectedly.");
    results = std::move(rb.output->results);
  }
  MK_ASSIGN(retries, finish_read_back(run, std::move(batch), results));
  run.report();
  return retries;
}

}  // namespace mk
