#include <chrono>
#include <mutex>
#include <system_error>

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

// `buffer` (of `chunkSize` bytes) is the worker's own, reused for each of its files.
std::variant<ReadBack, std::string> hash_file(const Io& io, const std::string& path, Algorithm a,
                                              char* buffer, std::uint64_t chunkSize, std::uint64_t& counted) {
  auto opened = io.open_unbuffered(path);
  if (!opened) return opened.error().text;
  FileReader& reader = **opened;
  ReadBack out;
  Hasher hasher(a);
  for (;;) {
    auto n = reader.read(std::span<char>(buffer, chunkSize));
    if (!n) return n.error().text;
    if (*n == 0) break;
    hasher.update(std::string_view(buffer, *n));
    out.bytes += *n;
    counted += *n;
  }
  out.hash = hasher.finish();
  // Asked after the last read: a reader that fell back to the cache part-way read cached.
  out.unbuffered = reader.unbuffered();
  return out;
}

void read_back_destination(const RunState& run, std::size_t key, std::vector<ReadBackItem> items,
                           std::uint64_t streams, ReadBackOutput& out) {
  auto buffer = std::make_unique_for_overwrite<char[]>(run.tuning.chunkSize);
  for (ReadBackItem& item : items) {
    ReadBackResult r{item.position, key, std::string(kStoppedBeforeReadBack)};
    if (!run.cancel.load()) {
      auto t0 = Clock::now();
      std::uint64_t counted = 0;
      r.result = hash_file(run.io, item.path, run.plan.algorithm, buffer.get(), run.tuning.chunkSize, counted);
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

Result<std::vector<WorkItem>> finish_read_back(RunState& run, BatchResult batch,
                                               const std::vector<ReadBackResult>& all) {
  const std::string now = utc_now();
  std::vector<Record> records;
  std::vector<WorkItem> retries = std::move(batch.retries);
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
      bool good = rb && rb->hash == h && rb->bytes == entry.size;
      const std::size_t d = v.dest;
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
        const std::string target = join_path(run.plan.dests[d], entry.rel);
        if (auto moved = run.io.rename_no_replace(v.path, target)) {
          row.dests[d] = DestState::verified(h, false);
          run.hashDates[{d, entry.rel}] = now;
          records.push_back(Record{Record::Verified{d, entry.rel, entry.size, h, false, !rb->unbuffered}});
        } else {
          (void)run.io.remove_file(v.path);
          std::string why = moved.error().kind == IoErrorKind::already_exists
                                ? std::string("A file with this name appeared on the drive during the copy. Nothing was replaced.")
                                : "couldn't give the file its name: " + moved.error().text;
          row.dests[d] = DestState::failed(why);
          records.push_back(failed_record(d, entry.rel, why));
        }
        continue;
      }
      (void)run.io.remove_file(v.path);
      std::string why;
      if (err) why = "couldn't read it back: " + *err;
      else if (!rb) why = "the read-back didn't run";
      else if (rb->bytes == entry.size) why = fmt::format("read back with hash {}, the card's is {}", rb->hash, h);
      else why = fmt::format("read back {} bytes, {} expected", rb->bytes, entry.size);
      if (p.attempt < run.tuning.maxAttempts && !run.stopped(d)) {
        retries.push_back(WorkItem{{d}, f, p.attempt + 1});
      } else {
        row.dests[d] = DestState::failed(why);
        records.push_back(failed_record(d, entry.rel, why));
      }
    }
    if (!retried(retries, f)) run.file_finished(f);
  }

  std::vector<Record> all_records = std::move(batch.records);
  all_records.insert(all_records.end(), std::make_move_iterator(records.begin()),
                     std::make_move_iterator(records.end()));
  if (auto w = append_journal_record(run.plan.journal, run.io, all_records); !w) {
    return fail(journal_write_error(w.error()));
  }
  return retries;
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
    throw EngineFault{"Reading the copies back failed unexpectedly."};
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
