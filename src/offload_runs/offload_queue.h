#pragma once
// One offloads folder's queue of cards: its records, "queue.json", the process-wide cache
// every reader and writer goes through, the repair of a queue saved while it was worked,
// and the user's edits. Every operation here never fails, takes the one cache lock for its
// whole read-change-write (the file write included) and is safe for concurrent use.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "common/strict_json.h"
#include "offload_runs/start_records.h"

namespace mk {

inline constexpr const char* kQueueFileName = "queue.json";
// Beside the queue: the lock every program takes to change it, and the one a runner holds for
// as long as it works the folder.
inline constexpr const char* kQueueLockFileName = "queue.json.lock";
inline constexpr const char* kQueueRunnerLockFileName = "queue.json.runner.lock";

struct QueueItem {
  std::string key;  // unique within a queue, compared byte for byte
  std::string label;
  std::optional<StartArgs> start;
  std::optional<std::string> resume;  // an offload id to resume instead
  std::uint64_t bytes = 0;
  bool wholeVolume = false;
  bool operator==(const QueueItem&) const = default;
};

enum class QueueEntryState { waiting, running, done, stopped, failed };

struct QueueEntry {
  QueueItem item;
  QueueEntryState state = QueueEntryState::waiting;
  std::optional<std::string> offloadId;
  std::optional<std::string> error;
  bool operator==(const QueueEntry&) const = default;
};

struct QueueState {
  std::vector<QueueEntry> entries;
  bool running = false;     // a runner works this folder
  bool pauseAfter = false;  // stop after the entry being worked on
  bool operator==(const QueueState&) const = default;
};

// Every key in table order, none as null.
void to_json(nlohmann::ordered_json& j, const QueueItem& i);
void to_json(nlohmann::ordered_json& j, const QueueEntry& e);
void to_json(nlohmann::ordered_json& j, const QueueState& s);
// Strict readers (object or array form; a state is its exact name or {"name": null}).
strict::Check read_value(strict::Value v, QueueEntryState& out);
strict::Check read_value(strict::Value v, QueueItem& out);
strict::Check read_value(strict::Value v, QueueEntry& out);
strict::Check read_value(strict::Value v, QueueState& out);
void from_json(const nlohmann::json& j, QueueItem& out);

// The queue file at `path`; none when it is missing, unreadable or refused by the reader.
std::optional<QueueState> read_queue_file(const std::string& path);
// Saves the queue through the atomic writer; fails with the writer's sentences.
Status write_queue_file(const std::string& path, const QueueState& queue);

// Runs `change` on the folder's cached queue under the cache lock and the lock between
// programs ("queue.json.lock", waited for at most half a minute) and saves the queue,
// loading it first on the folder's first use in this process and again whenever another
// program saved it since: a missing file is an empty queue (or, read again, leaves the queue
// as it was); a file that doesn't read is set aside as "queue.json.damaged-<UTC time>" (never
// overwritten) and the queue starts empty (or stays as it was);
// with no runner working the folder, a queue saved as running is taken as not running, and
// every entry saved as running becomes stopped with "Mavikord stopped before this offload
// finished. It can be resumed." (unless it has an error text already). A failed save, or a
// lock that couldn't be taken, keeps the change in memory only, and the log says so. Answers
// a copy of the queue.
QueueState with_queue(const std::string& folder, const std::function<void(QueueState&)>& change);

QueueState queue_get(const std::string& folder);
QueueState queue_move_entry(const std::string& folder, const std::string& key, int step);
QueueState queue_remove_entry(const std::string& folder, const std::string& key);
QueueState queue_set_pause(const std::string& folder, bool pause);
QueueState queue_clear_finished(const std::string& folder);
// Appends every item whose key isn't in the queue yet as waiting; nothing is started. A resume
// of an offload in the history is a whole volume or not as that offload recorded at its start.
QueueState queue_add_items(const std::string& folder, const std::vector<QueueItem>& items);
// The edit of offload_queue_edit: "up", "down", "remove", "clear", "pause", "unpause",
// exactly; anything else fails with "Unknown queue action <action>" and changes nothing.
Result<QueueState> apply_queue_action(const std::string& folder, const std::string& key, const std::string& action);

// The runner's claim on a folder: true when no runner of this program or another works it (a
// flag left on by a runner that died doesn't count), and the queue is then marked running.
// The claim holds "queue.json.runner.lock" until it is released.
bool claim_queue_runner(const std::string& folder);
// Ends the claim: running and pauseAfter false; an entry still running (its run ended
// abnormally) becomes stopped as on a crash.
QueueState release_queue_runner(const std::string& folder);

// A runner's next step, made in one read-change-write of the queue.
struct QueueTurn {
  bool ours = false;              // this runner works the folder (false: another runner does; nothing changed)
  std::optional<QueueItem> item;  // the first waiting entry, now running
  bool released = false;          // nothing was taken and the claim has been let go
  QueueState queue;               // the queue after the step
};
// With `claim`, claims the folder as claim_queue_runner does; then takes the first waiting
// entry as running, unless the queue is paused or `closing`. With nothing taken, the claim
// (made in this step or held from an earlier one) is let go in the same step (as
// release_queue_runner does), so a start that came while the runner looked finds the folder
// free and works it.
QueueTurn take_queue_turn(const std::string& folder, bool claim, bool closing);

namespace detail {
// Tests: forgets every cached queue, as a new run of the program would.
void reset_queue_cache_for_tests();
}  // namespace detail

}  // namespace mk
