#include "offload_runs/offload_finish.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "cards/drives.h"
#include "common/text.h"
#include "history/history_index.h"
#include "history/outcome_store.h"
#include "history/report_files.h"
#include "offload/card.h"
#include "offload/engine/run_offload.h"
#include "offload/paths.h"
#include "offload/timestamp.h"
#include "offload_runs/report_clip_facts.h"
#include "offload_runs/start_records.h"
#include "platform/real_place.h"
#include "offload_runs/texts.h"

namespace mk {

namespace fs = std::filesystem;

Tuning offload_tuning() {
  Tuning t;
  t.maxBatchFiles = 512;
  t.maxBatchBytes = 2147483648ULL;
  t.chunkSize = 8388608;
  t.spaceMargin = 67108864;
  t.maxAttempts = 2;
  t.failuresToStop = 3;
  t.overlapMode = 0;
  return t;
}

ProgressForwarder::ProgressForwarder(std::string id, std::function<void(const EngineProgress&)> callback,
                                     std::function<Clock::time_point()> clock)
    : id_(std::move(id)), callback_(std::move(callback)), clock_(std::move(clock)), last_(clock_() - std::chrono::seconds(1)) {}

void ProgressForwarder::operator()(const EngineProgress& p) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  const bool throttled = p.phase == kPhaseCopying || p.phase == kPhaseVerifying;
  // A new alert always goes: the copy may then wait minutes on a drive without another word.
  if (throttled && p.alerts == alerts_ && std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count() < 250)
    return;
  last_ = now;
  alerts_ = p.alerts;
  update_offload_progress(id_, p);
  if (callback_) callback_(p);
}

KeptOriginals kept_originals() {
  return KeptOriginals{runs_text::kUntouchedCopySuffix, runs_text::kWrittenIntoSinceCopied, runs_text::kVerifiedBeforeWrittenInto};
}

std::uint64_t count_verified_everywhere(const Outcome& o) {
  // A file counts only with a verified state on every one of the outcome's destinations; an
  // outcome that names no destination has verified nothing anywhere.
  if (o.dests.empty()) return 0;
  std::uint64_t n = 0;
  for (const FileResult& f : o.files) {
    if (f.dests.size() < o.dests.size()) continue;
    bool all = true;
    for (std::size_t p = 0; p < o.dests.size(); ++p) all = all && f.dests[p].is_verified();
    n += all ? 1 : 0;
  }
  return n;
}

namespace {

// Up to three names, then how many more.
std::string some_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < 3; ++i) out += (i ? ", " : "") + shown_name(names[i]);
  if (names.size() > 3) out += fmt::format(" and {} more", names.size() - 3);
  return out;
}

bool failed_as(const FileResult& f, std::size_t p, Kind kind) {
  return p < f.dests.size() && f.dests[p].state == DestStateKind::failed && f.dests[p].kind == kind;
}

// "2026-12-18T14:02:11Z" as "2026-12-18 14:02 UTC"; any other text as it stands.
std::string readable_utc(const std::string& t) {
  if (t.size() == 20 && t[10] == 'T' && t[19] == 'Z') return t.substr(0, 10) + " " + t.substr(11, 5) + " UTC";
  return t;
}

// Whether the run stopped because the card was taken out: the engine's warning is its record.
bool card_taken_out(const Outcome& o) {
  return std::find(o.warnings.begin(), o.warnings.end(), std::string_view(kCardTakenOutWarning)) != o.warnings.end();
}

// The kinds of failure the run met that resuming may or may not mend, each with its count, for
// the front of the unfinished sentence: the card taken out, files the card couldn't give, copies
// that read back otherwise, names another file took meanwhile.
std::vector<std::string> failure_kinds(const Outcome& o) {
  std::uint64_t card = 0, read_back = 0, taken = 0;
  for (const FileResult& f : o.files) {
    bool card_failed = false;
    for (const DestState& s : f.dests) {
      if (s.state != DestStateKind::failed) continue;
      card_failed = card_failed || s.kind == Kind::cardRead;
      read_back += s.kind == Kind::readBack ? 1 : 0;
      taken += s.kind == Kind::nameTaken ? 1 : 0;
    }
    card += card_failed ? 1 : 0;
  }
  std::vector<std::string> out;
  if (card_taken_out(o)) out.emplace_back(runs_text::kCardTakenOut);
  auto add = [&out](std::uint64_t n, const char* one, const char* many) {
    if (n == 1) out.emplace_back(one);
    else if (n > 1) out.push_back(fmt::format(fmt::runtime(many), n));
  };
  add(card, runs_text::kCardReadOne, runs_text::kCardReadMany);
  add(read_back, runs_text::kReadBackOne, runs_text::kReadBackMany);
  add(taken, runs_text::kNameTakenOne, runs_text::kNameTakenMany);
  return out;
}

