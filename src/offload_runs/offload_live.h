#pragma once
// The live offload commands' work: what runs and what finished, and taking an interrupted
// offload up again from its saved plan.
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "offload/io/io.h"
#include "offload_runs/offload_start.h"

namespace mk {

// {"running": [{"id", "row", "progress", "startedMs"}…], "finished": [OffloadDone…]}. The
// history is read before any lock is taken. Never fails.
nlohmann::ordered_json list_live_offloads(const std::string& folder);

// The saved plan of offload `id`, entered in the live registry with a fresh stop flag, its
// history row set back to running; its source is where the card is mounted now (find_card_now).
// Fails, in this order, with "This offload's plan wasn't found.", "This offload is running.",
// "Put the card back in first: <source> isn't there." or "Plug in <volume name> to resume.",
// the destination problems other than space (one per line), "This offload isn't in the
// history.", "This card is being offloaded already." (another live offload reads the card)
// or the history's sentence; after a failure nothing stays registered.
Result<StartedOffload> reopen_offload(const Io& io, const std::string& folder, const std::string& id);

}  // namespace mk
