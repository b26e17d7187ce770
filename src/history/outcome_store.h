#pragma once
// "<id>.outcome.json" in the offloads folder: the engine's Outcome of an offload's last run,
// kept so its detail can be shown, its reports rewritten and its card logged long after.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "offload/outcome.h"

namespace mk {

// "<id>.outcome.json".
std::string outcome_file_name(const std::string& id);

// Saves the outcome in the pretty form through the atomic writer, replacing an earlier one
// of the same offload. Fails with "Not an offload id: <id>" when the outcome's id is not
// one, or with the writer's sentence.
Status save_outcome_file(const std::string& folder, const Outcome& outcome);

// The stored outcome of offload `id`, or none: for an id that is not an offload id (no file
// is then read), a missing or unreadable file, or one the strict reader refuses. Never fails,
// writes nothing, takes no lock; safe on any thread.
std::optional<Outcome> read_outcome_file(const std::string& folder, const std::string& id);

// The outcome as the page receives it: the same keys, in the same order, and values as the file.
nlohmann::ordered_json outcome_answer(const Outcome& outcome);

}  // namespace mk
