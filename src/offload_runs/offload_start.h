#pragma once
// Starting an offload: the card and the drives are checked once more, the offload gets its
// id, its plan and its two snapshot files, and the history a running row.
#include <string>

#include "base/result.h"
#include "offload/io/io.h"
#include "offload/plan.h"
#include "offload_runs/live_registry.h"
#include "offload_runs/start_records.h"

namespace mk {

// A started offload: its plan, and the stop flag it is already registered with as live.
struct StartedOffload {
  Plan plan;
  CancelFlag cancel;
};

// Runs every check and writes "<id>.card.json", "<id>.plan.json" and the running history
// row in the offloads folder `folder`. The offload is entered in the live-offload registry
// before anything is written, under the same lock that tests whether the card is live
// already, so a second start of the same card is refused even before the first run's
// thread exists; the caller must run the plan with the returned flag, or unregister it.
// Fails with the card check's sentences, "<source> isn't there any more." for a card checked
// as a whole volume whose mount folder is now empty and no mount point (its volume went away),
// "The card has changed since it was checked. …",
// "This card is being offloaded already.", "Choose at least one drive.", the destination
// problems ("<path>: <problem>", one per line), the system's text when the folder can't be
// made, or a writer's sentence; after a failure nothing stays registered.
// Blocks (lists the card, checks every drive). Safe for concurrent use by multiple threads.
Result<StartedOffload> start_offload(const Io& io, const std::string& folder, const StartArgs& args,
                                     const std::string& tool_version);

// Seconds since 1970 in lower-case hex without leading zeros, "-", 32 random bits as 8 digits.
std::string new_offload_id();
// This computer's name, as the plan and the hash lists carry it.
std::string computer_host_name();

// The running history row start_offload stores (exposed for tests).
HistoryRow running_row(const std::string& id, const StartArgs& args, const CardIdentity& identity);

}  // namespace mk
