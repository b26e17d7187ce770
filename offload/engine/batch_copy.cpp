#include <algorithm>

#include <fmt/format.h>

#include "offload/engine/batch.h"
#include "offload/engine/copy_file.h"
#include "offload/paths.h"

namespace mk {
namespace {

constexpr const char* kDifferentFile =
    "A different file with this name is already on this drive. Nothing was replaced.";

Record failed_record(std::optional<std::size_t> dest, std::string rel, std::string reason) {
  Record::Failed f;
  if (dest) f.dest = *dest;
  f.rel = std::move(rel);
  f.reason = std::move(reason);
  return Record{f};
}

Record stopped_record(std::size_t dest, std::string reason) {
  return Record{Record::DestStopped{dest, std::move(reason)}};
}

// A failure that counts toward the destination's streak; stops it at the limit.
void record_failure(RunState& run, std::size_t d, const std::string& reason, std::size_t f,
                    std::vector<Record>& records) {
  run.streaks[d] += 1;
  run.results[f].dests[d] = DestState::failed(reason);
  records.push_back(failed_record(d, run.files[f].rel, reason));
  if (run.streaks[d] >= run.tuning.failuresToStop && !run.stopped(d)) {
    std::string why = fmt::format("{} failures in a row, the last one: {}.", run.streaks[d],
                                  strip_full_stops(reason));
    run.stopReasons[d] = why;
    records.push_back(stopped_record(d, why));
  }
}

bool exists(const Io& io, const std::string& path) {
  auto m = io.metadata(path);
  return m && *m;
}

// After a failed card read: is the card still there? A reader that was unplugged leaves its
// mount folder missing or empty, and an empty listing must not pass for a present card.
bool card_still_there(const RunState& run) {
  if (!exists(run.io, run.plan.source)) return false;
  auto names = run.io.read_dir(run.plan.source);
  if (!names) return false;
  return !names->empty() || run.files.empty();
}

// What one file needs on its destinations before the card is read.
struct Targets {
  std::vector<VerifyItem> existing;  // already there with the card's size: read back, not written
  std::vector<WriteJob> writes;
};

// Looks at the target on every destination of the item: a file already there is compared
// instead of written, one of another size is never replaced, a missing folder is made, a
// drive that has gone stops its destination.
Targets prepare_targets(RunState& run, const WorkItem& item, std::vector<Record>& records) {
  Targets t;
  const std::size_t f = item.file;
  const Entry& entry = run.files[f];
  FileResult& row = run.results[f];
  for (std::size_t d : item.dests) {
    if (run.stopped(d)) continue;
    const std::string& root = run.plan.dests[d];
    const std::string target = join_path(root, entry.rel);
    auto there = run.io.metadata(target);
    if (!there) {
      record_failure(run, d, "couldn't check the drive: " + there.error().text, f, records);
      continue;
    }
    if (*there) {
      if (**there == entry.size) {
        t.existing.push_back(VerifyItem{d, VerifyKind::existing, target});
      } else {
        row.dests[d] = DestState::failed(kDifferentFile);
        records.push_back(failed_record(d, entry.rel, kDifferentFile));
      }
      continue;
    }
    const std::string part = join_path(root, run.part_rel(entry.rel));
    (void)run.io.remove_file(part);  // left by an interrupted run of this offload
    // The target's folder, or the drive's root for a file at the top: when neither is there,
    // the drive has gone and every later file would fail the same way.
    const std::string parent = parent_path_of(target);
    const bool topLevel = entry.rel.find('/') == std::string::npos;
    if (topLevel ? !exists(run.io, root) : !exists(run.io, parent) && !exists(run.io, root)) {
      std::string why = fmt::format("{} isn't there any more: the drive it was on has gone (unplugged or unmounted).", root);
      row.dests[d] = DestState::failed(why);
      records.push_back(failed_record(d, entry.rel, why));
      run.stopReasons[d] = why;
      records.push_back(stopped_record(d, why));
      continue;
    }
    if (!topLevel) {
      if (auto made = run.io.create_dir_all(parent); !made) {
        record_failure(run, d, "couldn't create the folder: " + made.error().text, f, records);
        continue;
      }
    }
    t.writes.push_back(WriteJob{d, part});
  }
  return t;
}

// The card couldn't be read: the part files go; the file is tried again, or failed on every
// destination still waiting for it. Answers false when the batch must stop (a cancel, or the
// card is gone: nothing is then known about this file and the rest).
bool take_card_failure(RunState& run, const WorkItem& item, const Targets& t, const std::string& why,
                       BatchResult& out) {
  for (const WriteJob& w : t.writes) (void)run.io.remove_file(w.partPath);
  if (run.cancel.load()) return false;
  if (!card_still_there(run)) {
    run.cardGone = true;
    return false;
  }
  if (item.attempt < run.tuning.maxAttempts) {
    out.retries.push_back(WorkItem{item.dests, item.file, item.attempt + 1});
    return true;
  }
  FileResult& row = run.results[item.file];
  for (std::size_t d : item.dests) {
    if (row.dests[d].state == DestStateKind::pending) row.dests[d] = DestState::failed(why);
  }
  out.records.push_back(failed_record(std::nullopt, run.files[item.file].rel, why));
  run.file_finished(item.file);
  return true;
}

// Each writer's end: a written copy waits for its read-back, a failed one is removed and
// counted, a copy cut short by a cancel stays pending.
void take_write_results(RunState& run, const WorkItem& item, const std::vector<WriteResult>& results,
                        const std::vector<WriteJob>& jobs, PendingFile& pending, BatchResult& out) {
  for (const WriteResult& w : results) {
    auto job = std::find_if(jobs.begin(), jobs.end(), [&](const WriteJob& j) { return j.dest == w.dest; });
    const std::string& part = job->partPath;
    if (w.cancelled) {
      (void)run.io.remove_file(part);
      continue;
    }
    if (w.error) {
      (void)run.io.remove_file(part);
      record_failure(run, w.dest, *w.error, item.file, out.records);
      if (!run.stopped(w.dest) && item.attempt < run.tuning.maxAttempts) {
        out.retries.push_back(WorkItem{{w.dest}, item.file, item.attempt + 1});
      }
    } else {
      run.streaks[w.dest] = 0;
      pending.items.push_back(VerifyItem{w.dest, VerifyKind::written, part});
    }
  }
}

// One flush per destination and batch, through one of its part files.
void flush_destinations(RunState& run, BatchResult& out) {
  std::vector<bool> flushed(run.plan.dests.size(), false);
  for (const PendingFile& p : out.pending) {
    for (const VerifyItem& v : p.items) {
      if (v.kind != VerifyKind::written || flushed[v.dest]) continue;
      flushed[v.dest] = true;
      if (auto r = run.io.flush_file(v.path); !r) {
        out.records.push_back(failed_record(v.dest, "", "drive flush failed: " + r.error().text));
      }
    }
  }
}

}  // namespace

BatchResult copy_batch(RunState& run, std::vector<WorkItem> batch) {
  BatchResult out;
  for (WorkItem& item : batch) {
    if (run.cancel.load()) break;
    const std::size_t f = item.file;
    const Entry& entry = run.files[f];
    run.progress.phase = kPhaseCopying;
    run.progress.file = entry.rel;
    run.refresh_alerts();
    run.report();

    Targets t = prepare_targets(run, item, out.records);
    if (t.writes.empty() && t.existing.empty() && !(run.plan.fullVerify && !run.results[f].sourceVerified)) {
      run.file_finished(f);
      continue;
    }

    std::vector<WriteResult> results;
    CardProgress ctx{run.counters, run.progressFn, run.progress};
    auto digest = copy_file_to_destinations(
        run.io, t.writes, join_path(run.plan.source, entry.rel), UnixTime{entry.mtime_s, entry.mtime_ns}, entry.size,
        run.plan.algorithm, run.tuning.chunkSize, run.cancel, run.counters, run.limits, run.pool,
        [&](std::uint64_t n) { report_card_progress(ctx, n); }, results);
    std::stable_sort(results.begin(), results.end(),
                     [](const WriteResult& a, const WriteResult& b) { return a.dest < b.dest; });
    if (!digest) {
      if (!take_card_failure(run, item, t, digest.error(), out)) break;
      continue;
    }
    PendingFile pending{std::move(t.existing), *digest, f, item.attempt};
    take_write_results(run, item, results, t.writes, pending, out);
    out.pending.push_back(std::move(pending));
  }
  flush_destinations(run, out);
  run.refresh_alerts();
  run.report();
  return out;
}

}  // namespace mk
