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

struct ReadBackOutput {
  std::mutex m;
  std::vector<ReadBackResult> results;
  std::atomic<bool> done{false};
  bool failed = false;
};

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kStoppedBeforeReadBack = "stopped before it was read back";
constexpr const char* kNotComparedYet =
    "A file with this name is already on this drive; it wasn't compared with the card because the copy was "
    "stopped before it was read back. Resume compares it.";

// The hashing of one read-back worker, on a thread of its own: the worker reads the next
// chunk from the drive while this hashes the last one, so a hash slower than the drive (MD5,
// SHA-1) costs its own time, not its time plus the read's. One chunk in flight at a time.
class HashLane {
 public:
  HashLane() : thread_([this] { run(); }) {}
  ~HashLane() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }
  HashLane(const HashLane&) = delete;
  HashLane& operator=(const HashLane&) = delete;

  // Hands `bytes` to be added to `hasher`, once the chunk before is hashed; returns at once.
  // The bytes and the hasher must stay untouched until the next hash() or wait() returns.
  void hash(Hasher& hasher, std::string_view bytes) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !job_; });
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
      Job j = *job_;
      lock.unlock();
      bool ok = true;
      try {
        j.hasher->update(j.bytes);
      } catch (...) {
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
  if (!opened) return opened.error().words();
  FileReader& reader = **opened;
  ReadBack out;
  Hasher hasher(a);
  // Whatever way this returns, the lane is done with the hasher and the buffers first.
  struct Settle {
    HashLane& lane;
    ~Settle() { lane.settle(); }
  } settle{lane};
  for (std::size_t next = 0;; next ^= 1) {
    auto n = reader.read(std::span<char>(buffers[next], chunkSize));
    if (!n) return n.error().words();
    if (*n == 0) break;
    lane.hash(hasher, std::string_view(buffers[next], *n));
    out.bytes += *n;
    counted += *n;
  }
  lane.wait();
  out.hash = hasher.finish();
  // Asked after the last read: a reader that fell back to the cache part-way read cached.
  out.unbuffered = reader.unbuffered();
  return out;
}

void read_back_destination(const RunState& run, std::size_t key, std::vector<ReadBackItem> items,
                           std::uint64_t streams, ReadBackOutput& out) {
  AlignedBytes first = aligned_bytes(run.tuning.chunkSize), second = aligned_bytes(run.tuning.chunkSize);
  HashLane lane;
  for (ReadBackItem& item : items) {
    ReadBackResult r{item.position, key, std::string(kStoppedBeforeReadBack), true};
    if (!run.cancel.load()) {
      r.stopped = false;
      auto t0 = Clock::now();
      std::uint64_t counted = 0;
      r.result = hash_file(run.io, item.path, run.plan.algorithm, {first.get(), second.get()}, run.tuning.chunkSize,
                           lane, counted);
      auto ns = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
      RunCounters& c = const_cast<RunCounters&>(run.counters);
      if (key < c.readBack.size()) c.readBack[key].add(counted, ns);
      c.readBackBytes.fetch_add(counted / streams, std::memory_order_relaxed);
    }
    std::lock_guard lock(out.m);
    out.results.push_back(std::move(r));
  }
}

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
  out->done = true;
}

Record failed_record(std::optional<std::size_t> dest, std::string rel, std::string reason) {
  Record::Failed f;
  if (dest) f.dest = *dest;
  f.rel = std::move(rel);
  f.reason = std::move(reason);
  return Record{f};
}

const ReadBackResult* find_result(const std::vector<ReadBackResult>& all, std::size_t position,
                                  std::size_t key) {
  for (const auto& r : all) {
    if (r.position == position && r.key == key) return &r;
  }
  return nullptr;
}

bool retried(const std::vector<WorkItem>& retries, std::size_t f) {
  for (const auto& w : retries) {
    if (w.file == f) return true;
  }
  return false;
}

// What one batch's read-back decides for each of its files: verified, queued again or
// failed. The records are kept in the order they are decided, and journalled together.
class BatchVerdicts {
 public:
  BatchVerdicts(RunState& run, BatchResult& batch, const std::vector<ReadBackResult>& all)
      : run_(run), batch_(batch), all_(all), retries_(std::move(batch.retries)) {}

