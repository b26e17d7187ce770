#pragma once
// The outcome for one file moved to the Trash or back, as the page keeps it for undo.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "common/strict_json.h"
#include "platform/trash.h"

namespace mk {

// JSON keys path, ok, to, error, always all four in this order.
struct Trashed {
  std::string path;   // as the caller gave it
  bool ok = false;    // the move (or the move back) happened
  std::string to;     // the item's data file in the Trash; empty when unknown
  std::string error;  // why it didn't happen; empty when ok
};
void to_json(nlohmann::ordered_json& j, const Trashed& t);
void to_json(nlohmann::json& j, const Trashed& t);
// An object (path and ok required, to and error empty when missing, unknown keys skipped, a
// key twice refused) or an array of two to four values in field order.
strict::Check read_value(strict::Value v, Trashed& out);
void from_json(const nlohmann::json& j, Trashed& out);

// The items of a move back: every `path` must be full, then every non-empty `to`.
struct TrashedItems {
  using read_as = std::vector<Trashed>;
  std::vector<Trashed> items;
};
Status check_full_paths(const TrashedItems& items);

// Moves one path to the Trash of its volume; never fails as a whole: a refusal is a row with
// ok false and its sentence.
Trashed move_to_trash(TrashMover& mover, const std::string& path);

// Moves one item back; `path` and `to` are kept, ok and error set anew.
Trashed restore_trashed(const Trashed& item);

}  // namespace mk
