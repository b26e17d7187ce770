#include "offload/engine/run_offload.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "common/counted.h"
#include "common/text.h"
#include "offload/engine/batch.h"
#include "offload/engine/run_steps.h"
#include "offload/io/durable_files.h"
#include "offload/listing.h"
#include "offload/paths.h"
#include "offload/power/keep_awake.h"
#include "offload/system_entry.h"
#include "offload/timestamp.h"

namespace mk {
namespace {

std::string gb(std::uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1e9); }

std::string trimmed(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return std::string(p);
}

std::string first_names(const std::vector<std::string>& names, std::size_t most) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < most; ++i) out += (i ? ", " : "") + names[i];
  return out;
}

}  // namespace

const std::string* selected_as(const std::set<std::string>& wanted, const std::string& rel, std::string& readable) {
  if (auto it = wanted.find(rel); it != wanted.end()) return &*it;
  if (is_valid_utf8(rel)) return nullptr;
  readable = lossy_utf8(rel);
  auto it = wanted.find(readable);
  return it == wanted.end() ? nullptr : &*it;
}

namespace {

// Where `dest` lies now: the device of its nearest existing folder, and its volume's id.
DriveAtStart drive_now(const Io& io, const std::string& dest, const VolumeInfo& volume) {
  DriveAtStart out;
  out.volumeId = volume.volumeId;
  std::string folder = trimmed(dest);
  for (;;) {
    if (auto id = io.identity(folder); id && *id) {
      out.device = (*id)->device;
      break;
    }
    const std::string up = parent_path_of(folder);
    if (up.empty() || up == folder) break;
    folder = up;
  }
  return out;
}

// Whether a destination is on another volume now than at the offload's first start: a resume
// or a later run must not take the empty mount folder a drive left behind (on the computer's
// own disk, most often) for the drive. A drive mounted again may number its device otherwise;
// its volume id still says it is the one.
bool moved_off(const DriveAtStart& then, const DriveAtStart& now) {
  if (!then.device || now.device == then.device) return false;
  return !(then.volumeId && now.volumeId == then.volumeId);
}

bool moved_off_its_drive(const RunState& run, const RunRecords& rec, std::size_t d) {
  if (d >= rec.drivesAtStart.size() || !rec.drivesAtStart[d]) return false;
  return moved_off(*rec.drivesAtStart[d], drive_now(run.io, run.plan.dests[d], rec.volumes[d]));
}

// The plan's selection, or the refusal naming what is no longer on the card.
Status keep_selection(const Plan& plan, std::vector<Entry>& entries) {
  std::set<std::string> wanted(plan.files->begin(), plan.files->end());
  std::set<std::string> found;
  std::vector<Entry> kept;
  std::string readable;
  for (auto& e : entries) {
    const std::string* as = selected_as(wanted, e.rel, readable);
    if (!as) continue;
    found.insert(*as);
    kept.push_back(std::move(e));
  }
  std::vector<std::string> missing;
  for (const auto& w : wanted) {
    if (!found.count(w)) missing.push_back(w);
  }
  if (!missing.empty()) {
    return fail(fmt::format("{} of the files to copy aren't in {} any more ({}{}). Nothing was copied.",
                            missing.size(), plan.source, first_names(missing, 3), missing.size() >= 4 ? ", …" : ""));
  }
  entries = std::move(kept);
  return ok();
}

// Which copies an earlier manifest already lists: a "verified" record counts once an "mhl"
// record of its destination follows it in the journal.
std::set<std::pair<std::size_t, std::string>> covered_pairs(const std::vector<Record>& journal) {
  std::set<std::pair<std::size_t, std::string>> covered;
  std::map<std::size_t, std::vector<std::string>> seen;
  for (const auto& r : journal) {
    if (auto* v = std::get_if<Record::Verified>(&r.v)) {
      seen[v->dest].push_back(v->rel);
    } else if (auto* m = std::get_if<Record::Mhl>(&r.v)) {
      for (auto& rel : seen[m->dest]) covered.insert({m->dest, rel});
      seen[m->dest].clear();
    }
  }
  return covered;
}

// The room a run still takes on destination `d`: the files it has yet to write there, less
// what its own part files of an earlier, interrupted run already hold (they are removed before
// the copy, so their room comes back). A file already at its target is read back and compared,
// never written, so it takes nothing; nor does a copy verified before that is proved again.
// Counting the whole card instead refused the resume of a copy that had fitted at its start.
// Each file counts what it takes on this drive, its size rounded up to the drive's blocks, and
// each folder still to make a block: the start asks the same, and on an exFAT drive of 128 KiB
// clusters the copies written before a kill took far more than their bytes.
std::uint64_t room_still_needed(const RunState& run, const RunRecords& rec, std::size_t d) {
  const std::string& root = run.plan.dests[d];
  const std::uint64_t unit = run.io.allocation_unit(root).value_or(1);
  // Nothing can be there yet under a root that doesn't exist: a fresh roll folder costs no look
  // per file.
  auto rootThere = run.io.metadata(root);
  const bool look = !rootThere || *rootThere;
  std::vector<const Entry*> toWrite;
  std::uint64_t parts = 0;
  for (std::size_t f = 0; f < run.files.size(); ++f) {
    const Entry& e = run.files[f];
    if (look) {
      if (auto part = run.io.metadata(join_path(root, run.part_rel(e.rel))); part && *part)
        parts += room_on_drive(**part, unit);
    }
    if (run.results[f].dests[d].state != DestStateKind::pending || rec.reproving.count({d, e.rel})) continue;
    if (look) {
      if (auto there = run.io.metadata(join_path(root, e.rel)); there && *there) continue;
    }
    toWrite.push_back(&e);
  }
  const std::uint64_t room = room_of_copy(toWrite, unit, [&](const std::string& folder) {
    if (!look) return false;
    auto there = run.io.metadata(join_path(root, folder));
    return there && *there;
  });
  return room > parts ? room - parts : 0;
}

// What this offload's own entries on destination `d` took of the margin its start kept beside
// the copy, by an earlier run of it: each folder of the copy beyond the block the start counted
// for it (a folder of a few thousand stills holds several clusters of names on exFAT), and the
// records that run left (its ASC MHL manifests with their folder and chain, its report copies).
// A resume that asked the whole margin again on top of the rest refused a copy that had
// fitted at its start, with the drive as full as the start left room for. A folder the copy
// shares with earlier files counts whole, so a resume into a filled folder may keep less than
// the margin free; it still asks every block the rest of the card takes.
std::uint64_t margin_used(const RunState& run, const RunRecords& rec, std::size_t d, std::uint64_t unit) {
  const std::string& root = run.plan.dests[d];
  const std::uint64_t block = std::max<std::uint64_t>(unit, 1);
  auto room_of = [&](const std::string& path) -> std::uint64_t {
    auto there = run.io.metadata(path);
    return there && *there ? room_on_drive(**there, unit) : 0;
  };
  std::set<std::string> folders{""};
  for (const Entry& e : run.files)
    for (std::size_t slash = e.rel.find('/'); slash != std::string::npos; slash = e.rel.find('/', slash + 1))
      folders.insert(e.rel.substr(0, slash));
  std::uint64_t used = 0;
  for (const std::string& f : folders) {
    const std::uint64_t room = room_of(f.empty() ? root : join_path(root, f));
    if (room > block) used += room - block;
  }
  // A records folder that is also a folder of the card's was counted above.
  auto records_in = [&](const std::string& folder, const std::vector<std::string>& files) {
    std::uint64_t room = 0;
    for (const auto& f : files) room += room_of(f);
    if (room != 0 && !folders.count(folder)) room += room_of(join_path(root, folder));
    used += room;
  };
  const std::string report = join_path(root, run.plan.reportFolder);
  records_in(run.plan.reportFolder,
             {join_path(report, outcome_copy_name(run.plan.id)), join_path(report, journal_copy_name(run.plan.id))});
  const std::string mhlFolder = join_path(root, "ascmhl") + "/";
  std::vector<std::string> manifests;
  if (auto it = rec.manifestsBefore.find(d); it != rec.manifestsBefore.end()) {
    for (const auto& m : it->second)
      if (m.starts_with(mhlFolder)) manifests.push_back(m);
  }
  if (!manifests.empty()) manifests.push_back(mhlFolder + "ascmhl_chain.xml");
  records_in("ascmhl", manifests);
  return used;
}

// The FAT, space and folder checks of one destination; its stop reason, if any.
std::optional<std::string> destination_problem(const RunState& run, const RunRecords& rec, std::size_t d,
                                               const VolumeInfo& volume) {
  if (is_fat_filesystem(volume)) {
    for (const auto& e : run.files) {
      if (e.size > 4294967295ULL) {
        return fmt::format("This drive's file system ({}) can't hold files of 4 GB or more, and {} is {} GB.",
                           volume.fsType.value_or(""), e.rel, gb(e.size));
      }
    }
  }
  const std::string& root = run.plan.dests[d];
  // A resume asks what is left to write of the card and of the margin, each as its start
  // counted them: a copy that fitted at its start never lacks room at a resume.
  std::uint64_t margin = run.tuning.spaceMargin;
  if (rec.resumed) {
    const std::uint64_t used = margin_used(run, rec, d, run.io.allocation_unit(root).value_or(1));
    margin -= std::min(margin, used);
  }
  const std::uint64_t needed = room_still_needed(run, rec, d) + margin;
  if (auto free = run.io.free_space(root); free && *free < needed) return not_enough_space(needed, *free);
  if (auto made = make_folder_durably_below(run.io, root, ""); !made) return "Couldn't create the folder: " + made.error().words();
  return std::nullopt;
}

void add_volume_warnings(const RunState& run, RunRecords& rec) {
  const Entry* bigFile = nullptr;
  for (const auto& e : run.files) {
    if (e.size >= 4294967296ULL) {
      bigFile = &e;
      break;
    }
  }
  const auto& dests = run.plan.dests;
  for (std::size_t d = 0; d < dests.size(); ++d) {
    const VolumeInfo& v = rec.volumes[d];
    if (v.network) {
      rec.warnings.push_back(fmt::format(
          "{} is a network drive: it's verified by reading back over the network, but it can't count as one of the separate copies.",
          dests[d]));
      if (bigFile) {
        rec.warnings.push_back(fmt::format(
            "Mavikord can't tell which file system is behind the network drive {}: if it's FAT32, {} ({} GB) and any other file of 4 GB or more will fail there.",
            dests[d], bigFile->rel, gb(bigFile->size)));
      }
    } else if (!v.physical) {
      rec.warnings.push_back(fmt::format("Couldn't confirm which physical drive {} is on.", dests[d]));
    }
  }
  for (std::size_t a = 0; a < dests.size(); ++a) {
    for (std::size_t b = a + 1; b < dests.size(); ++b) {
      const auto& da = rec.volumes[a].device;
      const auto& db = rec.volumes[b].device;
      if (da && db && *da == *db) {
        rec.warnings.push_back(fmt::format("{} and {} are on the same drive, so they count as one copy.", dests[a], dests[b]));
      }
    }
  }
}

// Part files an interrupted run of this offload left behind. Only this offload's own names
// are touched: another offload into the same folder may be writing its part files now, and a
// card file whose own name ends ".mavikord-part" is a copy like any other. Each folder that
// would hold them is listed once and only the names there are removed: a card of a thousand
// files otherwise cost a thousand removals finding nothing on every drive at every start.
void remove_stale_part_files(const RunState& run) {
  for (std::size_t d = 0; d < run.plan.dests.size(); ++d) {
    if (run.stopped(d)) continue;
    std::map<std::string, std::set<std::string>> present;  // folder -> its names; none when unreadable
    std::set<std::string> unreadable;
    for (const auto& e : run.files) {
      const std::string rel = run.part_rel(e.rel);
      const std::size_t slash = rel.rfind('/');
      const std::string folder = slash == std::string::npos ? run.plan.dests[d] : join_path(run.plan.dests[d], rel.substr(0, slash));
      auto it = present.find(folder);
      if (it == present.end() && !unreadable.count(folder)) {
        if (auto names = run.io.read_dir(folder)) it = present.emplace(folder, std::set<std::string>(names->begin(), names->end())).first;
        else unreadable.insert(folder);
      }
      if (it != present.end() && !it->second.count(rel.substr(slash + 1))) continue;
      (void)run.io.remove_file(join_path(run.plan.dests[d], run.part_rel(e.rel)));
    }
  }
}

// Every file some running destination (or the card's second read) still needs, and the first
// progress of the run.
void queue_work_and_report(RunState& run, const RunRecords& rec) {
  EngineProgress& pr = run.progress;
  pr.totalFiles = run.files.size();
  for (const auto& e : run.files) pr.totalBytes += e.size;
  for (std::size_t f = 0; f < run.files.size(); ++f) {
    std::vector<std::size_t> todo;
    for (std::size_t d = 0; d < run.plan.dests.size(); ++d) {
      if (!run.stopped(d) && run.results[f].dests[d].state == DestStateKind::pending) todo.push_back(d);
    }
    if (todo.empty() && (!run.plan.fullVerify || run.results[f].sourceVerified)) run.file_finished(f);
    else run.queue.push_back(WorkItem{std::move(todo), f, 1});
  }
  pr.workDone = pr.workBase = 2 * pr.doneBytes;
  pr.workTotal = 2 * pr.totalBytes;
  run.counters.copiedBytes = pr.doneBytes;
  run.counters.readBackBytes = pr.doneBytes;
  run.refresh_alerts();
  pr.phase = rec.noDrive ? kPhaseNoDrive : kPhaseCopying;
  run.progressFn(pr);
}

}  // namespace