  // Judges the batch's i-th pending file on every destination it was copied to.
  void judge_file(std::size_t i) {
    const PendingFile& p = batch_.pending[i];
    if (card_changed_since_verified(p)) return;
    if (run_.plan.fullVerify && !run_.results[p.file].sourceVerified && !card_read_alike_twice(i, p)) return;
    run_.results[p.file].sourceHash = p.cardHash;
    for (const VerifyItem& v : p.items) {
      if (v.kind == VerifyKind::existing) judge_existing(i, p, v);
      else if (v.kind == VerifyKind::untouched) judge_untouched(i, p, v);
      else judge_written(i, p, v);
    }
    if (!retried(retries_, p.file)) run_.file_finished(p.file);
  }

  // The good copies get their names together, so each folder is flushed once for the batch;
  // nothing is called verified before its name is on the drive.
  void name_good_copies() {
    const std::vector<Status> moved = run_.io.rename_all_no_replace(moves_);
    for (std::size_t i = 0; i < commits_.size(); ++i) {
      const Commit& c = commits_[i];
      const Entry& entry = run_.files[c.file];
      FileResult& row = run_.results[c.file];
      if (i < moved.size() && moved[i]) {
        row.dests[c.dest] = DestState::verified(c.hash, false);
        run_.hashDates[{c.dest, entry.rel}] = now_;
        records_.push_back(Record{Record::Verified{c.dest, entry.rel, entry.size, c.hash, false, !c.unbuffered,
                                                   identity_of(moves_[i].to)}});
        continue;
      }
      (void)run_.io.remove_file(moves_[i].from);
      std::string why = i < moved.size() && moved[i].error().kind == Kind::alreadyExists
                            ? std::string("A file with this name appeared on the drive during the copy. Nothing was replaced.")
                            : "couldn't give the file its name: " +
                                  (i < moved.size() ? moved[i].error().words() : std::string("the rename didn't run"));
      const bool taken = i < moved.size() && moved[i].error().kind == Kind::alreadyExists;
      row.dests[c.dest] = DestState::failed(why, taken ? Kind::nameTaken : Kind::other);
      records_.push_back(failed_record(c.dest, entry.rel, why));
    }
  }

  // The copy step's records, then these, in one journal write. Answers the items to queue again.
  Result<std::vector<WorkItem>> journal() {
    std::vector<Record> all_records = std::move(batch_.records);
    all_records.insert(all_records.end(), std::make_move_iterator(records_.begin()),
                       std::make_move_iterator(records_.end()));
    if (auto w = append_journal_record(run_.plan.journal, run_.io, all_records); !w) {
      return fail(journal_write_error(w.error()));
    }
    return std::move(retries_);
  }

 private:
  // A copy that read back good, waiting for its name.
  struct Commit {
    std::size_t file = 0, dest = 0;
    std::string hash;
    bool unbuffered = false;
  };

  // What identifies a copy just verified, for a later run to know it again; none where the
  // drive can't tell (that run then reads the copy back again).
  std::optional<FileIdentity> identity_of(const std::string& target) const {
    auto id = run_.io.identity(target);
    if (!id || !*id) return std::nullopt;
    return **id;
  }

  void remove_written(const PendingFile& p) {
    for (const auto& v : p.items) {
      if (v.kind == VerifyKind::written) (void)run_.io.remove_file(v.path);
    }
  }

  // A card that hashes differently from a read verified earlier can't be trusted for any copy
  // of this read. True when that failed the file.
  bool card_changed_since_verified(const PendingFile& p) {
    const std::size_t f = p.file;
    FileResult& row = run_.results[f];
    const std::string& h = p.cardHash;
    bool earlier = row.sourceVerified ||
                   std::any_of(row.dests.begin(), row.dests.end(), [](const DestState& s) { return s.is_verified(); });
    if (!earlier || !row.sourceHash || *row.sourceHash == h) return false;
    std::string why = fmt::format(
        "The card read with hash {} today, but {} was verified from it earlier. The card or its "
        "reader isn't giving the same bytes twice; nothing from this read is trusted.",
        h, *row.sourceHash);
    remove_written(p);
    for (const auto& v : p.items) row.dests[v.dest] = DestState::failed(why, Kind::cardRead);
    records_.push_back(failed_record(std::nullopt, run_.files[f].rel, why));
    if (!retried(retries_, f)) run_.file_finished(f);
    return true;
  }

