// The end of a run, after the last batch: how copying ended, the card listed again, the ASC
// MHL records, the outcome and its copies on the drives, and the journal's last record.
#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "common/counted.h"
#include "common/text.h"
#include "offload/engine/run_steps.h"
#include "offload/listing.h"
#include "offload/mhl/mhl_write.h"
#include "offload/paths.h"
#include "offload/system_entry.h"
#include "offload/timestamp.h"

namespace mk {
namespace {


void add_stop_warnings(const RunState& run, RunRecords& rec) {
  if (run.cardGone) {
    rec.warnings.push_back(
        "The card was taken out (or its reader unplugged) during the copy, so copying stopped. Put it back and Resume: only what's missing is copied.");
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
std::vector<std::string> check_card_again(RunState& run, const RunRecords& rec) {
  run.progress = progress_snapshot(run.counters, run.progress);
  run.progress.phase = kPhaseCheckingCard;
  run.progressFn(run.progress);
  auto again = run.io.list_folder(run.plan.source);
  if (!again) {
    if (run.cardGone) return {};
    return {"the card couldn't be listed again: " + again.error().text};
  }
  std::vector<Entry> now;
  for (auto& e : *again) {
    if (!is_system_entry(e.rel)) now.push_back(std::move(e));
  }
  if (run.plan.files) {
    // Only the selected files matter to a selective offload.
    std::set<std::string> wanted(run.plan.files->begin(), run.plan.files->end());
    std::erase_if(now, [&](const Entry& e) { return !wanted.count(e.rel); });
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

// One new generation per destination that has copies no earlier manifest lists. Answers the
// manifest paths (none where nothing was written) or the journal's error.
Result<std::vector<std::optional<std::string>>> write_mhl_records(RunState& run, RunRecords& rec, const ResumeState& resume) {
  run.progress.phase = kPhaseWritingRecords;
  run.progressFn(run.progress);
  const Plan& plan = run.plan;
  std::vector<ChainBlock> cardChain;
  if (rec.cardHasChain) {
    auto bytes = run.io.read_all(join_path(plan.source, kHistoryChain));
    auto blocks = bytes ? parse_chain(*bytes) : Result<std::vector<ChainBlock>>(fail(bytes.error().text));
    if (blocks) cardChain = std::move(*blocks);
    else rec.warnings.push_back(fmt::format("The card's own ASC MHL chain couldn't be read ({}), so its earlier generations aren't carried on.", blocks.error()));
  }
  std::vector<std::optional<std::string>> manifests(plan.dests.size());
  for (std::size_t d = 0; d < plan.dests.size(); ++d) {
    if (auto it = resume.mhl.find(d); it != resume.mhl.end()) manifests[d] = it->second;
    std::vector<MhlEntry> entries;
    for (std::size_t f = 0; f < run.files.size(); ++f) {
      const Entry& e = run.files[f];
      const DestState& st = run.results[f].dests[d];
      // The card's history is the record of earlier copies, not a file of this one.
      if (is_card_history(e.rel)) continue;
      const std::optional<std::string>& cardHash = run.results[f].sourceHash;
      if (st.state == DestStateKind::failed && st.kind == FailKind::writtenIntoSinceCopied && plan.keptOriginals &&
          cardHash) {
        // The master holds the user's work now; the untouched copy beside it is the card's
        // file this run read back, so the generation records that copy under its own name.
        entries.push_back(MhlEntry{e.rel + plan.keptOriginals->suffix, *cardHash, utc_now(), e.size,
                                   UnixTime{e.mtime_s, e.mtime_ns}});
        continue;
      }
      if (!st.is_verified() || rec.covered.count({d, e.rel})) continue;
      auto date = run.hashDates.find({d, e.rel});
      entries.push_back(MhlEntry{e.rel, st.hash, date != run.hashDates.end() ? date->second : utc_now(), e.size,
                                 UnixTime{e.mtime_s, e.mtime_ns}});
    }
    if (entries.empty()) continue;
    if (run.drive_gone(d)) {
      rec.warnings.push_back(fmt::format("Couldn't write the ASC MHL record on {}: the drive isn't there any more. Resume when it's back and the record is written then.", plan.dests[d]));
      manifests[d].reset();
      continue;
    }
    MhlCreator creator{plan.hostname, plan.tool, plan.toolVersion, plan.reportFolder, plan.comment};
    auto written = write_ascmhl(run.io, plan.dests[d], plan.algorithm, entries, creator, UnixTime::now(),
                                carried_generations(run, cardChain, d));
    if (!written) {
      rec.warnings.push_back(fmt::format("Couldn't write the ASC MHL record on {}: {}", plan.dests[d], written.error()));
      manifests[d].reset();
      continue;
    }
    manifests[d] = lossy_utf8(*written);
    if (auto w = append_journal_record(plan.journal, run.io, {Record{Record::Mhl{d, *manifests[d]}}}); !w) {
      return fail(journal_write_error(w.error()));
    }
  }
  return manifests;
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

// The outcome and a copy of the journal in each destination's report folder. A failure is
// only said on the standard error stream: the copies themselves are what counts.
void write_report_folders(const RunState& run, const Outcome& out) {
  const Plan& plan = run.plan;
  const std::string outcomeBytes = outcome_to_json(out);
  const std::string journalBytes = bytes_or_empty(run.io.read_all(plan.journal));
  for (std::size_t d = 0; d < plan.dests.size(); ++d) {
    if (out.dests[d].stopped && out.dests[d].verifiedFiles == 0) continue;
    if (run.drive_gone(d)) continue;
    const std::string folder = join_path(plan.dests[d], plan.reportFolder);
    IoStatus st = run.io.create_dir_all(folder);
    if (st) st = write_outcome_copy(run.io, folder, plan.id, outcomeBytes);
    if (st) st = write_journal_copy(run.io, folder, plan.id, journalBytes);
    if (!st) std::fprintf(stderr, "offload report not written on %s: %s\n", plan.dests[d].c_str(), st.error().text.c_str());
  }
}

}  // namespace

Result<Outcome> finish_run(RunState& run, RunRecords& rec, const ResumeState& resume) {
  add_stop_warnings(run, rec);
  settle_earlier_stops(run, rec);
  std::vector<std::string> cardChanged = check_card_again(run, rec);
  MK_ASSIGN(manifests, write_mhl_records(run, rec, resume));
  Outcome out = make_outcome(run, rec, std::move(cardChanged), std::move(manifests));
  write_report_folders(run, out);
  if (!run.cancelled) {
    if (auto w = append_journal_record(run.plan.journal, run.io, {Record{Record::Done{utc_now()}}}); !w) {
      return fail(journal_write_error(w.error()));
    }
  }
  run.progress.phase = kPhaseDone;
  run.progressFn(run.progress);
  return out;
}

}  // namespace mk
