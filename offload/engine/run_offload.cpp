/*
 * Takes one card through a whole offload: it lists the card, checks the plan, starts or resumes
 * the journal, prepares the destinations, copies, then writes manifests, reports and the outcome.
 * The journal ties runs together: its start record fixes the listing, and later records let a
 * resumed run skip copies that are still in place. RunState carries files, results, queue and stop
 * reasons between the steps, and its files and results share one index. A set-up problem on one
 * drive stops that drive, while a bad plan, a changed card or a failed journal write ends the run
 * with an error.
 */
#include "offload/engine/run_offload.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "common/text.h"
#include "offload/engine/batch.h"
#include "offload/listing.h"
#include "offload/mhl/mhl_write.h"
#include "offload/power/keep_awake.h"
#include "offload/system_entry.h"
#include "offload/timestamp.h"

namespace mk {
namespace {

// Drops trailing slashes but keeps a lone one: "/a/Card//" becomes "/a/Card", and "/" stays "/" so
// the root doesn't turn into an empty path.
std::string trimmed(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return std::string(p);
}

// Whole path components: /a/Card is not inside /a/Car.
bool inside_or_equal(const std::string& inner, const std::string& outer) {
  std::string a = trimmed(inner), b = trimmed(outer);
  if (a == b) return true;
  // The root needs its own case because it keeps its slash: for "/Card" the test below would look
  // at index 1 and find 'C', not a slash.
  if (b == "/") return true;
  // The length test comes first so that a[b.size()] is in range; for "/a/Card" against "/a/Car" it
  // reads index 6, a 'd', and answers no.
  return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/';
}

// Decimal gigabytes: 4294967296 bytes shows as 4.3.
std::string gb(std::uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1e9); }

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

struct Setup {
  std::vector<Entry> cardListing;
  std::vector<Entry> offloadListing;
  std::vector<std::string> skippedTop;
  std::size_t skipped = 0;
};

}  // namespace

Result<Outcome> run_offload(const Io& io, const Plan& plan, const Tuning& tuning,
                            const ProgressFn& progress, const std::atomic<bool>& cancel) {
  return run_offload(io, plan, tuning, progress, cancel, EngineLimits{});
}