  // Full verification's second read of the card. True when it matched the first; otherwise
  // the file is queued again, failed, or left pending for a later run.
  bool card_read_alike_twice(std::size_t i, const PendingFile& p) {
    const std::size_t f = p.file;
    FileResult& row = run_.results[f];
    const Entry& entry = run_.files[f];
    const std::string& h = p.cardHash;
    const ReadBackResult* r = find_result(all_, i, kCardKey);
    std::optional<std::string> why;
    if (!r) why = "Second read of the card didn't run.";
    else if (auto* e = std::get_if<std::string>(&r->result)) {
      if (run_.cardGone || r->stopped) {
        // Nothing is known about this file: it stays pending for a later run.
        remove_written(p);
        return false;
      }
      why = "Second read of the card failed: " + *e;
    } else if (std::get<ReadBack>(r->result).hash != h) {
      why = "The card gave different data on a second read.";
    }
    if (why) {
      remove_written(p);
      if (p.attempt < run_.tuning.maxAttempts) {
        WorkItem again{{}, f, p.attempt + 1};
        for (const auto& v : p.items) again.dests.push_back(v.dest);
        retries_.push_back(std::move(again));
      } else {
        for (const auto& v : p.items) row.dests[v.dest] = DestState::failed(*why, Kind::cardRead);
        records_.push_back(failed_record(std::nullopt, entry.rel, *why));
        run_.file_finished(f);
      }
      return false;
    }
    row.sourceVerified = true;
    records_.push_back(Record{Record::SourceVerified{entry.rel, h}});
    return true;
  }

  // What reading copy `v` of pending file `i` back gave: its hash and size, or why it failed
  // (both null when it was never read).
  std::pair<const ReadBack*, const std::string*> read_back_of(std::size_t i, const VerifyItem& v) const {
    const ReadBackResult* r = find_result(all_, i, v.dest);
    if (!r) return {nullptr, nullptr};
    return {std::get_if<ReadBack>(&r->result), std::get_if<std::string>(&r->result)};
  }

  // Whether the run stopped before copy `v` of pending file `i` was read back.
  bool never_read(std::size_t i, const VerifyItem& v) const {
    const ReadBackResult* r = find_result(all_, i, v.dest);
    return r && r->stopped;
  }

  // A copy is the card's file only when its read-back hash and byte count both match.
  static bool matches_card(const ReadBack* rb, const std::string& card_hash, std::uint64_t size) {
    return rb && rb->hash == card_hash && rb->bytes == size;
  }

  // A file that was already on the drive under the target name: verified if it is the card's
  // file, otherwise failed; it is never replaced.
  void judge_existing(std::size_t i, const PendingFile& p, const VerifyItem& v) {
    FileResult& row = run_.results[p.file];
    const Entry& entry = run_.files[p.file];
    const std::string& h = p.cardHash;
    const auto [rb, err] = read_back_of(i, v);
    const std::size_t d = v.dest;
    if (matches_card(rb, h, entry.size)) {
      if (!rb->unbuffered) run_.cachedReadbacks[d] += 1;
      row.dests[d] = DestState::verified(h, true);
      run_.hashDates[{d, entry.rel}] = now_;
      records_.push_back(Record{Record::Verified{d, entry.rel, entry.size, h, true, !rb->unbuffered, identity_of(v.path)}});
      return;
    }
    std::string why;
    Kind kind = Kind::other;
    if (never_read(i, v)) {
      why = kNotComparedYet;
    } else if (err) {
      why = fmt::format("A file with this name is already on this drive and couldn't be read: {}. "
                        "Nothing was replaced.",
                        *err);
    } else {
      // Of the card's name and size: most likely a copy of it that has changed since, which
      // the row says as such rather than as someone else's file.
      why = kDifferentFileThere;
      kind = Kind::differsFromCard;
    }
    row.dests[d] = DestState::failed(why, kind);
    records_.push_back(failed_record(d, entry.rel, why));
  }

  // A target of another size whose untouched copy lies beside it: when that copy is the card's
  // file, the target is the user's work on a good copy and is named as such; otherwise it is a
  // different file like any other. Either way nothing is replaced.
  void judge_untouched(std::size_t i, const PendingFile& p, const VerifyItem& v) {
    FileResult& row = run_.results[p.file];
    const Entry& entry = run_.files[p.file];
    const auto [rb, err] = read_back_of(i, v);
    std::string why = kDifferentFileThere;
    Kind kind = Kind::differentFileThere;
    if (matches_card(rb, p.cardHash, entry.size)) {
      // Only a plan that names untouched copies makes untouched items.
      why = run_.plan.keptOriginals ? run_.plan.keptOriginals->reason : std::string();
      kind = Kind::writtenIntoSinceCopied;
    } else if (never_read(i, v)) {
      why = kNotComparedYet;
      kind = Kind::other;
    }
    row.dests[v.dest] = DestState::failed(why, kind);
    records_.push_back(failed_record(v.dest, entry.rel, why));
  }

