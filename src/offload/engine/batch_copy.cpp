#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "offload/engine/batch.h"
#include "offload/engine/batch_writers.h"
#include "offload/hashes.h"
#include "offload/io/durable_files.h"
#include "offload/outcome.h"
#include "offload/paths.h"

namespace mk {

std::string gone_reason(const std::string& root) {
  return fmt::format("{} isn't there any more: the drive it was on has gone (unplugged or unmounted).", root);
}

namespace {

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

// The destination's drive has gone: the file fails there by that kind, so the row says to
// resume once the drive is back instead of at once, and the destination stops without a streak.
void stop_gone(RunState& run, std::size_t d, const std::string& reason, std::size_t f, std::vector<Record>& records) {
  run.results[f].dests[d] = DestState::failed(reason, Kind::driveGone);
  records.push_back(failed_record(d, run.files[f].rel, reason));
  if (run.stopped(d)) return;
  std::string why = gone_reason(run.plan.dests[d]);
  run.stopReasons[d] = why;
  records.push_back(stopped_record(d, std::move(why)));
}

// A failure that counts toward the destination's streak; stops it at the limit. A drive that
// has gone stops at once instead.
void record_failure(RunState& run, std::size_t d, const std::string& reason, std::size_t f,
                    std::vector<Record>& records) {
  if (run.drive_gone_after_failure(d)) {
    stop_gone(run, d, reason, f, records);
    return;
  }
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

bool size_is(const Io& io, const std::string& path, std::uint64_t size) {
  auto m = io.metadata(path);
  return m && *m && **m == size;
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
Targets prepare_targets(RunState& run, const WorkItem& item, std::vector<Record>& records,
                        std::vector<DurableFiles>& drives) {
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
      if (auto refused = name_refused_reason(target, there.error())) {
        row.dests[d] = DestState::failed(*refused, Kind::badPath);
        records.push_back(failed_record(d, entry.rel, *refused));
      } else {
        record_failure(run, d, "couldn't check the drive: " + there.error().words(), f, records);
      }
      continue;
    }
    // The target's folder, or the drive's root for a file at the top: when neither is there,
    // the drive has gone and every later file would fail the same way. A folder that is there
    // needs no making.
    const std::string parent = parent_path_of(target);
    const bool topLevel = entry.rel.find('/') == std::string::npos;
    const bool parentThere = *there || exists(run.io, topLevel ? root : parent);
    // A folder left behind by a drive unmounted since is no place for a copy: it is on another
    // volume, most often the computer's own disk. Only a file at the top or one whose folder is
    // still to be made can land there (a folder of the card's that is there was found on the
    // drive), so only those ask whether the drive is still the one the run set up.
    if ((!parentThere && (topLevel || !exists(run.io, root))) || ((topLevel || !parentThere) && run.drive_gone(d))) {
      stop_gone(run, d, gone_reason(root), f, records);
      continue;
    }
    // Every folder from the destination down to the file's is opened one below the other and
    // never through a link (made where missing), once a batch: a link another user put in a
    // shared destination leads no copy out of it, nor does a copy already there get compared
    // through it.
    const std::string folderRel = topLevel ? std::string() : entry.rel.substr(0, entry.rel.rfind('/'));
    if (d < run.heldFolders.size() && !run.heldFolders[d].count(folderRel)) {
      // The new folders' names reach the drive before any copy in them can count as verified.
      if (auto made = drives[d].make_folder_below(root, folderRel); !made) {
        if (auto refused = name_refused_reason(join_path(root, folderRel), made.error())) {
          row.dests[d] = DestState::failed(*refused, Kind::badPath);
          records.push_back(failed_record(d, entry.rel, *refused));
        } else {
          record_failure(run, d, "couldn't create the folder: " + made.error().words(), f, records);
        }
        continue;
      }
      run.heldFolders[d].insert(folderRel);
    }
    if (*there) {
      if (**there == entry.size) {
        t.existing.push_back(VerifyItem{d, VerifyKind::existing, target});
      } else if (const auto& kept = run.plan.keptOriginals; kept && size_is(run.io, target + kept->suffix, entry.size)) {
        // Most likely a master the program wrote into since: its untouched copy is read back
        // against the card, so the user learns whether anything is wrong at all.
        t.existing.push_back(VerifyItem{d, VerifyKind::untouched, target + kept->suffix});
      } else {
        row.dests[d] = DestState::failed(kDifferentFileThere, Kind::differentFileThere);
        records.push_back(failed_record(d, entry.rel, kDifferentFileThere));
      }
      continue;
    }
    // A part file an interrupted run of this offload left is removed by the writer when it
    // meets it, so a fresh copy costs no call that finds nothing.
    t.writes.push_back(WriteJob{d, join_path(root, run.part_rel(entry.rel))});
  }
  return t;
}

// One file of the batch as far as the reader took it: its item, its copies, and how the card
// read ended.
struct Slot {
  WorkItem item;
  std::vector<WriteJob> writes;
  bool cardFailed = false;
  std::optional<std::size_t> pending;  // its PendingFile, when the card read succeeded
};

// The card couldn't be read: the file is tried again, or failed on every destination still
// waiting for it (its part files go when their writers have closed them). Answers false when
// the batch must stop (a cancel, or the card is gone: nothing is then known about this file
// and the rest).
// A file that is no file any more (kind notRegular) fails at once: reading it again gives the
// same answer.
bool take_card_failure(RunState& run, const WorkItem& item, const Failure& why, BatchResult& out) {
  if (run.cancel.load()) return false;
  if (!card_still_there(run)) {
    run.cardGone = true;
    return false;
  }
  const bool swapped = why.is(Kind::notRegular);
  if (!swapped && item.attempt < run.tuning.maxAttempts) {
    out.retries.push_back(WorkItem{item.dests, item.file, item.attempt + 1});
    return true;
  }
  FileResult& row = run.results[item.file];
  for (std::size_t d : item.dests) {
    if (row.dests[d].state == DestStateKind::pending)
      row.dests[d] = DestState::failed(why, swapped ? Kind::other : Kind::cardRead);
  }
  out.records.push_back(failed_record(std::nullopt, run.files[item.file].rel, why));
  run.file_finished(item.file);
  return true;
}

// One writer's end of one file: a written copy waits for its read-back, a failed one is
// removed and counted, a copy cut short by a cancel or by its card read stays pending.
void take_write(RunState& run, const std::vector<Slot>& slots, const FileWrite& w, BatchResult& out) {
  const Slot& slot = slots[w.slot];
  auto job = std::find_if(slot.writes.begin(), slot.writes.end(), [&](const WriteJob& j) { return j.dest == w.dest; });
  const std::string& part = job->partPath;
  if (w.unanswered || run.unanswering.contains(w.dest)) {
    // Its drive was given up inside a call that hasn't ended: a removal or a look there would
    // wait as long, and so would the copies to every other drive and a Stop. It stops for this
    // run, its part files left for the resume, and the file stays to copy there.
    run.unanswering.insert(w.dest);
    if (!run.stopped(w.dest) && !w.cancelled && w.error) {
      run.stopReasons[w.dest] = *w.error;
      out.records.push_back(stopped_record(w.dest, *w.error));
    }
    return;
  }
  if (slot.cardFailed || w.cancelled) {
    (void)run.io.remove_file(part);
    return;
  }
  if (w.error && w.nameRefused) {
    // Not the drive's fault, nor one a retry mends: the file fails there by itself.
    run.results[slot.item.file].dests[w.dest] = DestState::failed(*w.error, Kind::badPath);
    out.records.push_back(failed_record(w.dest, run.files[slot.item.file].rel, *w.error));
    return;
  }
  if (w.error) {
    (void)run.io.remove_file(part);
    record_failure(run, w.dest, *w.error, slot.item.file, out.records);
    if (!run.stopped(w.dest) && slot.item.attempt < run.tuning.maxAttempts) {
      out.retries.push_back(WorkItem{{w.dest}, slot.item.file, slot.item.attempt + 1});
    }
    return;
  }
  run.streaks[w.dest] = 0;
  out.pending[*slot.pending].items.push_back(VerifyItem{w.dest, VerifyKind::written, part});
}

// Reads one card file once, hashes it once and hands every chunk to the writers of `writes`.
// Answers the card's hash (empty when the beside hasher makes it), or the card side's reason;
// either way every writer gets the file's end.
Result<std::string> read_card_file(RunState& run, const Entry& entry, std::size_t slot,
                                   const std::vector<WriteJob>& writes, BatchWriters& writers,
                                   BesideHasher* beside) {
  const UnixTime modified{entry.mtime_s, entry.mtime_ns};
  for (const WriteJob& w : writes) writers.begin(slot, w, modified);
  std::optional<std::string> cardError;
  std::optional<Hasher> inline_hasher;
  if (!beside) inline_hasher.emplace(run.plan.algorithm);
  CardProgress ctx{run.counters, run.progressFn, run.progress};
  std::unique_ptr<FileReader> reader;
  Kind cardKind = Kind::other;
  if (auto r = run.io.open_unbuffered(join_path(run.plan.source, entry.rel))) {
    reader = std::move(*r);
  } else if (r.error().is(Kind::notRegular)) {
    cardError = kNoLongerAFileReason;
    cardKind = Kind::notRegular;
  } else {
    cardError = "couldn't open on the card: " + r.error().words();
  }
  std::uint64_t total = 0;
  while (reader && !cardError) {
    if (run.cancel.load()) {
      cardError = "stopped before this file was finished";
      break;
    }
    std::shared_ptr<ChunkBuffer> buffer = run.pool.take();
    const auto t0 = std::chrono::steady_clock::now();
    auto n = reader->read(std::span<char>(buffer->bytes.get(), buffer->capacity));
    if (!n) {
      cardError = "read error on the card: " + n.error().words();
      break;
    }
    run.counters.cardBytes.fetch_add(*n, std::memory_order_relaxed);
    run.counters.cardNanos.fetch_add(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count()),
        std::memory_order_relaxed);
    if (*n == 0) {
      if (total != entry.size) cardError = fmt::format("the card gave {} bytes, {} expected", total, entry.size);
      break;
    }
    buffer->length = *n;
    total += *n;
    Chunk chunk = std::move(buffer);
    if (beside) beside->add(chunk);
    else inline_hasher->update(std::string_view(chunk->data(), chunk->size()));
    report_card_progress(ctx, *n);
    for (const WriteJob& w : writes) {
      if (writers.send(w.dest, chunk) == BatchWriters::Send::cancelled) {
        cardError = "stopped before this file was finished";
        break;
      }
    }
  }
  reader.reset();
  for (const WriteJob& w : writes) writers.end(slot, w.dest, !cardError);
  if (beside) beside->end(slot, !cardError);
  if (cardError) return fail(Failure(*cardError, cardKind));
  return beside ? std::string() : inline_hasher->finish();
}

// One flush per destination and batch: the drive's whole flush where it takes one (its copies
// had none of their own), else through one of its part files. A drive whose flush failed may
// not hold what was written to it, and a read-back can still be served from what the system
// kept in memory: none of the batch's copies written there can be called verified, so each
// fails with the flush's reason, its part file goes, and it is not read back.
void flush_destinations(RunState& run, BatchResult& out, std::vector<DurableFiles>& drives) {
  std::vector<bool> flushed(run.plan.dests.size(), false);
  std::vector<std::optional<std::string>> failure(run.plan.dests.size());
  std::vector<bool> gone(run.plan.dests.size(), false);
  for (const PendingFile& p : out.pending) {
    for (const VerifyItem& v : p.items) {
      if (v.kind != VerifyKind::written || flushed[v.dest]) continue;
      flushed[v.dest] = true;
      // The whole-drive flush is the time the drive's copies of this batch took to reach it,
      // which their own flushes would have counted: it counts toward the drive's write rate.
      const auto t0 = std::chrono::steady_clock::now();
      drives[v.dest].written(v.path);
      const auto r = drives[v.dest].on_disk();
      if (drives[v.dest].whole())
        run.counters.write[v.dest].add(0, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now() - t0)
                                              .count()));
      if (!r) {
        // A drive whose FUSE program died or that was unmounted fails its flush before a look
        // at its folder does: asked again, it is a drive gone, with the words for one.
        gone[v.dest] = run.drive_gone_after_failure(v.dest);
        failure[v.dest] = gone[v.dest] ? gone_reason(run.plan.dests[v.dest]) : "drive flush failed: " + r.error().error.words();
        if (!gone[v.dest]) out.records.push_back(failed_record(v.dest, "", *failure[v.dest]));
      }
    }
  }
  for (PendingFile& p : out.pending) {
    std::erase_if(p.items, [&](const VerifyItem& v) {
      if (v.kind != VerifyKind::written || !failure[v.dest]) return false;
      (void)run.io.remove_file(v.path);
      if (gone[v.dest]) {
        stop_gone(run, v.dest, *failure[v.dest], p.file, out.records);
        return true;
      }
      run.results[p.file].dests[v.dest] = DestState::failed(*failure[v.dest]);
      out.records.push_back(failed_record(v.dest, run.files[p.file].rel, *failure[v.dest]));
      return true;
    });
  }
}

}  // namespace

