#include <algorithm>

#include <fmt/format.h>

#include "offload/engine/batch.h"
#include "offload/engine/copy_file.h"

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

std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// After a failed card read: is the card still there? A reader that was unplugged leaves its
// mount folder missing or empty, and an empty listing must not pass for a present card.
bool card_still_there(const RunState& run) {
  auto here = run.io.metadata(run.plan.source);
  if (!here || !*here) return false;
  auto names = run.io.read_dir(run.plan.source);
  if (!names) return false;
  return !names->empty() || run.files.empty();
}

}  // namespace

BatchResult copy_batch(RunState& run, std::vector<WorkItem> batch) {
  BatchResult out;
  for (WorkItem& item : batch) {
    if (run.cancel.load()) break;
    const std::size_t f = item.file;
    const Entry& entry = run.files[f];
    FileResult& row = run.results[f];
    run.progress.phase = kPhaseCopying;
    run.progress.file = entry.rel;
    run.refresh_alerts();
    run.report();

    const std::string cardPath = join_path(run.plan.source, entry.rel);
    std::vector<VerifyItem> existing;
    std::vector<WriteJob> writes;
    for (std::size_t d : item.dests) {
      if (run.stopped(d)) continue;
      const std::string& root = run.plan.dests[d];
      const std::string target = join_path(root, entry.rel);
      auto there = run.io.metadata(target);
      if (!there) {
        record_failure(run, d, "couldn't check the drive: " + there.error().text, f, out.records);
        continue;
      }
      if (*there) {
        if (**there == entry.size) {
          existing.push_back(VerifyItem{d, VerifyKind::existing, target});
        } else {
          row.dests[d] = DestState::failed(kDifferentFile);
          out.records.push_back(failed_record(d, entry.rel, kDifferentFile));
        }
        continue;
      }
      const std::string part = target + ".mavikord-part";
      (void)run.io.remove_file(part);
      if (entry.rel.find('/') != std::string::npos) {
        const std::string parent = parent_of(target);
        auto p = run.io.metadata(parent);
        bool present = p && *p;
        if (!present) {
          auto r = run.io.metadata(root);
          present = r && *r;
        }
        if (!present) {
          std::string why = fmt::format(
              "{} isn't there any more: the drive it was on has gone (unplugged or unmounted).", root);
          row.dests[d] = DestState::failed(why);
          out.records.push_back(failed_record(d, entry.rel, why));
          run.stopReasons[d] = why;
          out.records.push_back(stopped_record(d, why));
          continue;
        }
        if (auto made = run.io.create_dir_all(parent); !made) {
          record_failure(run, d, "couldn't create the folder: " + made.error().text, f, out.records);
          continue;
        }
      }
      writes.push_back(WriteJob{d, part});
    }

    if (writes.empty() && existing.empty() && !(run.plan.fullVerify && !row.sourceVerified)) {
      run.file_finished(f);
      continue;
    }

    const UnixTime modified{entry.mtime_s, entry.mtime_ns};
    std::vector<WriteResult> results;
    EngineProgress& shared = run.progress;
    CardProgress ctx{run.counters, run.progressFn, shared};
    auto digest = copy_file_to_destinations(
        run.io, writes, cardPath, modified, entry.size, run.plan.algorithm, run.tuning.chunkSize,
        run.cancel, run.counters, run.limits, run.pool,
        [&](std::uint64_t n) { report_card_progress(ctx, n); }, results);
    std::stable_sort(results.begin(), results.end(),
                     [](const WriteResult& a, const WriteResult& b) { return a.dest < b.dest; });

    if (!digest) {
      for (const WriteJob& w : writes) (void)run.io.remove_file(w.partPath);
      if (run.cancel.load()) break;
      if (!card_still_there(run)) {
        run.cardGone = true;
        break;  // this file and the rest stay pending: nothing is known about them
      }
      if (item.attempt < run.tuning.maxAttempts) {
        out.retries.push_back(WorkItem{item.dests, f, item.attempt + 1});
        continue;
      }
      for (std::size_t d : item.dests) {
        if (row.dests[d].state == DestStateKind::pending) row.dests[d] = DestState::failed(digest.error());
      }
      out.records.push_back(failed_record(std::nullopt, entry.rel, digest.error()));
      run.file_finished(f);
      continue;
    }

    PendingFile pending{std::move(existing), *digest, f, item.attempt};
    for (const WriteResult& w : results) {
      const std::string part = join_path(run.plan.dests[w.dest], entry.rel) + ".mavikord-part";
      if (w.error) {
        (void)run.io.remove_file(part);
        record_failure(run, w.dest, *w.error, f, out.records);
        if (!run.stopped(w.dest) && item.attempt < run.tuning.maxAttempts) {
          out.retries.push_back(WorkItem{{w.dest}, f, item.attempt + 1});
        }
      } else {
        run.streaks[w.dest] = 0;
        pending.items.push_back(VerifyItem{w.dest, VerifyKind::written, part});
      }
    }
    out.pending.push_back(std::move(pending));
  }

  // One flush per destination and batch, through one of its part files.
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
  run.refresh_alerts();
  run.report();
  return out;
}

}  // namespace mk