std::vector<bool> drives_gone_since_start(const Io& io, const Plan& plan) {
  std::vector<bool> gone(plan.dests.size(), false);
  const ResumeState resume = replay_journal(read_journal(io, plan.journal));
  if (!resume.start || !resume.start->drives || resume.start->drives->size() != plan.dests.size()) return gone;
  for (std::size_t d = 0; d < plan.dests.size(); ++d)
    gone[d] = moved_off((*resume.start->drives)[d], drive_now(io, plan.dests[d], io.volume_info(plan.dests[d])));
  return gone;
}

bool is_card_history(std::string_view rel) { return rel.starts_with(kHistoryFolder); }

Result<CardListing> check_plan_and_list_card(const Io& io, const Plan& plan) {
  if (plan.dests.empty()) return fail("No destination chosen.");
  for (const auto& d : plan.dests) {
    if (inside_or_equal(d, plan.source) || inside_or_equal(plan.source, d)) {
      return fail(fmt::format("A destination can't be inside the card, or the card inside a destination: {}", d));
    }
  }
  auto listed = io.list_folder(plan.source);
  if (!listed) return fail(fmt::format("Couldn't read the card: {}", listed.error().words()));
  CardListing card;
  for (auto& e : *listed) {
    if (is_system_entry(e.rel)) {
      ++card.skipped;
      card.skippedTop.insert(e.rel.substr(0, e.rel.find('/')));
    } else {
      card.entries.push_back(std::move(e));
    }
  }
  if (plan.files) MK_TRY(keep_selection(plan, card.entries));
  return card;
}

