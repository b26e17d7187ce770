#pragma once
// The offloads running in this process right now, with their latest progress and stop flag,
// and the results of those that finished since the page last marked them seen. Nothing here
// is written to disk. Every operation takes its store's lock only for its own work, never
// holds both locks, and is safe for concurrent use by multiple threads. A store whose lock
// holder failed while holding it is unusable for the rest of the process: its operations
// then change nothing and answer empty lists, false or none.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/folder_path.h"
#include "history/history_row.h"
#include "offload/outcome.h"
#include "offload/progress.h"

namespace mk {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct LiveEntry {
  std::string fingerprint;  // the card's; empty when unknown
  std::string source;       // the plan's source as text
  FolderPath folder;        // where it really lies, taken once by the start or resume that claimed it
  std::optional<EngineProgress> progress;
  CancelFlag cancel;
  std::uint64_t startedMs = 0;
};

// The result of one run: keys "id", "row", "outcome" (null after an engine error).
struct OffloadDone {
  std::string id;
  HistoryRow row;
  std::optional<Outcome> outcome;
};
void to_json(nlohmann::ordered_json& j, const OffloadDone& d);

inline constexpr std::size_t kFinishedKept = 20;

// Milliseconds since 1970 by the wall clock; 0 before 1970.
std::uint64_t now_ms();

// Puts an entry with no progress under `id`, replacing one with the same id.
// `place` is the source's real place (platform/real_place.h), taken by the caller.
void register_offload(const std::string& id, std::string fingerprint, std::string source, FolderPath place,
                      CancelFlag cancel, std::uint64_t startedMs);

// Why a claim was refused.
enum class ClaimRefusal { running, card_busy };

// register_offload, but only when neither the id nor the card is live already: the test and
// the entry are made under one hold of the lock, so of two starts of the same card exactly
// one gets through. A card is live when an entry has the same fingerprint (the empty-card
// fingerprint never matches), or, for an empty card, the same source folder.
std::optional<ClaimRefusal> claim_offload(const std::string& id, std::string fingerprint, std::string source,
                                          const FolderPath& place, CancelFlag cancel, std::uint64_t startedMs);

void update_offload_progress(const std::string& id, const EngineProgress& progress);
void unregister_offload(const std::string& id);
// True when `id` has an entry; its stop flag is then set.
bool cancel_offload(const std::string& id);
bool is_offload_running(const std::string& id);
std::vector<std::pair<std::string, LiveEntry>> live_entries();
std::vector<std::string> running_offload_ids();
std::vector<std::string> running_sources();
std::vector<std::pair<std::string, std::optional<EngineProgress>>> running_progress();
// Whether a live offload reads this card: the rule of claim_offload.
bool is_card_busy(const std::string& fingerprint, const FolderPath& place);

// Appends a copy; keeps the newest kFinishedKept.
void add_finished_offload(const OffloadDone& done);
// Removes every record with `id`.
void mark_offload_seen(const std::string& id);
std::vector<OffloadDone> finished_offloads();

// Hands the registry to the history and the card checks (history/live_offloads.h). Called
// once when the commands are registered; calling again is harmless.
void install_live_registry();

namespace detail {
// Tests: empties both stores and clears their unusable marks.
void reset_live_registry_for_tests();
// Tests: marks a store unusable, as a holder that failed would.
void poison_live_registry_for_tests(bool registry, bool finished);
}  // namespace detail

}  // namespace mk