// Copies Mavikord wrote into after the offload are all that is short: the run is done. When an
// earlier offload of the card was Safe to format and nothing else stands against it now, that
// verdict stands; otherwise the copies and the earlier verdict lead the reasons.
void finish_with_kept_copies(HistoryRow& row, const Outcome& o, const FinishFacts& facts,
                             const std::vector<std::string>& written_texts) {
  row.status = HistoryStatus::done;
  row.error.reset();
  if (row.safe) return;
  if (facts.earlierSafe && !describe_outcome(kept_copies_as_verified(o), facts.needed)) {
    row.safe = true;
    row.notSafeBecause.clear();
    return;
  }
  std::vector<std::string> reasons;
  for (const auto& t : written_texts) reasons.push_back(t + ".");
  if (facts.earlierSafe)
    reasons.push_back(fmt::format(fmt::runtime(facts.wholeVolume ? runs_text::kEarlierVerdictCard : runs_text::kEarlierVerdictFolder),
                                  readable_utc(*facts.earlierSafe)));
  else if (row.notSafeBecause.empty())
    // Nothing else stands against the card: say why the untouched copies don't make it safe.
    reasons.push_back(facts.wholeVolume ? runs_text::kKeptCopiesAloneCard : runs_text::kKeptCopiesAloneFolder);
  row.notSafeBecause.insert(row.notSafeBecause.begin(), reasons.begin(), reasons.end());
}

// The closing advice of a "Not finished" row: for each cause met, what helps with it.
struct Causes {
  bool back = false;  // a drive stopped, or files wait on a drive that didn't (the card went away)
  std::uint64_t cardRead = 0, readBack = 0, nameTaken = 0, other = 0;
  bool nameUnheld = false;  // a drive can't hold a file's name
};

Causes causes_of(const Outcome& o) {
  Causes c;
  c.back = card_taken_out(o);
  for (std::size_t p = 0; p < o.dests.size(); ++p) c.back = c.back || o.dests[p].stopped.has_value();
  for (const FileResult& f : o.files) {
    bool card = false;
    for (std::size_t p = 0; p < o.dests.size(); ++p) {
      if (p >= f.dests.size() || f.dests[p].state == DestStateKind::pending) {
        c.back = true;
        continue;
      }
      const DestState& s = f.dests[p];
      if (s.state != DestStateKind::failed) continue;
      switch (s.kind) {
        case Kind::cardRead: card = true; break;
        case Kind::readBack: ++c.readBack; break;
        case Kind::nameTaken: ++c.nameTaken; break;
        // Never copied again by a resume: each has its own words in the row.
        case Kind::differentFileThere:
        case Kind::differsFromCard:
        case Kind::writtenIntoSinceCopied: break;
        // The drive can't hold the name: copying again can't help there.
        case Kind::badPath: c.nameUnheld = true; break;
        default: ++c.other; break;  // other: a failed state holds no kind but those above
        // Copying again helps only once the drive is back.
        case Kind::driveGone: c.back = true; break;
      }
    }
    c.cardRead += card ? 1 : 0;
  }
  return c;
}

std::string resume_advice(const Causes& c) {
  std::vector<std::string> parts;
  if (c.back) parts.emplace_back(runs_text::kResumeWhenBack);
  if (c.cardRead) parts.emplace_back(c.cardRead == 1 ? runs_text::kResumeCardReadOne : runs_text::kResumeCardReadMany);
  if (c.readBack) parts.push_back(fmt::format(fmt::runtime(runs_text::kResumeReadBack), c.readBack == 1 ? "it" : "them"));
  if (c.nameTaken) parts.emplace_back(c.nameTaken == 1 ? runs_text::kResumeNameTakenOne : runs_text::kResumeNameTakenMany);
  if (c.other) parts.push_back(fmt::format(fmt::runtime(runs_text::kResumeOther), c.other == 1 ? "it" : "them"));
  if (c.nameUnheld) parts.emplace_back(runs_text::kNameUnheldAdvice);
  if (parts.empty()) parts.emplace_back(runs_text::kResumeWhenBack);
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

}  // namespace

