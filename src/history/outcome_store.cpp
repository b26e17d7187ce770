/*
 * Keeps an offload's outcome as a JSON file named after its id. Saving and reading both test the
 * id before they build a path from it.
 */
#include "history/outcome_store.h"

#include <filesystem>

#include <fmt/format.h>

#include "common/atomic_write.h"
#include "history/offload_id.h"
#include "history/record_file.h"

namespace mk {

namespace fs = std::filesystem;

// Joins the id in unchecked, so a caller must have tested it first.
std::string outcome_file_name(const std::string& id) { return id + ".outcome.json"; }

Status save_outcome_file(const std::string& folder, const Outcome& outcome) {
  if (!is_offload_id(outcome.id)) return fail(fmt::format("Not an offload id: {}", outcome.id));
  return write_file_locked((fs::path(folder) / outcome_file_name(outcome.id)).string(), outcome_to_json(outcome));
}

std::optional<Outcome> read_outcome_file(const std::string& folder, const std::string& id) {
  if (!is_offload_id(id)) return std::nullopt;
  auto bytes = read_whole_file((fs::path(folder) / outcome_file_name(id)).string());
  // The first test catches a failed read, the second a missing file.
  if (!bytes || !*bytes) return std::nullopt;
  auto outcome = strict::from_text<Outcome>(**bytes);
  if (!outcome) return std::nullopt;
  return std::move(*outcome);
}

nlohmann::ordered_json outcome_answer(const Outcome& outcome) {
  nlohmann::ordered_json j;
  to_json(j, outcome);
  return j;
}

}  // namespace mk