Status start_or_resume_journal(const Io& io, const Plan& plan, const CardListing& card, const ResumeState& resume,
                               RunRecords& rec) {
  if (!resume.start) {
    Record::Start st{plan.id, lossy_utf8(plan.source), rec.destTexts, std::string(algorithm_text(plan.algorithm)),
                     plan.fullVerify, rec.started, card.entries};
    // The volumes are looked up once: the set-up of the destinations takes them from here.
    st.drives.emplace();
    for (const auto& d : plan.dests) {
      rec.volumes.push_back(io.volume_info(d));
      st.drives->push_back(drive_now(io, d, rec.volumes.back()));
      rec.drivesAtStart.emplace_back(st.drives->back());
    }
    if (auto w = append_journal_record(plan.journal, io, {Record{st}}); !w) return fail(journal_write_error(w.error()));
    rec.offloadListing = card.entries;
    return ok();
  }
  const Record::Start& st = *resume.start;
  // The card may be mounted elsewhere than when the offload began (put back under another
  // name): its id and drives say the journal is this offload's, and the listing below says
  // whether the card is the one it began with.
  bool same = st.id == plan.id && st.dests.size() == plan.dests.size();
  for (std::size_t i = 0; same && i < plan.dests.size(); ++i) same = trimmed(st.dests[i]) == trimmed(rec.destTexts[i]);
  if (!same) return fail("This journal belongs to a different offload.");
  const bool moved = trimmed(st.source) != trimmed(lossy_utf8(plan.source));
  std::vector<Entry> before;
  for (const auto& e : st.files) {
    if (!is_system_entry(e.rel)) before.push_back(e);
  }
  // A selection offloads only its files; the rest of the card may change freely.
  auto changes = listing_changes(before, card.entries);
  if (!changes.empty()) {
    return fail(fmt::format("The card has changed since this offload started ({}). Start a new offload of this card.",
                            first_names(changes, changes.size())));
  }
  rec.resumed = true;
  if (st.drives && st.drives->size() == plan.dests.size())
    rec.drivesAtStart.assign(st.drives->begin(), st.drives->end());
  rec.notes.push_back("Resumed from the journal.");
  if (moved) rec.notes.push_back(fmt::format("The card was at {} when this offload began and is at {} now.", st.source, lossy_utf8(plan.source)));
  rec.offloadListing = std::move(before);
  return ok();
}