Outcome kept_copies_as_verified(Outcome o) {
  for (FileResult& f : o.files)
    for (DestState& s : f.dests)
      if (s.state == DestStateKind::failed && s.kind == Kind::writtenIntoSinceCopied)
        s = DestState::verified(f.sourceHash.value_or(std::string()), true);
  return o;
}

FinishVerdict finish_verdict(const Outcome& o, std::uint64_t needed) {
  const Outcome held = kept_copies_as_verified(o);
  FinishVerdict v;
  v.verifiedEverywhere = count_verified_everywhere(held);
  const auto reasons = describe_outcome(o, needed);
  v.safe = !reasons;
  // A copy Mavikord wrote into since is held by its untouched copy: no reason counts it as a
  // file verified nowhere while the same row lists its drive as holding every file.
  if (reasons) v.notSafeBecause = describe_outcome(held, needed).value_or(std::vector<std::string>{});
  return v;
}

namespace {

// The destination folders of a row as a set, each without its trailing "/".
std::set<std::string> destination_set(const HistoryRow& row) {
  std::set<std::string> out;
  for (std::string d : row.dests) {
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    out.insert(std::move(d));
  }
  return out;
}

}  // namespace

std::optional<std::string> earlier_safe_offload(const HistoryRows& rows, const HistoryRow& row) {
  // The untouched copies keep the verdict of those copies: an offload of the card elsewhere
  // says nothing of the drives this one wrote to.
  const std::set<std::string> dests = destination_set(row);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (it->id != row.id && same_card_fingerprint(it->fingerprint, row.fingerprint) && it->status == HistoryStatus::done &&
        it->safe && it->finished && *it->finished <= row.started && destination_set(*it) == dests)
      return it->finished;
  return std::nullopt;
}