Result<Outcome> run_offload(const Io& io, const Plan& plan, const Tuning& tuning,
                            const ProgressFn& progress, const std::atomic<bool>& cancel,
                            const EngineLimits& limits) {
  KeepAwake awake = keep_awake();
  const std::string started = utc_now();
  const std::size_t nd = plan.dests.size();
  if (nd == 0) return fail("No destination chosen.");
  for (const auto& d : plan.dests) {
    // Tested both ways round, so either nesting is refused; equal paths fail too.
    if (inside_or_equal(d, plan.source) || inside_or_equal(plan.source, d)) {
      return fail(fmt::format("A destination can't be inside the card, or the card inside a destination: {}", d));
    }
  }

  auto listed = io.list_folder(plan.source);
  if (!listed) return fail(fmt::format("Couldn't read the card: {}", listed.error().text));
  Setup s;
  std::set<std::string> skippedTop;
  for (auto& e : *listed) {
    if (is_system_entry(e.rel)) {
      ++s.skipped;
      // Keeps the first path component: "a/b/c" gives "a". A name with no slash makes find answer
      // npos, and substr then takes it whole.
      skippedTop.insert(e.rel.substr(0, e.rel.find('/')));
    } else {
      s.cardListing.push_back(std::move(e));
    }
  }

  if (plan.files) {
    // As a set, a file selected twice counts once. One missing file refuses the whole selection,
    // before a start record could be written for it.
    std::set<std::string> wanted(plan.files->begin(), plan.files->end());
    std::vector<Entry> kept;
    std::set<std::string> found;
    for (auto& e : s.cardListing) {
      if (wanted.count(e.rel)) {
        found.insert(e.rel);
        kept.push_back(e);
      }
    }
    std::vector<std::string> missing;
    for (const auto& w : wanted) {
      if (!found.count(w)) missing.push_back(w);
    }
    if (!missing.empty()) {
      std::string names;
      for (std::size_t i = 0; i < missing.size() && i < 3; ++i) names += (i ? ", " : "") + missing[i];
      // The count covers all the missing files but at most three are named: five missing gives "5
      // of the files", three names and the ellipsis.
      return fail(fmt::format("{} of the files to copy aren't in {} any more ({}{}). Nothing was copied.",
                              missing.size(), plan.source, names, missing.size() >= 4 ? ", …" : ""));
    }
    s.cardListing = std::move(kept);
  }

  // The raw records are kept beside the replayed state because their order is needed again below,
  // to tell which copies a manifest already lists.
  const std::vector<Record> journalRecords = read_journal(io, plan.journal);
  const ResumeState resume = replay_journal(journalRecords);

  std::vector<std::string> warnings, notes;
  if (s.skipped > 0) {
    std::string names;
    std::size_t i = 0;
    for (const auto& n : skippedTop) {
      if (i == 4) break;
      names += (i++ ? ", " : "") + n;
    }
    notes.push_back(fmt::format("{} file{} the computer keeps on the card ({}) left out: they aren't the camera's.",
                                s.skipped, plural(s.skipped), names));
  }

  std::vector<std::string> destTexts;
  for (const auto& d : plan.dests) destTexts.push_back(lossy_utf8(d));

  if (!resume.start) {
    Record::Start st{plan.id, lossy_utf8(plan.source), destTexts, std::string(algorithm_text(plan.algorithm)),
                     plan.fullVerify, started, s.cardListing};
    // Journalled before any destination is touched: a resume compares the card with the listing
    // stored here.
    if (auto w = append_journal_record(plan.journal, io, {Record{st}}); !w) return fail(journal_write_error(w.error()));
    s.offloadListing = s.cardListing;
  } else {
    const Record::Start& st = *resume.start;
    // Destinations must match in number and order, not just as a set, because journal records name
    // them by index.
    bool same = st.id == plan.id && trimmed(st.source) == trimmed(lossy_utf8(plan.source)) && st.dests.size() == nd;
    for (std::size_t i = 0; same && i < nd; ++i) same = trimmed(st.dests[i]) == trimmed(destTexts[i]);
    if (!same) return fail("This journal belongs to a different offload.");
    std::vector<Entry> before;
    for (const auto& e : st.files) {
      if (!is_system_entry(e.rel)) before.push_back(e);
    }
    // A selection offloads only its files; the rest of the card may change freely.
    auto changes = listing_changes(before, s.cardListing);
    if (!changes.empty()) {
      std::string lines;
      for (std::size_t i = 0; i < changes.size(); ++i) lines += (i ? ", " : "") + changes[i];
      return fail(fmt::format("The card has changed since this offload started ({}). Start a new offload of this card.", lines));
    }
    notes.push_back("Resumed from the journal.");
    // The journal's listing becomes the work list, not the fresh one. The two can still differ in
    // nanoseconds, which listing_changes ignores, and the manifest entries take their times from
    // here.
    s.offloadListing = std::move(before);
  }

  RunState run(io, plan, tuning, progress, cancel, limits, 0);
  std::vector<std::string> links;
  for (const auto& e : s.offloadListing) {
    if (e.kind == EntryKind::link) links.push_back(e.rel);
    else run.files.push_back(e);
  }
  if (!links.empty()) {
    warnings.push_back(fmt::format("{} link{} on the card recorded, not copied.", links.size(), plural(links.size())));
  }
  for (const auto& e : run.files) {
    // One row per file in the order of run.files, with one state per destination; the loops below
    // use the same f and d for both.
    run.results.push_back(FileResult{e.rel, e.size, std::nullopt, false, std::vector<DestState>(nd)});
  }
  std::map<std::string, std::size_t> fileIndex;
  for (std::size_t i = 0; i < run.files.size(); ++i) fileIndex[run.files[i].rel] = i;

  // Which copies an earlier manifest already lists, from the order of the journal's records.
  std::set<std::pair<std::size_t, std::string>> covered;
  {
    // Verified copies wait per destination until a manifest record for that destination covers
    // them. With the records verified A, manifest, verified B, A is covered and B still needs a
    // manifest entry.
    std::map<std::size_t, std::vector<std::string>> seen;
    for (const auto& r : journalRecords) {
      if (auto* v = std::get_if<Record::Verified>(&r.v)) seen[v->dest].push_back(v->rel);
      else if (auto* m = std::get_if<Record::Mhl>(&r.v)) {
        for (auto& rel : seen[m->dest]) covered.insert({m->dest, rel});
        seen[m->dest].clear();
      }
    }
  }
  for (const auto& [key, value] : resume.verified) {
    const auto& [d, rel] = key;
    auto it = fileIndex.find(rel);
    if (d >= nd || it == fileIndex.end()) continue;
    // The journal's word isn't enough: the copy must still be there with the metadata recorded for
    // it. If the lookup fails or differs, the row isn't marked verified and the file is copied
    // again.
    auto there = io.metadata(join_path(plan.dests[d], rel));
    if (there && *there && **there == value.second) {
      FileResult& row = run.results[it->second];
      row.dests[d] = DestState::verified(value.first, false);
      row.sourceHash = value.first;
      run.hashDates[{d, rel}] = started;
    } else {
      // The file will be copied afresh, so it must be free to enter a new manifest.
      covered.erase({d, rel});
      warnings.push_back(fmt::format("{} was verified on {} before but isn't there now; copying again.", rel, plan.dests[d]));
    }
  }
  for (const auto& [rel, hash] : resume.sourceVerified) {
    auto it = fileIndex.find(rel);
    if (it == fileIndex.end()) continue;
    FileResult& row = run.results[it->second];
    // A source check made against another hash doesn't count. The row stays unverified, so a
    // full-verify run queues the file again.
    if (row.sourceHash && *row.sourceHash != hash) continue;
    row.sourceVerified = true;
    row.sourceHash = hash;
  }
  for (const auto& [d, reason] : resume.stopped) {
    // A warning only: the old reason isn't put into stopReasons, so the drive gets another try in
    // this run.
    if (d < nd) warnings.push_back(fmt::format("{} had stopped before: {}", plan.dests[d], reason));
  }

  // Destination set-up.
  std::vector<VolumeInfo> volumes;
  for (const auto& d : plan.dests) volumes.push_back(io.volume_info(d));
  std::vector<Record> setupRecords;
  const Entry* bigFile = nullptr;
  for (const auto& e : run.files) {
    // 4294967296 is 2^32, one byte more than the largest file FAT32 can hold. The first such file
    // is enough for the warning below.
    if (e.size >= 4294967296ULL) {
      bigFile = &e;
      break;
    }
  }
  for (std::size_t d = 0; d < nd; ++d) {
    std::uint64_t toCopy = 0;
    for (std::size_t f = 0; f < run.files.size(); ++f) {
      // Copies already verified need no new room: with 6 of 10 GB in place, 4 GB plus the margin
      // is asked for.
      if (run.results[f].dests[d].state == DestStateKind::pending) toCopy += run.files[f].size;
    }
    if (is_fat_filesystem(volumes[d])) {
      for (const auto& e : run.files) {
        if (e.size > 4294967295ULL) {
          run.stopReasons[d] = fmt::format("This drive's file system ({}) can't hold files of 4 GB or more, and {} is {} GB.",
                                           volumes[d].fsType.value_or(""), e.rel, gb(e.size));
          break;
        }
      }
    }
    // Each check runs only while the drive is still in, so the first reason stands and no folder
    // is made on a refused drive.
    if (!run.stopped(d)) {
      // If the free space can't be read, the drive isn't refused for it.
      if (auto free = io.free_space(plan.dests[d]); free && *free < toCopy + tuning.spaceMargin) {
        run.stopReasons[d] = fmt::format("Not enough space: {} GB needed, {} GB free.", gb(toCopy + tuning.spaceMargin), gb(*free));
      }
    }
    if (!run.stopped(d)) {
      if (auto made = io.create_dir_all(plan.dests[d]); !made) {
        run.stopReasons[d] = "Couldn't create the folder: " + made.error().text;
      }
    }
    // Collected here and journalled after the loop, so that a resume can tell why the drive
    // stopped.
    if (run.stopped(d)) setupRecords.push_back(Record{Record::DestStopped{d, *run.stopReasons[d]}});
    if (volumes[d].network) {
      warnings.push_back(fmt::format("{} is a network drive: it's verified by reading back over the network, but it can't count as one of the separate copies.", plan.dests[d]));
      if (bigFile) {
        warnings.push_back(fmt::format("Mavikord can't tell which file system is behind the network drive {}: if it's FAT32, {} ({} GB) and any other file of 4 GB or more will fail there.",
                                       plan.dests[d], bigFile->rel, gb(bigFile->size)));
      }
    } else if (!volumes[d].physical) {
      warnings.push_back(fmt::format("Couldn't confirm which physical drive {} is on.", plan.dests[d]));
    }
  }
  for (std::size_t a = 0; a < nd; ++a) {
    for (std::size_t b = a + 1; b < nd; ++b) {
      // Two unknown devices don't count as the same one. With b starting after a, three
      // destinations give the pairs 0-1, 0-2 and 1-2.
      if (volumes[a].device && volumes[b].device && *volumes[a].device == *volumes[b].device) {
        warnings.push_back(fmt::format("{} and {} are on the same drive, so they count as one copy.", plan.dests[a], plan.dests[b]));
      }
    }
  }
  if (auto w = append_journal_record(plan.journal, io, setupRecords); !w) return fail(journal_write_error(w.error()));

  bool noDrive = false;
  if (run.all_stopped()) {
    std::string items;
    for (std::size_t d = 0; d < nd; ++d) {
      items += fmt::format("{}{}: {}", d ? "; " : "", plan.dests[d], strip_full_stops(run.stopReasons[d].value_or("")));
    }
    // The run goes on from here, so the outcome is still built. noDrive also keeps the later
    // "Every drive stopped" warning from repeating this one.
    warnings.push_back(fmt::format("No drive could take this card, so nothing was copied. {}.", items));
    noDrive = true;
  }

  // Part files an interrupted run of this offload left behind. Only this offload's own names
  // are touched: another offload into the same folder may be writing its part files now.
  for (std::size_t d = 0; d < nd; ++d) {
    if (run.stopped(d)) continue;
    // The result is dropped because having no part file to remove is normal.
    for (const auto& e : run.files) (void)io.remove_file(join_path(plan.dests[d], e.rel) + ".mavikord-part");
  }

  // Work and first progress.
  EngineProgress& pr = run.progress;
  pr.totalFiles = run.files.size();
  for (const auto& e : run.files) pr.totalBytes += e.size;
  for (std::size_t f = 0; f < run.files.size(); ++f) {
    std::vector<std::size_t> todo;
    for (std::size_t d = 0; d < nd; ++d) {
      if (!run.stopped(d) && run.results[f].dests[d].state == DestStateKind::pending) todo.push_back(d);
    }
    // A file with no copies left to make is still queued when a full verify lacks its source
    // check.
    if (todo.empty() && (!plan.fullVerify || run.results[f].sourceVerified)) {
      run.file_finished(f);
    } else {
      run.queue.push_back(WorkItem{std::move(todo), f, 1});
    }
  }
  // Work counts each byte twice, once copied and once read back: 3 of 10 GB already done starts at
  // 6 of 20.
  pr.workDone = pr.workBase = 2 * pr.doneBytes;
  pr.workTotal = 2 * pr.totalBytes;
  run.counters.copiedBytes = pr.doneBytes;
  run.counters.readBackBytes = pr.doneBytes;
  run.refresh_alerts();
  pr.phase = noDrive ? kPhaseNoDrive : kPhaseCopying;
  progress(pr);

  try {
    // A returned error and both kinds of exception leave before manifests, reports and the done
    // record; what the journal already holds stays for a resume.
    if (auto looped = copy_batch_loop(run); !looped) return fail(looped.error());
  } catch (const EngineFault& fault) {
    return fail(fault.text);
  } catch (const std::exception& e) {
    return fail(fmt::format("The offload failed unexpectedly: {}.", e.what()));
  }

  if (run.cardGone) {
    warnings.push_back("The card was taken out (or its reader unplugged) during the copy, so copying stopped. Put it back and Resume: only what's missing is copied.");
  }
  if (!noDrive && !run.cancelled && run.all_stopped()) {
    std::size_t n = 0;
    for (const auto& r : run.results) {
      // Counts files, not copies: one file pending on two drives adds 1.
      if (std::any_of(r.dests.begin(), r.dests.end(), [](const DestState& st) { return st.state == DestStateKind::pending; })) ++n;
    }
    if (n > 0) {
      warnings.push_back(fmt::format("Every drive stopped, so copying stopped with {} file{} still to copy. Sort the drives out and Resume: only what's missing is copied.", n, plural(n)));
    }
  }

  pr = progress_snapshot(run.counters, pr);
  pr.phase = kPhaseCheckingCard;
  progress(pr);
  std::vector<std::string> cardChanged;
  if (auto again = io.list_folder(plan.source)) {
    std::vector<Entry> now;
    for (auto& e : *again) {
      if (!is_system_entry(e.rel)) now.push_back(std::move(e));
    }
    if (plan.files) {
      // Only the selected files matter to a selective offload.
      std::set<std::string> wanted(plan.files->begin(), plan.files->end());
      std::erase_if(now, [&](const Entry& e) { return !wanted.count(e.rel); });
    }
    // Changes made during the copy are reported in the outcome and don't fail the run.
    cardChanged = listing_changes(s.offloadListing, now);
  } else if (!run.cardGone) {
    cardChanged.push_back("the card couldn't be listed again: " + again.error().text);
  }

  pr.phase = kPhaseWritingRecords;
  progress(pr);
  std::vector<std::optional<std::string>> manifests(nd);
  for (std::size_t d = 0; d < nd; ++d) {
    if (auto it = resume.mhl.find(d); it != resume.mhl.end()) manifests[d] = it->second;
    std::vector<MhlEntry> entries;
    for (std::size_t f = 0; f < run.files.size(); ++f) {
      const DestState& st = run.results[f].dests[d];
      // Takes verified copies that no earlier manifest lists. If there are none, no new generation
      // is written and the manifest path from the journal stands.
      if (!st.is_verified() || covered.count({d, run.files[f].rel})) continue;
      auto date = run.hashDates.find({d, run.files[f].rel});
      entries.push_back(MhlEntry{run.files[f].rel, st.hash, date != run.hashDates.end() ? date->second : utc_now(),
                                 run.files[f].size, UnixTime{run.files[f].mtime_s, run.files[f].mtime_ns}});
    }
    if (entries.empty()) continue;
    auto present = io.metadata(plan.dests[d]);
    if (!present || !*present) {
      warnings.push_back(fmt::format("Couldn't write the ASC MHL record on {}: the drive isn't there any more. Resume when it's back and the record is written then.", plan.dests[d]));
      // No manifest record is journalled either, so the next resume finds these copies uncovered
      // and tries again.
      manifests[d].reset();
      continue;
    }
    MhlCreator creator{plan.hostname, plan.tool, plan.toolVersion, plan.reportFolder, plan.comment};
    auto written = write_ascmhl(io, plan.dests[d], plan.algorithm, entries, creator, UnixTime::now());
    if (!written) {
      warnings.push_back(fmt::format("Couldn't write the ASC MHL record on {}: {}", plan.dests[d], written.error()));
      manifests[d].reset();
      continue;
    }
    manifests[d] = lossy_utf8(*written);
    // Journalled after the manifest is written: if the run ends in between, a resume lists the
    // copies again rather than leaving them out.
    if (auto w = append_journal_record(plan.journal, io, {Record{Record::Mhl{d, *manifests[d]}}}); !w) {
      return fail(journal_write_error(w.error()));
    }
  }

  Outcome out;
  out.id = plan.id;
  out.source = lossy_utf8(plan.source);
  out.algorithm = plan.algorithm;
  out.fullVerify = plan.fullVerify;
  out.started = started;
  out.finished = utc_now();
  // Copied, not moved, because the loop below still counts verified files from run.results.
  out.files = run.results;
  for (std::size_t d = 0; d < nd; ++d) {
    DestResult r;
    r.path = destTexts[d];
    r.volume = volumes[d];
    r.stopped = run.stopReasons[d];
    r.mhl = manifests[d];
    for (const auto& f : run.results) r.verifiedFiles += f.dests[d].is_verified() ? 1 : 0;
    r.cachedReadbacks = run.cachedReadbacks[d];
    out.dests.push_back(std::move(r));
  }
  out.links = std::move(links);
  out.cardChanged = std::move(cardChanged);
  out.cancelled = run.cancelled;
  out.warnings = std::move(warnings);
  out.notes = std::move(notes);
  Speeds sp = speeds_from_counters(run.counters);
  sp.overlapped = run.overlapped;
  out.speeds = sp;

  const std::string outcomeBytes = outcome_to_json(out);
  const std::string journalBytes = bytes_or_empty(io.read_all(plan.journal));
  for (std::size_t d = 0; d < nd; ++d) {
    // A stopped drive still gets the reports if it holds at least one verified copy.
    if (out.dests[d].stopped && out.dests[d].verifiedFiles == 0) continue;
    auto present = io.metadata(plan.dests[d]);
    if (!present || !*present) continue;
    const std::string folder = join_path(plan.dests[d], plan.reportFolder);
    IoStatus st = io.create_dir_all(folder);
    if (st) st = write_outcome_copy(io, folder, plan.id, outcomeBytes);
    if (st) st = write_journal_copy(io, folder, plan.id, journalBytes);
    // The outcome is already turned into bytes by now, so a failed report goes to stderr instead
    // of its warnings.
    if (!st) std::fprintf(stderr, "offload report not written on %s: %s\n", plan.dests[d].c_str(), st.error().text.c_str());
  }

  // Only a cancel holds back the done record; stopped drives alone don't.
  if (!run.cancelled) {
    if (auto w = append_journal_record(plan.journal, io, {Record{Record::Done{utc_now()}}}); !w) {
      return fail(journal_write_error(w.error()));
    }
  }
  pr.phase = kPhaseDone;
  progress(pr);
  return out;
}

}  // namespace mk