void resume_from_journal(RunState& run, RunRecords& rec, const std::vector<Record>& journal,
                         const ResumeState& resume) {
  const std::size_t nd = run.plan.dests.size();
  for (const auto& e : rec.offloadListing) {
    run.listed.insert(e.rel);
    if (e.kind == EntryKind::link) rec.links.push_back(e.rel);
    else if (e.kind == EntryKind::special) rec.specials.push_back(shown_name(e.rel));
    else if (e.rel == kHistoryChain) rec.cardHasChain = true;  // carried on in each chain, not copied
    else run.files.push_back(e);
  }
  if (!rec.links.empty() || !rec.specials.empty()) {
    // A folder chosen on a bigger drive is no card: the warning says where the links were.
    const auto vol = run.io.volume_info(run.plan.source);
    const bool card = vol.mount && trimmed(*vol.mount) == trimmed(run.plan.source);
    if (!rec.links.empty()) rec.warnings.push_back(links_sentence(rec.links.size(), card));
    if (!rec.specials.empty()) rec.warnings.push_back(special_files_sentence(rec.specials, card));
  }
  for (const auto& e : run.files) {
    run.results.push_back(FileResult{e.rel, e.size, std::nullopt, false, std::vector<DestState>(nd)});
  }
  std::map<std::string, std::size_t> fileIndex;
  for (std::size_t i = 0; i < run.files.size(); ++i) fileIndex[run.files[i].rel] = i;

  rec.covered = covered_pairs(journal);
  for (const auto& r : journal)
    if (auto* m = std::get_if<Record::Mhl>(&r.v)) rec.manifestsBefore[m->dest].insert(m->file);
  for (const auto& [key, value] : resume.verified) {
    const auto& [d, rel] = key;
    auto it = fileIndex.find(rel);
    if (d >= nd || it == fileIndex.end()) continue;
    const std::string target = join_path(run.plan.dests[d], rel);
    auto there = run.io.metadata(target);
    if (!there || !*there || **there != value.second) {
      rec.covered.erase({d, rel});
      const auto& kept = run.plan.keptOriginals;
      auto untouched = kept ? run.io.metadata(target + kept->suffix) : Result<std::optional<std::uint64_t>>(std::nullopt);
      const std::string& drive = run.plan.dests[d];
      if (there && *there && untouched && *untouched && **untouched == value.second) {
        // Written into since; the batch compares its untouched copy instead.
        rec.warnings.push_back(verified_before_warning(VerifiedBefore::writtenInto, rel, drive, run.plan));
      } else if (there && *there) {
        // A file of another size under the name: the batch never replaces it, so saying it is
        // copied again would send the user looking for a copy that was never made. Nor does it
        // read the card for it: the hash the card's file was verified with stays its checksum.
        rec.warnings.push_back(verified_before_warning(VerifiedBefore::changed, rel, drive, run.plan));
        FileResult& row = run.results[it->second];
        if (!row.sourceHash) row.sourceHash = value.first;
      } else {
        rec.warnings.push_back(verified_before_warning(VerifiedBefore::gone, rel, drive, run.plan));
      }
      continue;
    }
    // The size alone can't tell a copy edited in place, or another file put under its name,
    // from the one that was read back. Only the very file, untouched since, is taken on the
    // journal's word; any other is left pending, so the batch finds a file of the card's size
    // at the target and reads it back against the card before it counts.
    auto known = resume.verifiedIdentity.find(key);
    auto now = run.io.identity(target);
    if (known == resume.verifiedIdentity.end() || !now || !*now || **now != known->second) {
      rec.covered.erase({d, rel});
      rec.reproving.insert({d, rel});
      continue;
    }
    FileResult& row = run.results[it->second];
    row.dests[d] = DestState::verified(value.first, false);
    row.sourceHash = value.first;
    run.hashDates[{d, rel}] = rec.started;
  }
  for (const auto& [rel, hash] : resume.sourceVerified) {
    auto it = fileIndex.find(rel);
    if (it == fileIndex.end()) continue;
    FileResult& row = run.results[it->second];
    if (row.sourceHash && *row.sourceHash != hash) continue;
    row.sourceVerified = true;
    row.sourceHash = hash;
  }
  for (const auto& [d, reason] : resume.stopped) {
    if (d >= nd) continue;
    rec.warnings.push_back(fmt::format("{} had stopped before: {}", run.plan.dests[d], reason));
    rec.stoppedBefore.emplace_back(d, rec.warnings.size() - 1);
  }
}