void set_status_and_error(HistoryRow& row, const Outcome& o, const FinishFacts& facts) {
  // The kinds of failure lead, so the user sees at once whether resuming can help.
  std::vector<std::string> texts = failure_kinds(o), written_texts;
  bool unstopped_short = false, any_verified = false, any_missing = false;
  std::size_t in_the_way = 0;
  for (const FileResult& f : o.files)
    for (const DestState& s : f.dests) any_verified = any_verified || s.is_verified();
  for (std::size_t p = 0; p < o.dests.size(); ++p) {
    std::uint64_t n = 0;
    std::vector<std::string> refused;  // another file stands under the name: never replaced
    std::vector<std::string> differ;   // a file of the card's name and size, not the card's bytes
    std::vector<std::string> written;  // the user's work on a good copy: nothing to clear
    std::vector<std::string> unheld;   // names the drive can't hold
    for (const FileResult& f : o.files) {
      if (failed_as(f, p, Kind::badPath)) unheld.push_back(f.rel);
      else if (failed_as(f, p, Kind::differentFileThere)) refused.push_back(f.rel);
      else if (failed_as(f, p, Kind::differsFromCard)) differ.push_back(f.rel);
      else if (failed_as(f, p, Kind::writtenIntoSinceCopied)) written.push_back(f.rel);
      else if (p >= f.dests.size() || !f.dests[p].is_verified()) ++n;
    }
    const DestResult& d = o.dests[p];
    if (!written.empty()) {
      std::string t = written.size() == 1 ? fmt::format(fmt::runtime(runs_text::kWrittenIntoOne), written[0], d.path)
                                          : fmt::format(fmt::runtime(runs_text::kWrittenIntoMany), written.size(), d.path,
                                                        some_names(written));
      written_texts.push_back(std::move(t));
    }
    if (!unheld.empty())
      texts.push_back(fmt::format(fmt::runtime(unheld.size() == 1 ? runs_text::kNameUnheldOne : runs_text::kNameUnheldMany),
                                  d.path, some_names(unheld)));
    if (n == 0 && refused.empty() && differ.empty()) continue;
    if (!d.stopped) unstopped_short = true;
    if (n > 0) {
      any_missing = true;
      std::string reason = d.stopped ? fmt::format(" ({})", strip_full_stops(*d.stopped)) : std::string();
      texts.push_back(fmt::format(fmt::runtime(runs_text::kStillToCopy), n, n == 1 ? "" : "s", d.path, reason));
    }
    if (!refused.empty()) {
      in_the_way += refused.size();
      texts.push_back(fmt::format(fmt::runtime(refused.size() == 1 ? runs_text::kInTheWayOne : runs_text::kInTheWayMany),
                                  d.path, some_names(refused)));
    }
    if (!differ.empty()) {
      in_the_way += differ.size();
      texts.push_back(fmt::format(fmt::runtime(differ.size() == 1 ? runs_text::kDiffersOne : runs_text::kDiffersMany),
                                  d.path, some_names(differ)));
    }
  }
  auto joined = [&] {
    std::string all;
    for (const auto& t : texts) all += (all.empty() ? "" : "; ") + t;
    for (const auto& t : written_texts) all += (all.empty() ? "" : "; ") + t;
    return all;
  };
  if (!written_texts.empty() && texts.empty() && !o.cancelled) {
    // Nothing is left that copying again could do: the card's files are on every drive, the
    // ones Mavikord wrote into as their untouched copies. Resume would only meet them again.
    finish_with_kept_copies(row, o, facts, written_texts);
    return;
  }
  if (!row.safe && row.notSafeBecause.empty())
    // The reasons counted the copies written into as held: they are what is left to say.
    for (const auto& t : written_texts) row.notSafeBecause.push_back(t + ".");
  if (o.cancelled) {
    row.status = HistoryStatus::stopped;
    row.error = runs_text::kStoppedEarly;
  } else if (o.dests.empty() && !o.files.empty()) {
    // No destination results at all: the files went nowhere that was checked.
    row.status = HistoryStatus::stopped;
    row.error = runs_text::kNoDestinationResults;
  } else if (texts.empty()) {
    row.status = HistoryStatus::done;
    row.error.reset();
  } else if (in_the_way > 0) {
    // Resuming as it stands would meet the same file and refuse it again, run after run.
    row.status = HistoryStatus::stopped;
    row.error = fmt::format(fmt::runtime(runs_text::kNotFinishedInTheWay), joined(), in_the_way == 1 ? "that file" : "those files",
                            in_the_way == 1 ? "it" : "them", any_missing && causes_of(o).back ? " when the card and drives are back" : "");
  } else if (unstopped_short || any_verified) {
    // Each cause with what helps with it: "when the card and drives are back" only where one left.
    row.status = HistoryStatus::stopped;
    row.error = fmt::format(fmt::runtime(runs_text::kNotFinished), joined(), resume_advice(causes_of(o)));
  } else {
    row.status = HistoryStatus::stopped;
    row.error = fmt::format(fmt::runtime(runs_text::kNothingCopied), joined());
  }
}

std::uint64_t copies_needed(const std::string& folder, const std::string& id) {
  auto saved = read_saved_plan(plan_file_path(folder, id));
  if (!saved || !saved->args.minCopies) return 2;
  return std::max<std::uint64_t>(*saved->args.minCopies, 1);
}

std::string speed_text(double mbs) {
  std::uint64_t n = 0;
  if (std::isnan(mbs) || mbs <= 0) n = 0;
  else if (mbs >= 18446744073709551615.0) n = std::numeric_limits<std::uint64_t>::max();
  else n = static_cast<std::uint64_t>(std::round(mbs));
  if (n <= 999) return fmt::format("{} MB/s", n);
  return fmt::format("{},{:03} MB/s", n / 1000, n % 1000);
}

namespace {

std::string dest_label(const Outcome& o, std::size_t p,
                       const std::function<std::optional<std::string>(const std::string&)>& label) {
  if (p < o.dests.size())
    if (auto l = label(o.dests[p].path)) return *l;
  return fmt::format("copy {}", p + 1);
}

}  // namespace

