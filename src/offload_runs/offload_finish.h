#pragma once
// Running one offload to its verdict: the run enters the live registry, the engine runs with
// the fixed limits, progress is passed on at a bounded rate, and the outcome becomes the
// finished history row with its verdict, its unfinished sentence and its speed notes.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cards/speeds.h"
#include "history/history_index.h"
#include "history/history_row.h"
#include "offload/io/io.h"
#include "offload/outcome.h"
#include "offload/plan.h"
#include "offload/progress.h"
#include "offload_runs/live_registry.h"

namespace mk {

// The limits every run uses.
Tuning offload_tuning();
// The untouched copies Mavikord's own writes keep beside the masters ("<name>_original"), with
// the sentences of a copy written into since, for every plan this module runs.
KeptOriginals kept_originals();

// Passes the engine's progress on: a "copying" or "verifying" update less than 250 ms after
// the last one passed on is dropped, every other one is stored as the run's live progress
// and handed to `callback`, one at a time. Safe for concurrent use by multiple threads.
class ProgressForwarder {
 public:
  using Clock = std::chrono::steady_clock;
  ProgressForwarder(std::string id, std::function<void(const EngineProgress&)> callback,
                    std::function<Clock::time_point()> clock = [] { return Clock::now(); });
  void operator()(const EngineProgress& p);

 private:
  std::string id_;
  std::function<void(const EngineProgress&)> callback_;
  std::function<Clock::time_point()> clock_;
  std::mutex mutex_;
  Clock::time_point last_;
  std::vector<std::string> alerts_;  // the alerts last passed on
};

// The finishing rules, on their own so each can be checked without a run.
// Files with a state for every destination and every one verified; none without destinations.
std::uint64_t count_verified_everywhere(const Outcome& o);
// The outcome with every copy Mavikord wrote into since (its untouched copy read back and the
// card's) counted as the verified copy that untouched copy is.
Outcome kept_copies_as_verified(Outcome o);
// The row's verdict from the outcome: `safe` by the copies as they are; the reasons and the
// count of files verified everywhere with the copies Mavikord wrote into since held by their
// untouched copies, so the row never calls such a file verified nowhere.
struct FinishVerdict {
  bool safe = false;
  std::vector<std::string> notSafeBecause;
  std::uint64_t verifiedEverywhere = 0;
};
FinishVerdict finish_verdict(const Outcome& o, std::uint64_t needed);
// What the finish knows of a run beside its outcome.
struct FinishFacts {
  std::optional<std::string> earlierSafe;  // when the card was Safe to format after an earlier offload, that one's end time
  std::uint64_t needed = 2;                // complete copies on separate drives the offload asked for
  bool wholeVolume = false;                // it copied a whole volume (a card), as recorded at its start
};
// Status and error of the row from the outcome (cancelled, finished, not finished, nothing copied);
// an unfinished one leads with the kinds of failure met and their counts. Copies Mavikord wrote
// into after the offload are named in the error, never as in the way; when they are all that is
// short, the run is done: with an earlier Safe to format and nothing else against it, that
// verdict stands (`row.safe` set, no reasons); otherwise they lead `notSafeBecause`, followed by
// the earlier verdict when there was one.
void set_status_and_error(HistoryRow& row, const Outcome& o, const FinishFacts& facts = {});
// The end time of the newest other offload of the same card to the same destination folders
// (in any order) that was done and Safe to format before `row` started, from `rows` (the history).
std::optional<std::string> earlier_safe_offload(const HistoryRows& rows, const HistoryRow& row);
// Copies needed from the saved start arguments: minCopies (at least 1), else 2.
std::uint64_t copies_needed(const std::string& folder, const std::string& id);
// The speed notes, the source named as the card or the folder by `whole_volume`; `label` names a
// destination path (none when no drive holds it).
std::vector<std::string> speed_summary(const Outcome& o, bool whole_volume,
                                       const std::function<std::optional<std::string>(const std::string&)>& label);
// "95 MB/s", "1,050 MB/s".
std::string speed_text(double mbs);
// The measured speeds to store for the drives and the card.
std::vector<std::pair<std::string, DeviceSpeed>> device_speed_updates(
    const Outcome& o, const HistoryRow& row, const std::function<std::optional<std::string>(const std::string&)>& label);

// Runs `plan` to the end through `io` and records it in `folder`: "<id>.outcome.json", the
// row's verdict and notes, "speeds.json", the reports, the history row and the finished list.
// The finished row is stored by changing the stored one under the history lock: what the
// run decides (status, verdict, notes, reports) replaces its fields, and a flag the user set
// meanwhile (the acknowledgement) stays.
// Never fails: an engine error ends the row as failed. `progress` is called on this thread.
OffloadDone run_and_finish_offload(const Io& io, const std::string& folder, const Plan& plan, const CancelFlag& cancel,
                                   const std::function<void(const EngineProgress&)>& progress);

}  // namespace mk