Status set_up_destinations(RunState& run, RunRecords& rec) {
  const std::size_t nd = run.plan.dests.size();
  if (rec.volumes.size() != nd) {
    rec.volumes.clear();
    for (const auto& d : run.plan.dests) rec.volumes.push_back(run.io.volume_info(d));
  }
  std::vector<Record> stoppedRecords;
  for (std::size_t d = 0; d < nd; ++d) {
    // A drive gone since the first start: nothing is made or written where it was.
    if (rec.resumed && moved_off_its_drive(run, rec, d)) {
      run.stopReasons[d] = gone_reason(run.plan.dests[d]);
      stoppedRecords.push_back(Record{Record::DestStopped{d, *run.stopReasons[d]}});
      continue;
    }
    if (auto why = destination_problem(run, rec, d, rec.volumes[d])) {
      run.stopReasons[d] = *why;
      stoppedRecords.push_back(Record{Record::DestStopped{d, *why}});
    }
  }
  // Taken once each folder is made: the device a drive unmounted later no longer gives it.
  for (const auto& d : run.plan.dests) {
    auto id = run.io.identity(d);
    run.destDevices.push_back(id && *id ? std::optional<std::uint64_t>((*id)->device) : std::nullopt);
    run.destInodes.push_back(id && *id ? std::optional<std::uint64_t>((*id)->inode) : std::nullopt);
  }
  run.heldFolders.assign(nd, {});
  add_volume_warnings(run, rec);
  if (auto w = append_journal_record(run.plan.journal, run.io, stoppedRecords); !w) {
    return fail(journal_write_error(w.error()));
  }
  if (run.all_stopped()) {
    std::string items;
    for (std::size_t d = 0; d < nd; ++d) {
      items += fmt::format("{}{}: {}", d ? "; " : "", run.plan.dests[d], strip_full_stops(run.stopReasons[d].value_or("")));
    }
    rec.warnings.push_back(fmt::format("No drive could take this card, so nothing was copied. {}.", items));
    rec.noDrive = true;
  }
  remove_stale_part_files(run);
  return ok();
}