std::vector<std::string> speed_summary(const Outcome& o, bool whole_volume,
                                       const std::function<std::optional<std::string>(const std::string&)>& label) {
  std::vector<std::string> notes;
  if (!o.speeds) return notes;
  const Speeds& s = *o.speeds;
  std::vector<std::pair<std::string, double>> links;
  const bool card = whole_volume;
  if (s.cardReadMbS) {
    notes.push_back(fmt::format(fmt::runtime(runs_text::kSourceRead), card ? "The card" : "The folder", speed_text(*s.cardReadMbS)));
    links.emplace_back(card ? "the card (or its reader)" : "the drive the folder is on", *s.cardReadMbS);
  }
  for (std::size_t p = 0; p < s.dests.size(); ++p) {
    const DestSpeed& d = s.dests[p];
    const std::string name = dest_label(o, p, label);
    std::string parts;
    if (d.writeMbS) parts = "wrote at " + speed_text(*d.writeMbS);
    if (d.readBackMbS) parts += (parts.empty() ? "" : ", ") + std::string("read back at ") + speed_text(*d.readBackMbS);
    if (!parts.empty()) notes.push_back(fmt::format(fmt::runtime(runs_text::kDestSpeeds), name, parts));
    if (d.writeMbS) links.emplace_back(name + " writing", *d.writeMbS);
  }
  if (links.size() >= 2) {
    std::size_t slowest = 0;
    for (std::size_t k = 1; k < links.size(); ++k)
      if (links[k].second < links[slowest].second) slowest = k;
    notes.push_back(fmt::format(fmt::runtime(runs_text::kSlowestLink), links[slowest].first, speed_text(links[slowest].second)));
    if (links[slowest].second < 60.0) notes.push_back(runs_text::kUsb2);
  }
  return notes;
}

std::vector<std::pair<std::string, DeviceSpeed>> device_speed_updates(
    const Outcome& o, const HistoryRow& row, const std::function<std::optional<std::string>(const std::string&)>& label) {
  std::vector<std::pair<std::string, DeviceSpeed>> out;
  if (!o.speeds) return out;
  const std::string at = utc_now();
  const Speeds& s = *o.speeds;
  for (std::size_t p = 0; p < o.dests.size() && p < s.dests.size(); ++p) {
    const DestResult& d = o.dests[p];
    const DestSpeed& m = s.dests[p];
    if (d.volume.network || !d.volume.volumeId || (!m.writeMbS && !m.readBackMbS)) continue;
    DeviceSpeed speed{label(d.path).value_or(d.path), std::nullopt, m.writeMbS, m.readBackMbS, at};
    out.emplace_back(*d.volume.volumeId, std::move(speed));
  }
  if (s.cardReadMbS)
    out.emplace_back("card:" + row.volumeSerial.value_or(row.volumeName),
                     DeviceSpeed{row.volumeName, s.cardReadMbS, std::nullopt, std::nullopt, at});
  return out;
}

namespace {

void enter_registry(const std::string& folder, const Plan& plan, const CancelFlag& cancel) {
  // A start or a resume has entered the run already, under the lock that keeps a second run
  // of the card out; that entry stays. Only a run that came without one enters here.
  for (const auto& [id, e] : live_entries())
    if (id == plan.id && e.cancel == cancel) return;
  std::string fingerprint;
  for (const HistoryRow& r : load_history(folder))
    if (r.id == plan.id) {
      fingerprint = r.fingerprint;
      break;
    }
  register_offload(plan.id, std::move(fingerprint), lossy_utf8(plan.source), real_place(FolderPath(plan.source)), cancel,
                   now_ms());
}

HistoryRow row_to_finish(const std::string& folder, const Plan& plan) {
  for (const HistoryRow& r : load_history(folder))
    if (r.id == plan.id) return r;
  HistoryRow row;
  row.id = plan.id;
  row.started = utc_now();
  row.source = lossy_utf8(plan.source);
  for (const auto& d : plan.dests) row.dests.push_back(lossy_utf8(d));
  row.status = HistoryStatus::running;
  return row;
}

// What the finished run decides of its row; everything else (the user's acknowledgement
// above all) stays as the stored row has it at the moment of storing.
void take_run_result(HistoryRow& stored, const HistoryRow& run) {
  stored.finished = run.finished;
  stored.status = run.status;
  stored.verifiedEverywhere = run.verifiedEverywhere;
  stored.safe = run.safe;
  stored.notSafeBecause = run.notSafeBecause;
  stored.error = run.error;
  stored.reports = run.reports;
  stored.speedSummary = run.speedSummary;
}

// Stores the finished row by changing the stored one under the history lock, so a flag the
// user changed while the run was working (an acknowledgement) is kept; a row that is gone is
// appended whole. Answers the row as stored, or `run` when it couldn't be stored.
HistoryRow store_finished_row(const Io& io, const std::string& folder, const HistoryRow& run,
                              const std::optional<Outcome>& outcome) {
  auto stored = change_history_row(folder, run.id, [&run](HistoryRow& r) { take_run_result(r, run); },
                                   runs_text::kNotInHistory);
  if (!stored && stored.error().is(Kind::rowGone)) {
    if (auto appended = update_history(folder, run); !appended) stored = fail(appended.error());
    else stored = run;
  }
  if (!stored) {
    // A row that can't be stored stays "running" on disk and reads as stopped and resumable
    // later; the page still gets the finished row with "offload-done".
    std::fprintf(stderr, "mavikord: offload %s: its history row couldn't be stored: %s\n", run.id.c_str(),
                 stored.error().c_str());
    return run;
  }
  // The reports were written from the row as the run read it: when the acknowledgement
  // changed since, their verdict follows the stored flag.
  if (outcome && stored->acknowledged != run.acknowledged) {
    std::vector<std::string> written = write_report_file_rows(io, folder, *stored, *outcome);
    if (!written.empty() && written != stored->reports)
      if (auto again = change_history_row(folder, run.id, [&written](HistoryRow& r) { r.reports = written; },
                                          runs_text::kNotInHistory))
        return *again;
  }
  return *stored;
}

}  // namespace