  // A part file this batch wrote: a good one waits for its name, a bad one is removed and
  // queued again while attempts remain.
  void judge_written(std::size_t i, const PendingFile& p, const VerifyItem& v) {
    FileResult& row = run_.results[p.file];
    const Entry& entry = run_.files[p.file];
    const std::string& h = p.cardHash;
    const auto [rb, err] = read_back_of(i, v);
    const std::size_t d = v.dest;
    if (matches_card(rb, h, entry.size)) {
      if (!rb->unbuffered) run_.cachedReadbacks[d] += 1;
      commits_.push_back(Commit{p.file, d, h, rb->unbuffered});
      moves_.push_back(Io::Move{v.path, join_path(run_.plan.dests[d], entry.rel)});
      return;
    }
    (void)run_.io.remove_file(v.path);
    std::string why;
    if (err) why = "couldn't read it back: " + *err;
    else if (!rb) why = "the read-back didn't run";
    else if (rb->bytes == entry.size) why = fmt::format("read back with hash {}, the card's is {}", rb->hash, h);
    else why = fmt::format("read back {} bytes, {} expected", rb->bytes, entry.size);
    if (p.attempt < run_.tuning.maxAttempts && !run_.stopped(d)) {
      retries_.push_back(WorkItem{{d}, p.file, p.attempt + 1});
    } else {
      // Only a copy that was read back and differs is a mismatch; one that couldn't be read
      // back says nothing of what the drive holds.
      row.dests[d] = DestState::failed(why, rb && !err ? Kind::readBack : Kind::other);
      records_.push_back(failed_record(d, entry.rel, why));
    }
  }

  RunState& run_;
  BatchResult& batch_;
  const std::vector<ReadBackResult>& all_;
  const std::string now_ = utc_now();
  std::vector<Record> records_;
  std::vector<WorkItem> retries_;
  std::vector<Commit> commits_;
  std::vector<Io::Move> moves_;
};

Result<std::vector<WorkItem>> finish_read_back(RunState& run, BatchResult batch,
                                               const std::vector<ReadBackResult>& all) {
  BatchVerdicts verdicts(run, batch, all);
  for (std::size_t i = 0; i < batch.pending.size(); ++i) verdicts.judge_file(i);
  verdicts.name_good_copies();
  return verdicts.journal();
}

}  // namespace

ReadBackWork group_read_back(const RunState& run, const std::vector<PendingFile>& pending) {
  ReadBackWork work;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const PendingFile& p = pending[i];
    if (run.plan.fullVerify && !run.results[p.file].sourceVerified) {
      work[kCardKey].push_back(ReadBackItem{i, join_path(run.plan.source, run.files[p.file].rel)});
    }
    for (const VerifyItem& v : p.items) work[v.dest].push_back(ReadBackItem{i, v.path});
  }
  return work;
}

ReadBackThread start_read_back(RunState& run, ReadBackWork work) {
  ReadBackThread rb;
  rb.output = std::make_shared<ReadBackOutput>();
  try {
    rb.thread = std::thread(read_back_batch, std::cref(run), std::move(work), rb.output);
  } catch (const std::system_error&) {
    throw engine_fault("Reading the copies back failed unexpectedly.");
  }
  return rb;
}

Result<std::vector<WorkItem>> wait_read_back(RunState& run, ReadBackThread rb, BatchResult batch) {
  if (!rb.output->done.load()) {
    run.progress.phase = kPhaseVerifying;
    while (!rb.output->done.load()) {
      run.report();
      for (int i = 0; i < 20 && !rb.output->done.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  rb.thread.join();
  std::vector<ReadBackResult> results;
  {
    std::lock_guard lock(rb.output->m);
    if (rb.output->failed) return fail("Reading the copies back failed unexpectedly.");
    results = std::move(rb.output->results);
  }
  MK_ASSIGN(retries, finish_read_back(run, std::move(batch), results));
  run.report();
  return retries;
}

}  // namespace mk