Status copy_all_batches(RunState& run, const RunRecords& rec) {
  queue_work_and_report(run, rec);
  try {
    return copy_batch_loop(run);
  } catch (const Failure& fault) {
    return fail(fault);
  } catch (const std::exception& e) {
    return fail(fmt::format("The offload failed unexpectedly: {}.", e.what()));
  }
}

std::string links_sentence(std::size_t links, bool onCard) {
  return fmt::format("{} {} recorded, not copied.", counted(links, "link"), onCard ? "on the card" : "in the folder");
}

std::string special_files_sentence(const std::vector<std::string>& shownNames, bool onCard) {
  const std::size_t most = 5;
  return fmt::format("{} (pipes, sockets or devices) {} recorded, not copied: {}{}.", counted(shownNames.size(), "special file"),
                     onCard ? "on the card" : "in the folder", first_names(shownNames, most),
                     shownNames.size() > most ? fmt::format(" and {} more", shownNames.size() - most) : std::string());
}

std::string verified_before_warning(VerifiedBefore kind, std::string_view rel, std::string_view drive, const Plan& plan) {
  switch (kind) {
    case VerifiedBefore::gone:
      return fmt::format("{} was verified on {} before but isn't there now; copying again.", rel, drive);
    case VerifiedBefore::changed:
      return fmt::format("{} was verified on {} before but has changed there since; it was left as it is, not copied again.",
                         rel, drive);
    case VerifiedBefore::writtenInto:
      if (plan.keptOriginals) return fmt::format(fmt::runtime(plan.keptOriginals->verifiedBefore), rel, drive);
      break;
  }
  return verified_before_warning(VerifiedBefore::changed, rel, drive, plan);
}