OffloadDone run_and_finish_offload(const Io& io, const std::string& folder, const Plan& plan, const CancelFlag& cancel,
                                   const std::function<void(const EngineProgress&)>& progress) {
  enter_registry(folder, plan, cancel);
  // The run stays live until its finished row is stored: a history read in between would
  // otherwise find a "running" row of no live run and call it stopped and resumable.
  struct LeaveRegistry {
    const std::string& id;
    ~LeaveRegistry() { unregister_offload(id); }
  } leave{plan.id};
  Result<Outcome> result = fail("");
  {
    ProgressForwarder forward(plan.id, progress);
    ProgressFn fn = [&forward](const EngineProgress& p) { forward(p); };
    try {
      Plan run_plan = plan;
      run_plan.keptOriginals = kept_originals();
      result = run_offload(io, run_plan, offload_tuning(), fn, *cancel);
    } catch (const std::exception& e) {
      result = fail(fmt::format(fmt::runtime(runs_text::kRunEndedAbnormally), e.what()));
    }
  }

  HistoryRow row = row_to_finish(folder, plan);
  row.finished = utc_now();
  std::optional<Outcome> outcome;
  if (!result) {
    row.status = HistoryStatus::failed;
    row.safe = false;
    row.error = result.error();
  } else {
    outcome = std::move(*result);
    const Outcome& o = *outcome;
    // The outcome is also on every destination; a failed copy here only costs the history's
    // own record of it, so the run goes on to finish and the log says why.
    if (auto saved = save_outcome_file(folder, o); !saved)
      std::fprintf(stderr, "mavikord: offload %s: its outcome couldn't be kept: %s\n", plan.id.c_str(),
                   saved.error().c_str());
    // A card stays a card by what the offload recorded at its start, wherever it was mounted.
    const FinishFacts facts{earlier_safe_offload(load_history(folder), row), copies_needed(folder, plan.id),
                            offload_was_whole_volume(folder, row)};
    FinishVerdict verdict = finish_verdict(o, facts.needed);
    row.verifiedEverywhere = verdict.verifiedEverywhere;
    row.safe = verdict.safe;
    row.notSafeBecause = std::move(verdict.notSafeBecause);
    set_status_and_error(row, o, facts);
    if (o.dests.empty() && !o.files.empty()) {
      row.safe = false;
      if (row.notSafeBecause.empty()) row.notSafeBecause.push_back(runs_text::kNoDestinationResults);
    }
    auto label = [](const std::string& path) { return volume_label(path); };
    row.speedSummary = speed_summary(o, facts.wholeVolume, label);
    store_device_speeds(folder, device_speed_updates(o, row, label));
    // Read from the card's small camera sidecars now, while it is still in its reader; kept
    // beside the outcome so that every later writing of the reports says the same.
    if (const ReportClips clips = clip_facts_within_limit(o); !clips.empty()) save_report_clips(folder, plan.id, clips);
    row.reports = write_report_file_rows(io, folder, row, o);
  }
  row = store_finished_row(io, folder, row, outcome);
  OffloadDone done{plan.id, std::move(row), std::move(outcome)};
  add_finished_offload(done);
  return done;
}

}  // namespace mk