BatchResult copy_batch(RunState& run, std::vector<WorkItem> batch) {
  BatchResult out;
  std::vector<Slot> slots;
  // A drive that takes one flush for all its files gets that one at the batch's end instead of
  // one a copy; opened before anything is written, so that it answers any write the system
  // failed meanwhile.
  std::vector<DurableFiles> drives;
  drives.reserve(run.plan.dests.size());
  std::vector<bool> flushedWhole(run.plan.dests.size(), false);
  for (std::size_t d = 0; d < run.plan.dests.size(); ++d) {
    drives.emplace_back(run.io, run.plan.dests[d], run.stopped(d) ? DurableFiles::Whole::never : DurableFiles::Whole::where_offered);
    flushedWhole[d] = drives[d].whole();
  }
  BatchWriters writers(run, flushedWhole);
  // Each batch opens its folders afresh: one swapped for a link since is met again.
  for (auto& held : run.heldFolders) held.clear();
  std::unique_ptr<BesideHasher> beside;
  if (run.plan.algorithm == Algorithm::md5 || run.plan.algorithm == Algorithm::sha1) {
    beside = std::make_unique<BesideHasher>(run.plan.algorithm);
  }
  for (WorkItem& item : batch) {
    // Writes that ended meanwhile count now, so a drive that stops mid-batch gets no more.
    for (const FileWrite& w : writers.take_finished()) take_write(run, slots, w, out);
    if (run.cancel.load()) break;
    const std::size_t f = item.file;
    const Entry& entry = run.files[f];
    run.progress.phase = kPhaseCopying;
    run.progress.file = entry.rel;
    run.refresh_alerts();
    run.report();

    Targets t = prepare_targets(run, item, out.records, drives);
    if (t.writes.empty() && t.existing.empty() && !(run.plan.fullVerify && !run.results[f].sourceVerified)) {
      run.file_finished(f);
      continue;
    }
    const std::size_t slot = slots.size();
    slots.push_back(Slot{item, t.writes, false, std::nullopt});
    auto digest = read_card_file(run, entry, slot, t.writes, writers, beside.get());
    if (!digest) {
      slots[slot].cardFailed = true;
      if (!take_card_failure(run, item, digest.error(), out)) break;
      continue;
    }
    slots[slot].pending = out.pending.size();
    out.pending.push_back(PendingFile{std::move(t.existing), *digest, f, item.attempt});
    run.file_copied(f);
  }
  for (const FileWrite& w : writers.finish()) take_write(run, slots, w, out);
  if (beside) {
    auto digests = beside->finish();
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].pending) out.pending[*slots[i].pending].cardHash = digests[i];
    }
  }
  // A file's copies already there come first, then the written ones in destination order.
  for (PendingFile& p : out.pending) {
    std::stable_sort(p.items.begin(), p.items.end(), [](const VerifyItem& a, const VerifyItem& b) {
      const bool aWritten = a.kind == VerifyKind::written, bWritten = b.kind == VerifyKind::written;
      if (aWritten != bWritten) return bWritten;
      return aWritten && a.dest < b.dest;
    });
  }
  flush_destinations(run, out, drives);
  run.refresh_alerts();
  run.report();
  return out;
}

}  // namespace mk