Result<Outcome> run_offload(const Io& io, const Plan& plan, const Tuning& tuning, const ProgressFn& progress,
                            const std::atomic<bool>& cancel) {
  return run_offload(io, plan, tuning, progress, cancel, EngineLimits{});
}

Result<Outcome> run_offload(const Io& io, const Plan& plan, const Tuning& tuning, const ProgressFn& progress,
                            const std::atomic<bool>& cancel, const EngineLimits& limits) {
  // Asked for beside the start: logind's answer may take seconds on a busy or hung bus, and
  // the card is listed and copied meanwhile.
  KeepAwake awake = keep_awake_soon();
  RunRecords rec;
  rec.started = utc_now();
  MK_ASSIGN(card, check_plan_and_list_card(io, plan));

  const std::vector<Record> journal = read_journal(io, plan.journal);
  const ResumeState resume = replay_journal(journal);
  if (card.skipped > 0) {
    std::vector<std::string> top(card.skippedTop.begin(), card.skippedTop.end());
    rec.notes.push_back(fmt::format("{} the computer keeps on the card ({}) left out: they aren't the camera's.",
                                    counted(card.skipped, "file"), first_names(top, 4)));
  }
  for (const auto& d : plan.dests) rec.destTexts.push_back(lossy_utf8(d));
  MK_TRY(start_or_resume_journal(io, plan, card, resume, rec));

  RunState run(io, plan, tuning, progress, cancel, limits, 0);
  resume_from_journal(run, rec, journal, resume);
  MK_TRY(set_up_destinations(run, rec));
  MK_TRY(copy_all_batches(run, rec));
  return finish_run(run, rec, resume);
}

}  // namespace mk
