#include "offload_runs/offload_queue.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "base/folder_path.h"
#include "common/guarded.h"
#include "common/json.h"
#include "common/text.h"
#include "history/history_index.h"
#include "history/record_file.h"
#include "offload_runs/texts.h"
#include "platform/file_lock.h"

namespace mk {

namespace fs = std::filesystem;
using namespace strict;
using nlohmann::ordered_json;

namespace {
constexpr std::array<std::string_view, 5> kStateNames = {"waiting", "running", "done", "stopped", "failed"};

}  // namespace

void to_json(ordered_json& j, const QueueItem& i) {
  j = ordered_json::object();
  j["key"] = i.key;
  j["label"] = i.label;
  if (i.start) {
    ordered_json s;
    to_json(s, *i.start);
    j["start"] = std::move(s);
  } else {
    j["start"] = nullptr;
  }
  j["resume"] = i.resume;
  j["bytes"] = i.bytes;
  j["wholeVolume"] = i.wholeVolume;
}

void to_json(ordered_json& j, const QueueEntry& e) {
  j = ordered_json::object();
  ordered_json item;
  to_json(item, e.item);
  j["item"] = std::move(item);
  j["state"] = std::string(kStateNames[static_cast<std::size_t>(e.state)]);
  j["offloadId"] = e.offloadId;
  j["error"] = e.error;
}

void to_json(ordered_json& j, const QueueState& s) {
  j = ordered_json::object();
  ordered_json entries = ordered_json::array();
  for (const auto& e : s.entries) {
    ordered_json one;
    to_json(one, e);
    entries.push_back(std::move(one));
  }
  j["entries"] = std::move(entries);
  j["running"] = s.running;
  j["pauseAfter"] = s.pauseAfter;
}

Check read_value(Value v, QueueEntryState& out) {
  auto k = read_variant(v, kStateNames);
  if (!k) return std::unexpected(k.error());
  out = static_cast<QueueEntryState>(*k);
  return {};
}

Check read_value(Value v, QueueItem& out) {
  out = QueueItem{};
  return read_record(v, "QueueItem",
                     {required("key", out.key), required("label", out.label), optional("start", out.start),
                      optional("resume", out.resume), defaulted("bytes", out.bytes), defaulted("wholeVolume", out.wholeVolume)});
}

Check read_value(Value v, QueueEntry& out) {
  out = QueueEntry{};
  return read_record(v, "QueueEntry", {required("item", out.item), required("state", out.state),
                                       optional("offloadId", out.offloadId), optional("error", out.error)});
}

Check read_value(Value v, QueueState& out) {
  out = QueueState{};
  return read_record(v, "QueueState",
                     {required("entries", out.entries), required("running", out.running), required("pauseAfter", out.pauseAfter)});
}

void from_json(const nlohmann::json& j, QueueItem& out) { from_json_or_throw(j, out); }

std::optional<QueueState> read_queue_file(const std::string& path) {
  auto bytes = read_whole_file(path);
  if (!bytes || !*bytes) return std::nullopt;
  auto q = strict::from_text<QueueState>(**bytes);
  if (!q) return std::nullopt;
  return std::move(*q);
}

Status write_queue_file(const std::string& path, const QueueState& queue) {
  ordered_json j;
  to_json(j, queue);
  return write_record_file(path, j);
}

namespace {

struct CachedQueue {
  QueueState queue;
  bool runner_alive = false;  // a runner of this process works the folder
  bool save_blocked = false;  // a damaged file couldn't be set aside: never overwrite it
  std::optional<FileStamp> stamp;  // the file as this process last read or wrote it
  // The queue as the file holds it; none when the file doesn't hold the queue (missing,
  // damaged, repaired, or a save failed).
  std::optional<QueueState> saved;
  std::optional<FileLock> runner;  // held while a runner of this process works the folder
};

// How long a change of the queue waits for another program's.
constexpr std::chrono::seconds kQueueLockWait{30};

// Two names of one folder share one queue.
std::string folder_key(const std::string& folder) { return normal_folder_path(folder); }

Guarded<std::map<std::string, CachedQueue>>& queue_cache() {
  static Guarded<std::map<std::string, CachedQueue>> c;
  return c;
}

std::string utc_stamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// A queue file that doesn't read holds the user's queued cards all the same: it is moved
// aside under a free name instead of being replaced by an empty queue.
bool set_aside(const std::string& path) {
  const std::string base = path + ".damaged-" + utc_stamp();
  std::string aside = base;
  std::error_code ec;
  for (int n = 2; fs::exists(aside, ec) || ec; ++n) {
    if (n > 1000) return false;
    aside = fmt::format("{}-{}", base, n);
  }
  fs::rename(path, aside, ec);
  if (ec) std::fprintf(stderr, "mavikord: couldn't set aside the damaged offload queue %s\n", path.c_str());
  return !ec;
}

void stop_running_entries(QueueState& q) {
  for (auto& e : q.entries) {
    if (e.state != QueueEntryState::running) continue;
    e.state = QueueEntryState::stopped;
    if (!e.error) e.error = runs_text::kQueueCrashNote;
  }
}

// Reads the queue file at `path` into `c`, as it stands; a file that is missing or doesn't
// read leaves the queue `c` holds (empty at the first read), and one that doesn't read is set
// aside. `worked`: a runner (of this program or another) works the folder, so what the file
// says is running is running.
void load(CachedQueue& c, const std::string& path, bool worked) {
  std::error_code ec;
  const bool present = fs::exists(fs::symlink_status(path, ec));
  c.saved.reset();
  if (auto q = read_queue_file(path)) {
    c.queue = std::move(*q);
    c.save_blocked = false;
    c.saved = c.queue;
    // With no runner working the folder, a queue saved as running, and any entry saved as
    // running, was cut off by an earlier run of the program. A running entry left as it was
    // could never be removed or cleared.
    if (!worked) {
      c.queue.running = false;
      c.queue.pauseAfter = false;
      stop_running_entries(c.queue);
    }
  } else if (present) {
    c.save_blocked = !set_aside(path);
  }
  c.stamp = file_stamp(path);
}

template <class F>
auto with_cached(const std::string& folder, F&& change) {
  auto cache = queue_cache().lock();
  const std::string key = folder_key(folder);
  const std::string path = (fs::path(folder) / kQueueFileName).string();
  const std::string runner_path = (fs::path(folder) / kQueueRunnerLockFileName).string();
  // Another program on this folder changes the file only under this lock, and a change made
  // there is read again here before this one is made on it: neither drops the other's.
  std::error_code ec;
  fs::create_directories(folder, ec);
  auto between_programs = FileLock::take((fs::path(folder) / kQueueLockFileName).string(), kQueueLockWait);
  auto it = cache->find(key);
  const bool fresh = it == cache->end();
  if (fresh) it = cache->emplace(key, CachedQueue{}).first;
  CachedQueue& c = it->second;
  if (between_programs && (fresh || file_stamp(path) != c.stamp))
    load(c, path, c.runner_alive || FileLock::held_elsewhere(runner_path));
  else if (fresh)
    load(c, path, false);
  auto result = change(c, runner_path);
  if (!between_programs) {
    // Saved over another program's change, the queue would lose it; the one in memory stays
    // right for this run of the program, and the log says what a restart would lose.
    std::fprintf(stderr, "mavikord: the offload queue couldn't be saved in %s: its lock: %s\n", path.c_str(),
                 between_programs.error().c_str());
  } else if (!c.save_blocked && c.saved != c.queue) {
    // Only a change is saved: the page polls the queue, and each save is a file and a folder
    // flushed to the disk while the lock is held (seconds on a slow disk).
    // The queue in memory stays right for this run of the program; only a restart would lose
    // the change, so the log says so.
    if (auto saved = write_queue_file(path, c.queue); !saved) {
      std::fprintf(stderr, "mavikord: the offload queue couldn't be saved in %s: %s\n", path.c_str(),
                   saved.error().c_str());
      c.saved.reset();
    } else {
      c.saved = c.queue;
    }
    c.stamp = file_stamp(path);
  }
  return std::pair(result, c.queue);
}

}  // namespace

QueueState with_queue(const std::string& folder, const std::function<void(QueueState&)>& change) {
  return with_cached(folder, [&](CachedQueue& c, const std::string&) {
           change(c.queue);
           return 0;
         }).second;
}

QueueState queue_get(const std::string& folder) {
  return with_queue(folder, [](QueueState&) {});
}

QueueState queue_move_entry(const std::string& folder, const std::string& key, int step) {
  return with_queue(folder, [&](QueueState& q) {
    std::vector<std::size_t> waiting;
    for (std::size_t k = 0; k < q.entries.size(); ++k)
      if (q.entries[k].state == QueueEntryState::waiting) waiting.push_back(k);
    for (std::size_t w = 0; w < waiting.size(); ++w) {
      if (q.entries[waiting[w]].item.key != key) continue;
      const auto to = static_cast<std::ptrdiff_t>(w) + step;
      if (to >= 0 && to < static_cast<std::ptrdiff_t>(waiting.size()))
        std::swap(q.entries[waiting[w]], q.entries[waiting[static_cast<std::size_t>(to)]]);
      return;
    }
  });
}

QueueState queue_remove_entry(const std::string& folder, const std::string& key) {
  return with_queue(folder, [&](QueueState& q) {
    std::erase_if(q.entries, [&](const QueueEntry& e) { return e.item.key == key && e.state != QueueEntryState::running; });
  });
}

QueueState queue_set_pause(const std::string& folder, bool pause) {
  return with_queue(folder, [&](QueueState& q) { q.pauseAfter = pause && q.running; });
}

QueueState queue_clear_finished(const std::string& folder) {
  return with_queue(folder, [](QueueState& q) {
    std::erase_if(q.entries, [](const QueueEntry& e) {
      return e.state != QueueEntryState::waiting && e.state != QueueEntryState::running;
    });
  });
}

namespace {

// A resume is a card or a folder by what its offload recorded at its start, whatever the
// asker took it for: the verdict of its row rests on it. Read before the queue's lock.
std::vector<QueueItem> with_recorded_sources(const std::string& folder, std::vector<QueueItem> items) {
  if (std::none_of(items.begin(), items.end(), [](const QueueItem& i) { return i.resume.has_value(); })) return items;
  const HistoryRows rows = load_history(folder);
  for (QueueItem& item : items) {
    if (!item.resume) continue;
    auto row = std::find_if(rows.begin(), rows.end(), [&](const HistoryRow& r) { return r.id == *item.resume; });
    if (row != rows.end()) item.wholeVolume = offload_was_whole_volume(folder, *row);
  }
  return items;
}

}  // namespace

QueueState queue_add_items(const std::string& folder, const std::vector<QueueItem>& given) {
  const std::vector<QueueItem> items = with_recorded_sources(folder, given);
  return with_queue(folder, [&](QueueState& q) {
    for (const QueueItem& item : items) {
      bool known = false;
      for (const auto& e : q.entries) known = known || e.item.key == item.key;
      if (!known) q.entries.push_back(QueueEntry{item, QueueEntryState::waiting, std::nullopt, std::nullopt});
    }
  });
}

Result<QueueState> apply_queue_action(const std::string& folder, const std::string& key, const std::string& action) {
  if (action == "up") return queue_move_entry(folder, key, -1);
  if (action == "down") return queue_move_entry(folder, key, +1);
  if (action == "remove") return queue_remove_entry(folder, key);
  if (action == "clear") return queue_clear_finished(folder);
  if (action == "pause") return queue_set_pause(folder, true);
  if (action == "unpause") return queue_set_pause(folder, false);
  return fail(fmt::format(fmt::runtime(runs_text::kUnknownQueueAction), action));
}

namespace {

bool claim(CachedQueue& c, const std::string& runner_path) {
  // A flag left on by a runner that ended abnormally doesn't hold the queue; a runner of
  // another program on this folder does, by the lock it holds while it lives.
  if (c.runner_alive) return false;
  auto runner = FileLock::take(runner_path, std::chrono::milliseconds(0));
  if (!runner) return false;
  c.runner = std::move(*runner);
  c.queue.running = true;
  c.runner_alive = true;
  return true;
}

void release(CachedQueue& c) {
  c.queue.running = false;
  c.queue.pauseAfter = false;
  c.runner_alive = false;
  c.runner.reset();
  // Only a runner that ended abnormally leaves its entry running.
  stop_running_entries(c.queue);
}

}  // namespace

bool claim_queue_runner(const std::string& folder) { return with_cached(folder, claim).first; }

QueueState release_queue_runner(const std::string& folder) {
  return with_cached(folder, [](CachedQueue& c, const std::string&) {
           release(c);
           return 0;
         }).second;
}

QueueTurn take_queue_turn(const std::string& folder, bool claim_it, bool closing) {
  auto [turn, queue] = with_cached(folder, [&](CachedQueue& c, const std::string& runner_path) {
    QueueTurn t;
    t.ours = claim_it ? claim(c, runner_path) : c.runner_alive;
    if (!t.ours) return t;
    if (!closing && !c.queue.pauseAfter)
      for (auto& e : c.queue.entries)
        if (e.state == QueueEntryState::waiting) {
          e.state = QueueEntryState::running;
          e.error.reset();
          t.item = e.item;
          return t;
        }
    // Let go in this same step, a claim made now as well as one held from before: a start
    // that comes while the runner looks finds the folder free and works it.
    release(c);
    t.released = true;
    return t;
  });
  turn.queue = std::move(queue);
  return turn;
}

namespace detail {
void reset_queue_cache_for_tests() { queue_cache().lock()->clear(); }
}  // namespace detail

}  // namespace mk
