// The end of a run, after the last batch: how copying ended, the card listed again, the ASC
// MHL records, the outcome and its copies on the drives, and the journal's last record.
#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/counted.h"
#include "common/text.h"
#include "offload/engine/run_steps.h"
#include "offload/io/durable_files.h"
#include "offload/journal.h"
#include "offload/listing.h"
#include "offload/mhl/mhl_write.h"
#include "offload/paths.h"
#include "offload/system_entry.h"
#include "offload/timestamp.h"

namespace mk {
namespace {

std::string drive_gone_record_warning(const std::string& dest) {
  return fmt::format("Couldn't write the ASC MHL record on {}: the drive isn't there any more. Resume when it's back and the record is written then.", dest);
}


void add_stop_warnings(const RunState& run, RunRecords& rec) {
  if (run.cardGone) {
    rec.warnings.push_back(kCardTakenOutWarning);
  }
  if (rec.noDrive || run.cancelled || !run.all_stopped()) return;
  std::size_t n = 0;
  for (const auto& r : run.results) {
    if (std::any_of(r.dests.begin(), r.dests.end(), [](const DestState& st) { return st.state == DestStateKind::pending; })) ++n;
  }
  if (n > 0) {
    rec.warnings.push_back(fmt::format(
        "Every drive stopped, so copying stopped with {} still to copy. Sort the drives out and Resume: only what's missing is copied.",
        counted(n, "file")));
  }
}

// A destination that had stopped in an earlier run and has now been through every file without
// stopping: that stop no longer holds, so it is no warning the user must read before the card
// counts as safe; it stays told among the notes.
void settle_earlier_stops(const RunState& run, RunRecords& rec) {
  std::vector<std::size_t> settled;  // places in the warnings, in the order they were written
  for (const auto& [d, at] : rec.stoppedBefore) {
    if (run.stopped(d) || at >= rec.warnings.size()) continue;
    const bool reached = std::none_of(run.results.begin(), run.results.end(),
                                      [d](const FileResult& r) { return r.dests[d].state == DestStateKind::pending; });
    if (!reached) continue;
    rec.notes.push_back(fmt::format("{}; it went through every file this time.", strip_full_stops(rec.warnings[at])));
    settled.push_back(at);
  }
  // From the last place back, so each erase leaves the places before it standing.
  std::sort(settled.begin(), settled.end());
  for (auto it = settled.rbegin(); it != settled.rend(); ++it)
    rec.warnings.erase(rec.warnings.begin() + static_cast<std::ptrdiff_t>(*it));
}

// The card's changes since the offload started, from a second listing.
std::vector<std::string> check_card_again(RunState& run, RunRecords& rec) {
  run.progress = progress_snapshot(run.counters, run.progress);
  run.progress.phase = kPhaseCheckingCard;
  run.progressFn(run.progress);
  auto again = run.io.list_folder(run.plan.source);
  // A card pulled after its last read leaves its mount folder missing or empty: it was taken
  // out, and nothing on it changed.
  if (!run.cardGone && !run.files.empty()) {
    auto there = run.io.metadata(run.plan.source);
    auto names = run.io.read_dir(run.plan.source);
    if (!there || !*there || (names && names->empty()) || (!again && (!names || names->empty()))) {
      run.cardGone = true;
      rec.warnings.push_back(kCardTakenOutWarning);
    }
  }
  if (!again) {
    if (run.cardGone) return {};
    return {"the card couldn't be listed again: " + again.error().words()};
  }
  if (run.cardGone && again->empty()) return {};
  std::vector<Entry> now;
  for (auto& e : *again) {
    if (!is_system_entry(e.rel)) now.push_back(std::move(e));
  }
  if (run.plan.files) {
    // Only the selected files matter to a selective offload.
    std::set<std::string> wanted(run.plan.files->begin(), run.plan.files->end());
    std::string readable;
    std::erase_if(now, [&](const Entry& e) { return !selected_as(wanted, e.rel, readable); });
  }
  return listing_changes(rec.offloadListing, now);
}

// The generations of the card's own chain whose manifests are now verified on `d`: the
// destination's chain carries them on before this offload's generation.
std::vector<ChainBlock> carried_generations(const RunState& run, const std::vector<ChainBlock>& cardChain, std::size_t d) {
  std::vector<ChainBlock> out;
  for (const auto& block : cardChain) {
    const std::string rel = std::string(kHistoryFolder) + block.path;
    for (std::size_t f = 0; f < run.files.size(); ++f) {
      if (run.files[f].rel == rel && run.results[f].dests[d].is_verified()) out.push_back(block);
    }
  }
  return out;
}

// How the run's records reach one drive. With a whole-drive flush (opened before the first
// record is written) they all take two of its flushes: the first puts the manifest and the
// new chain's part on the drive, the chain then takes its place, and the second puts its name
// and the report copies there; only then does the journal say the generation is written. A
// drive under another program's writes took a quarter of a second for each of the nineteen
// flushes the records took one by one. Without one, each record is flushed by itself.
struct DriveRecords {
  std::optional<DurableFiles> flush;  // only where the drive takes its whole flush
  std::optional<StagedGeneration> staged;
  std::vector<std::string> parts;  // report copies on the drive as parts, by their final paths
};

// The computer's own file system is written to by every other program at once, and its whole
// flush waits for all of their data: behind a 2 GiB writer the records' two flushes there
// took 22 s, against 3-4 s for their own flushes one by one. So only the other drives take
// theirs whole. The computer's own file system is the one mounted at "/": asking the Io for the
// volume of "/" probed the system disk's block device at the end of every run.
std::vector<DriveRecords> open_drive_records(const RunState& run, const RunRecords& rec) {
  std::vector<DriveRecords> drives(run.plan.dests.size());
  for (std::size_t d = 0; d < drives.size(); ++d) {
    const bool shared = d < rec.volumes.size() && rec.volumes[d].mount && *rec.volumes[d].mount == "/";
    if (shared || run.drive_gone(d)) continue;
    if (DurableFiles files(run.io, run.plan.dests[d]); files.whole()) drives[d].flush.emplace(std::move(files));
  }
  return drives;
}

// The warning for a record not written on drive d for `why`: a drive that has gone (a FUSE
// drive answers a look at its folder from what the kernel kept for a second or so, and fails
// only the write) gets the same words as one found gone before the write.
std::string record_not_written(const RunState& run, std::size_t d, const std::string& why) {
  if (run.drive_gone_after_failure(d)) return drive_gone_record_warning(run.plan.dests[d]);
  return fmt::format("Couldn't write the ASC MHL record on {}: {}", run.plan.dests[d], why);
}

// Every drive's ascmhl folder read whole before the records are added to it: a manifest an
// offload cut off left without its bytes is set aside (and said), and a folder that still
// can't be read whole is a warning, since every ASC MHL tool fails on it.
void settle_record_folders(const RunState& run, RunRecords& rec) {
  for (std::size_t d = 0; d < run.plan.dests.size(); ++d) {
    if (run.drive_gone(d)) continue;
    auto state = settle_ascmhl_folder(run.io, run.plan.dests[d]);
    if (!state) {
      // A drive gone meanwhile is said once, where its record isn't written.
      if (!run.drive_gone_after_failure(d))
        rec.warnings.push_back(fmt::format("The ASC MHL records on {} couldn't be checked: {}", run.plan.dests[d], state.error()));
      continue;
    }
    if (!state->setAside.empty())
      rec.notes.push_back(fmt::format("An ASC MHL manifest on {} that no chain lists couldn't be read (an offload was cut off "
                                      "before it reached the drive): {} set aside, so ASC MHL tools read the folder whole.",
                                      run.plan.dests[d], fmt::join(state->setAside, ", ")));
    if (state->unreadable)
      rec.warnings.push_back(fmt::format("The ASC MHL records on {} can't be read whole: {}.", run.plan.dests[d], *state->unreadable));
  }
}

// One new generation per destination that has copies no earlier manifest lists. Answers the
// manifest paths (none where nothing was written) or the journal's error. A drive flushed
// whole has its generation staged, not yet on the drive nor in the journal.
Result<std::vector<std::optional<std::string>>> write_mhl_records(RunState& run, RunRecords& rec, const ResumeState& resume,
                                                                  std::vector<DriveRecords>& drives) {
  run.progress.phase = kPhaseWritingRecords;
  run.progressFn(run.progress);
  const Plan& plan = run.plan;
  std::vector<ChainBlock> cardChain;
  if (rec.cardHasChain) {
    // A chain larger than any real one is refused by its size, never read into memory.
    const std::string path = join_path(plan.source, kHistoryChain);
    auto size = run.io.metadata(path);
    auto bytes = size && *size && **size > kMaxChainBytes
                     ? Result<std::string>(fail(fmt::format("it holds {} bytes, more than any ASC MHL chain", **size)))
                     : run.io.read_all(path);
    auto blocks = bytes ? parse_chain(*bytes) : Result<std::vector<ChainBlock>>(fail(bytes.error()));
    if (blocks) cardChain = std::move(*blocks);
    else rec.warnings.push_back(fmt::format("The card's own ASC MHL chain couldn't be read ({}), so its earlier generations aren't carried on.", blocks.error()));
  }
  std::vector<std::optional<std::string>> manifests(plan.dests.size());
  // The generations of the drives flushed file by file.
  struct Job {
    std::size_t dest;
    std::vector<MhlEntry> entries;
    MhlCreator creator;
    std::vector<ChainBlock> carried;
    std::optional<Result<std::string>> written;
  };
  std::vector<Job> jobs;
  // The verified files no hash list can name, each said once whatever the drives.
  std::set<std::size_t> unlisted;
  auto listable = [&](std::size_t f, const std::string& name) {
    auto why = hash_list_refusal(name);
    if (!why) return true;
    if (unlisted.insert(f).second) rec.warnings.push_back(not_in_hash_list_sentence(shown_name(name), *why));
    return false;
  };
  for (std::size_t d = 0; d < plan.dests.size(); ++d) {
    if (auto it = resume.mhl.find(d); it != resume.mhl.end()) manifests[d] = it->second;
    std::vector<MhlEntry> entries;
    for (std::size_t f = 0; f < run.files.size(); ++f) {
      const Entry& e = run.files[f];
      const DestState& st = run.results[f].dests[d];
      // The card's history is the record of earlier copies, not a file of this one.
      if (is_card_history(e.rel)) continue;
      const std::optional<std::string>& cardHash = run.results[f].sourceHash;
      if (st.state == DestStateKind::failed && st.kind == Kind::writtenIntoSinceCopied && plan.keptOriginals &&
          cardHash) {
        // The master holds the user's work now; the untouched copy beside it is the card's
        // file this run read back, so the generation records that copy under its own name.
        if (!listable(f, e.rel + plan.keptOriginals->suffix)) continue;
        entries.push_back(MhlEntry{e.rel + plan.keptOriginals->suffix, *cardHash, utc_now(), e.size,
                                   UnixTime{e.mtime_s, e.mtime_ns}});
        continue;
      }
      if (!st.is_verified() || rec.covered.count({d, e.rel})) continue;
      if (!listable(f, e.rel)) continue;
      auto date = run.hashDates.find({d, e.rel});
      entries.push_back(MhlEntry{e.rel, st.hash, date != run.hashDates.end() ? date->second : utc_now(), e.size,
                                 UnixTime{e.mtime_s, e.mtime_ns}});
    }
    if (entries.empty()) continue;
    if (run.drive_gone(d)) {
      rec.warnings.push_back(drive_gone_record_warning(plan.dests[d]));
      manifests[d].reset();
      continue;
    }
    MhlCreator creator{plan.hostname, plan.tool, plan.toolVersion, plan.reportFolder, plan.comment};
    if (drives[d].flush) {
      auto staged = StagedGeneration::stage(run.io, plan.dests[d], plan.algorithm, entries, creator, UnixTime::now(),
                                            carried_generations(run, cardChain, d));
      if (!staged) {
        rec.warnings.push_back(record_not_written(run, d, staged.error()));
        manifests[d].reset();
        continue;
      }
      manifests[d] = lossy_utf8(staged->manifest());
      drives[d].staged.emplace(std::move(*staged));
      continue;
    }
    jobs.push_back(Job{d, std::move(entries), std::move(creator), carried_generations(run, cardChain, d), std::nullopt});
  }
  // Each drive's generation, flushed file by file, is written beside the others': the drives'
  // flushes wait for their disks together.
  std::vector<std::thread> threads;
  for (Job& job : jobs) {
    auto write = [&run, &plan, &job] {
      job.written = write_ascmhl(run.io, plan.dests[job.dest], plan.algorithm, job.entries, job.creator,
                                 UnixTime::now(), job.carried);
    };
    try {
      threads.emplace_back(write);
    } catch (const std::system_error&) {
      write();
    }
  }
  for (auto& t : threads) t.join();
  std::vector<Record> written;
  for (Job& job : jobs) {
    const std::size_t d = job.dest;
    if (!*job.written) {
      rec.warnings.push_back(record_not_written(run, d, job.written->error()));
      manifests[d].reset();
      continue;
    }
    manifests[d] = lossy_utf8(**job.written);
    written.push_back(Record{Record::Mhl{d, *manifests[d]}});
  }
  if (auto w = append_journal_record(plan.journal, run.io, written); !w) return fail(journal_write_error(w.error()));
  return manifests;
}

// The flush of each drive `wanted` marks, all at once, each on a thread of its own: two drives
// behind one busy disk wait for it together instead of one after the other.
std::vector<Status> flush_drives(std::vector<DriveRecords>& drives, const std::vector<bool>& wanted) {
  std::vector<Status> out(drives.size());
  std::vector<std::thread> threads;
  for (std::size_t d = 0; d < drives.size(); ++d) {
    if (!wanted[d]) continue;
    auto flush = [&out, &drives, d] {
      if (auto s = drives[d].flush->on_disk(); !s) out[d] = std::unexpected(s.error().error);
    };
    try {
      threads.emplace_back(flush);
    } catch (const std::system_error&) {
      flush();  // no thread to spare: this one waits its turn
    }
  }
  for (auto& t : threads) t.join();
  return out;
}

// The first of the two flushes, then each staged chain in place. A drive that fails either
// keeps its chain as it was, and the run says its record wasn't written.
void put_generations_on_drives(const RunState& run, RunRecords& rec, std::vector<DriveRecords>& drives,
                               std::vector<std::optional<std::string>>& manifests) {
  std::vector<bool> wanted(drives.size());
  for (std::size_t d = 0; d < drives.size(); ++d) wanted[d] = drives[d].staged.has_value();
  const std::vector<Status> first = flush_drives(drives, wanted);
  for (std::size_t d = 0; d < drives.size(); ++d) {
    if (!drives[d].staged) continue;
    Status placed = ok();
    if (!first[d]) {
      placed = fail("drive flush failed: " + first[d].error().words());
      drives[d].staged->abandon();
    } else {
      placed = drives[d].staged->place_chain();
    }
    if (!placed) {
      rec.warnings.push_back(record_not_written(run, d, placed.error()));
      manifests[d].reset();
      drives[d].staged.reset();
    }
  }
}

Outcome make_outcome(const RunState& run, RunRecords& rec, std::vector<std::string> cardChanged,
                     std::vector<std::optional<std::string>> manifests) {
  Outcome out;
  out.id = run.plan.id;
  out.source = lossy_utf8(run.plan.source);
  out.algorithm = run.plan.algorithm;
  out.fullVerify = run.plan.fullVerify;
  out.started = rec.started;
  out.finished = utc_now();
  out.files = run.results;
  for (std::size_t d = 0; d < run.plan.dests.size(); ++d) {
    DestResult r;
    r.path = rec.destTexts[d];
    r.volume = rec.volumes[d];
    r.stopped = run.stopReasons[d];
    r.mhl = manifests[d];
    for (const auto& f : run.results) r.verifiedFiles += f.dests[d].is_verified() ? 1 : 0;
    r.cachedReadbacks = run.cachedReadbacks[d];
    out.dests.push_back(std::move(r));
  }
  out.links = std::move(rec.links);
  out.cardChanged = std::move(cardChanged);
  out.cancelled = run.cancelled;
  out.warnings = std::move(rec.warnings);
  // A read-back from the cache proves only that the computer holds the bytes: the user reads
  // that before the card may count as safe to format.
  for (const DestResult& d : out.dests)
    if (d.cachedReadbacks > 0) out.warnings.push_back(cached_read_backs_sentence(d.path, d.cachedReadbacks));
  out.notes = std::move(rec.notes);
  Speeds sp = speeds_from_counters(run.counters);
  sp.overlapped = run.overlapped;
  out.speeds = sp;
  return out;
}

// The outcome and a copy of the journal in each destination's report folder; on a drive
// flushed whole they are left as parts for its second flush. A failure is only said on the
// standard error stream: the copies themselves are what counts.
void write_report_folders(const RunState& run, const Outcome& out, const std::string& journalBytes,
                          std::vector<DriveRecords>& drives) {
  const Plan& plan = run.plan;
  const std::string outcomeBytes = outcome_to_json(out);
  auto write = [&](std::size_t d) {
    if (out.dests[d].stopped && out.dests[d].verifiedFiles == 0) return;
    if (run.drive_gone(d)) return;
    const std::string folder = join_path(plan.dests[d], plan.reportFolder);
    // Made below the destination, never through a link. A drive flushed whole puts the folder's
    // name there with the copies; on one flushed file by file its name is flushed now.
    Status st = drives[d].flush ? run.io.make_folders_below(plan.dests[d], plan.reportFolder)
                                : make_folder_durably_below(run.io, plan.dests[d], plan.reportFolder);
    if (st && drives[d].flush) {
      for (const auto& [name, bytes] : {std::pair<std::string, const std::string&>{outcome_copy_name(plan.id), outcomeBytes},
                                        std::pair<std::string, const std::string&>{journal_copy_name(plan.id), journalBytes}}) {
        const std::string path = join_path(folder, name);
        (void)run.io.remove_file(path + ".mavikord-part");  // a part left by a run that died here
        if (st = write_new_unflushed(run.io, path + ".mavikord-part", bytes); !st) break;
        drives[d].parts.push_back(path);
      }
      if (!st) {
        for (const auto& path : drives[d].parts) (void)run.io.remove_file(path + ".mavikord-part");
        drives[d].parts.clear();
      }
    } else {
      if (st) st = write_outcome_copy(run.io, folder, plan.id, outcomeBytes);
      if (st) st = write_journal_copy(run.io, folder, plan.id, journalBytes);
    }
    if (!st) std::fprintf(stderr, "offload report not written on %s: %s\n", plan.dests[d].c_str(), st.error().words().c_str());
  };
  // Beside each other: a drive flushed file by file waits for its disk at each copy.
  std::vector<std::thread> threads;
  for (std::size_t d = 0; d < plan.dests.size(); ++d) {
    try {
      threads.emplace_back(write, d);
    } catch (const std::system_error&) {
      write(d);
    }
  }
  for (auto& t : threads) t.join();
}

// The second flush: the chains' names and the report copies on each drive flushed whole; the
// copies then take their names, which need no flush of their own (a copy lost to a power cut
// is the old one or none, and the journal's end doesn't wait for it). A drive whose flush
// fails has no generation the journal may record.
void finish_drive_records(const RunState& run, Outcome& out, std::vector<DriveRecords>& drives) {
  std::vector<bool> wanted(drives.size());
  for (std::size_t d = 0; d < drives.size(); ++d)
    wanted[d] = drives[d].flush && (drives[d].staged || !drives[d].parts.empty());
  const std::vector<Status> second = flush_drives(drives, wanted);
  for (std::size_t d = 0; d < drives.size(); ++d) {
    if (!wanted[d]) continue;
    if (const Status& names = second[d]; !names) {
      if (drives[d].staged) {
        out.warnings.push_back(record_not_written(run, d, "drive flush failed: " + names.error().words()));
        out.dests[d].mhl.reset();
        drives[d].staged.reset();
      }
      for (const auto& path : drives[d].parts) (void)run.io.remove_file(path + ".mavikord-part");
      std::fprintf(stderr, "offload report not written on %s: %s\n", run.plan.dests[d].c_str(), names.error().words().c_str());
      continue;
    }
    for (const auto& path : drives[d].parts) {
      if (auto r = run.io.replace_unflushed(path + ".mavikord-part", path); !r) {
        (void)run.io.remove_file(path + ".mavikord-part");
        std::fprintf(stderr, "offload report not written on %s: %s\n", run.plan.dests[d].c_str(), r.error().words().c_str());
      }
    }
  }
}

// The journal as it will stand once the staged generations are recorded: what the copy in
// each report folder holds.
std::string journal_with(const RunState& run, const std::vector<Record>& pending) {
  std::string bytes = bytes_or_empty(run.io.read_all(run.plan.journal));
  if (pending.empty()) return bytes;
  if (!bytes.empty() && bytes.back() != '\n') bytes += '\n';
  for (const Record& r : pending) {
    try {
      bytes += journal_line(r) + '\n';
    } catch (const nlohmann::json::exception&) {
      // append_journal_record refuses such a record with its own sentence.
    }
  }
  return bytes;
}

}  // namespace

Result<Outcome> finish_run(RunState& run, RunRecords& rec, const ResumeState& resume) {
  add_stop_warnings(run, rec);
  settle_earlier_stops(run, rec);
  std::vector<std::string> cardChanged = check_card_again(run, rec);
  settle_record_folders(run, rec);
  std::vector<DriveRecords> drives = open_drive_records(run, rec);
  MK_ASSIGN(manifests, write_mhl_records(run, rec, resume, drives));
  put_generations_on_drives(run, rec, drives, manifests);
  std::vector<Record> pending;
  for (std::size_t d = 0; d < drives.size(); ++d)
    if (drives[d].staged && manifests[d]) pending.push_back(Record{Record::Mhl{d, *manifests[d]}});
  Outcome out = make_outcome(run, rec, std::move(cardChanged), std::move(manifests));
  write_report_folders(run, out, journal_with(run, pending), drives);
  finish_drive_records(run, out, drives);
  // The journal's end comes after every generation it records is on its drive.
  std::vector<Record> last;
  for (const Record& r : pending)
    if (drives[std::get<Record::Mhl>(r.v).dest].staged) last.push_back(r);
  if (!run.cancelled) last.push_back(Record{Record::Done{utc_now()}});
  if (auto w = append_journal_record(run.plan.journal, run.io, last); !w) {
    return fail(journal_write_error(w.error()));
  }
  run.progress.phase = kPhaseDone;
  run.progressFn(run.progress);
  return out;
}

}  // namespace mk
