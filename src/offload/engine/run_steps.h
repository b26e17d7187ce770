#pragma once
// The steps of one run, in the order run_offload takes them: the checks before anything is
// written, the journal's start or resume, the destinations' set-up, the batches, and the
// finish (card check, ASC MHL records, outcome, report folders). Each step runs on the run's
// thread.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "offload/engine/run_state.h"
#include "offload/journal.h"

namespace mk {

// The card as the checks found it: the entries this offload may cover (system entries set
// aside, limited to the plan's selection) and what was set aside.
struct CardListing {
  std::vector<Entry> entries;
  std::size_t skipped = 0;
  std::set<std::string> skippedTop;  // top-level names of the entries set aside
};

// The card's own ASC MHL history: its top-level ascmhl folder. Its manifests are copied and
// read back like any file, but never listed in this offload's manifest; its chain is not copied
// as a file: each destination's chain carries its generations on.
inline constexpr std::string_view kHistoryFolder = "ascmhl/";
inline constexpr std::string_view kHistoryChain = "ascmhl/ascmhl_chain.xml";
bool is_card_history(std::string_view rel);

// The name of the plan's selection `wanted` that picks the card's file `rel`: the name itself,
// or, for a name that isn't UTF-8, the readable form (U+FFFD for each such byte) the page was
// shown. None when the selection leaves it out. `readable` is scratch room.
const std::string* selected_as(const std::set<std::string>& wanted, const std::string& rel, std::string& readable);

// What the run gathers besides the copy state, for the outcome.
struct RunRecords {
  std::string started;
  std::vector<Entry> offloadListing;
  std::vector<std::string> destTexts;
  std::vector<std::string> links, specials, warnings, notes;
  std::set<std::pair<std::size_t, std::string>> covered;  // copies an earlier manifest lists
  // Copies verified before that may have changed since: still on their drive with their size,
  // so they take no space, but compared with the card again before they count.
  std::set<std::pair<std::size_t, std::string>> reproving;
  std::vector<VolumeInfo> volumes;
  // Where each destination lay at the offload's first start (its journal's start record), or
  // none where that isn't known (a journal of an older version).
  std::vector<std::optional<DriveAtStart>> drivesAtStart;
  // The warnings that a destination had stopped in an earlier run: the destination and where
  // its warning stands in `warnings` (only ever appended to until the run settles them). Once
  // it takes every copy this time they no longer hold.
  std::vector<std::pair<std::size_t, std::size_t>> stoppedBefore;
  bool noDrive = false;
  bool cardHasChain = false;
  bool resumed = false;  // the journal held this offload's start
  // The ASC MHL manifests earlier runs of this offload wrote, by destination (full paths).
  std::map<std::size_t, std::set<std::string>> manifestsBefore;
};

// Checks: destinations given and not nested with the card; the card listed, system entries
// set aside, the selection found. Writes nothing. Fails with the run's refusal texts.
Result<CardListing> check_plan_and_list_card(const Io& io, const Plan& plan);

// Resume, part 1: a fresh journal gets its start record; an existing one must be this
// offload's and agree with the card. Sets the offload listing. Fails with the refusal texts
// or "Couldn't write the offload journal: …".
Status start_or_resume_journal(const Io& io, const Plan& plan, const CardListing& card, const ResumeState& resume,
                               RunRecords& rec);

// Resume, part 2: the run's files, links and results, and every copy and second read the
// journal already vouches for (those still on their drive with their recorded size).
void resume_from_journal(RunState& run, RunRecords& rec, const std::vector<Record>& journal,
                         const ResumeState& resume);

// Destination set-up: volumes, the FAT, space and folder checks that stop a destination, the
// volume warnings, the journal's destStopped records; stale part files of this offload go.
Status set_up_destinations(RunState& run, RunRecords& rec);

// The batch loop over the work queue, with the first progress before it. Fails with the text
// that ends the run.
Status copy_all_batches(RunState& run, const RunRecords& rec);

// Finishing: the warnings of how copying ended, the card listed again, the ASC MHL records,
// the outcome and its copies in the report folders, and the journal's done record.
Result<Outcome> finish_run(RunState& run, RunRecords& rec, const ResumeState& resume);

}  // namespace mk
