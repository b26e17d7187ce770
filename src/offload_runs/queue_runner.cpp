/*
 * Claims a folder's queue, then takes its entries one by one: starts or reopens the offload, runs
 * it to its end, writes the result into the queue and asks for the next turn. Once the claim is
 * held, the state that comes back from a queue change goes to the caller's emitters first and to
 * the process-wide watches after. The claim ends in one of two ways: a turn answers that it
 * released the folder, or run_offload_queue releases it itself.
 */
#include "offload_runs/queue_runner.h"

#include <filesystem>
#include <list>
#include <mutex>

#include "offload/system_entry.h"
#include "offload_runs/offload_finish.h"
#include "offload_runs/offload_live.h"
#include "offload_runs/offload_start.h"
#include "offload_runs/run_threads.h"
#include "offload_runs/texts.h"

namespace mk {

namespace fs = std::filesystem;

// Walks the source with an explicit stack of relative paths and lists the folders without content.
// Only the deepest need listing: when "a" holds nothing but an empty "a/b", "a" has content, and
// create_directories makes both from "a/b".
void recreate_empty_folders(const std::string& source, const std::vector<std::string>& dests) {
  std::vector<std::string> empty;
  std::vector<std::string> stack{""};
  while (!stack.empty()) {
    const std::string rel = stack.back();
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(rel.empty() ? fs::path(source) : fs::path(source) / rel, ec), end;
    // A folder that can't be opened is left out, since nothing shows whether it is empty.
    if (ec) continue;
    // The root starts as having content, so an empty source never puts the destination folder
    // itself on the list.
    bool content = rel.empty();
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      const std::string child = rel.empty() ? name : rel + "/" + name;
      if (is_system_entry(child)) continue;
      content = true;
      std::error_code kind;
      // A linked folder counts as content but isn't entered, so a link pointing back up can't keep
      // the walk going forever.
      if (it->is_directory(kind) && !it->is_symlink(kind)) stack.push_back(child);
    }
    if (!content) empty.push_back(rel);
  }
  for (const std::string& d : dests)
    for (const std::string& rel : empty) {
      const fs::path target = fs::path(d) / rel;
      std::error_code ec;
      // symlink_status doesn't follow links, so a dangling link at the destination counts as
      // existing and stays as it is.
      if (fs::exists(fs::symlink_status(target, ec))) continue;
      fs::create_directories(target, ec);
    }
}

namespace {

void emit_queue(const QueueEmitters& emit, const QueueState& q) {
  if (emit.queue) emit.queue(q);
}

struct CardWatches {
  std::mutex mutex;
  // A list, because the handle from watch_queue_cards keeps an iterator that must stay valid while
  // other watches come and go. The shared pointer keeps a watch alive while tell is still calling
  // it.
  std::list<std::pair<std::string, std::shared_ptr<const QueueCardWatch>>> all;
};

CardWatches& card_watches() {
  static auto* watches = new CardWatches;  // runners may still tell at the program's very end
  return *watches;
}

// Tells each watch of `folder`, outside the list's lock: a watch may let itself go meanwhile.
void tell(const std::string& folder, const std::function<void(const QueueCardWatch&)>& what) {
  std::vector<std::shared_ptr<const QueueCardWatch>> watching;
  {
    auto& w = card_watches();
    std::lock_guard lock(w.mutex);
    for (const auto& [f, watch] : w.all)
      if (f == folder) watching.push_back(watch);
  }
  for (const auto& watch : watching) what(*watch);
}

void tell_let_go(const std::string& folder, const QueueState& q) {
  tell(folder, [&](const QueueCardWatch& w) {
    if (w.let_go) w.let_go(q);
  });
}

// The entry with `key`, changed under the cache lock; an entry removed meanwhile is passed over.
QueueState change_entry(const std::string& folder, const std::string& key, const std::function<void(QueueEntry&)>& change) {
  return with_queue(folder, [&](QueueState& q) {
    for (auto& e : q.entries)
      if (e.item.key == key) {
        change(e);
        return;
      }
  });
}

QueueEntryState entry_state_of(HistoryStatus s) {
  switch (s) {
    case HistoryStatus::done: return QueueEntryState::done;
    case HistoryStatus::failed: return QueueEntryState::failed;
    default: return QueueEntryState::stopped;
  }
}

// Works entries from `item` on, each taken in the same step that would otherwise let go of
// the folder. Answers whether the runner still holds its claim (it let go with nothing left).
bool work_queue(const Io& io, const std::string& folder, const std::string& tool_version, const QueueEmitters& emit,
                std::optional<QueueItem> item) {
  while (item) {
    // This error stands for an item with neither resume nor start arguments; otherwise one of the
    // branches below replaces it.
    Result<StartedOffload> started = fail(runs_text::kNothingToCopy);
    if (item->resume) started = reopen_offload(io, folder, *item->resume);
    else if (item->start) {
      // The queue file may hold start arguments that no check has seen.
      if (auto paths = require_full_start_paths(*item->start); !paths) started = fail(paths.error());
      else started = start_offload(io, folder, *item->start, tool_version);
    }
    if (!started) {
      // A refused entry is marked failed and the loop goes on to the next turn, so one bad card
      // doesn't hold up those behind it.
      emit_queue(emit, change_entry(folder, item->key, [&](QueueEntry& e) {
                   e.state = QueueEntryState::failed;
                   e.error = started.error();
                 }));
      tell(folder, [&](const QueueCardWatch& w) {
        if (w.refused) w.refused(*item, started.error());
      });
    } else {
      const Plan plan = started->plan;
      // The id is stored before the run begins, so the queue already ties the entry to its offload
      // while it copies.
      emit_queue(emit, change_entry(folder, item->key, [&](QueueEntry& e) { e.offloadId = plan.id; }));
      tell(folder, [&](const QueueCardWatch& w) {
        if (w.started) w.started(item->key, plan.id);
      });

      auto progress = [&](const EngineProgress& p) {
        if (emit.progress) emit.progress(plan.id, p);
      };
      OffloadDone done = run_and_finish_offload(io, folder, plan, started->cancel, progress);
      if (done.row.status == HistoryStatus::done) recreate_empty_folders(plan.source, plan.dests);
      const bool cancelled = done.outcome && done.outcome->cancelled;
      // The result and the pause go in with one change, so nobody sees a cancelled entry ended
      // while the queue still looks set to go on. The break leaves only the loop, and the pause is
      // set even when the entry was removed during the run.
      emit_queue(emit, with_queue(folder, [&](QueueState& q) {
                   for (auto& e : q.entries)
                     if (e.item.key == item->key) {
                       e.state = entry_state_of(done.row.status);
                       e.error = done.row.error;
                       break;
                     }
                   if (cancelled) q.pauseAfter = true;
                 }));
      if (emit.done) emit.done(done);
      tell(folder, [&](const QueueCardWatch& w) {
        if (w.ended) w.ended(item->key, done);
      });
    }
    // The program is closing: what still waits stays waiting for the next start.
    QueueTurn next = take_queue_turn(folder, false, offload_threads_stopping());
    emit_queue(emit, next.queue);
    // The turn has already given up the claim, so false keeps run_offload_queue from releasing the
    // folder a second time.
    if (next.released) {
      tell_let_go(folder, next.queue);
      return false;
    }
    item = std::move(next.item);
  }
  // Reached when a turn brought neither an item nor a release: the claim is still held and the
  // caller must let it go.
  return true;
}

}  // namespace

void run_offload_queue(const Io& io, const std::string& folder, const std::string& tool_version,
                       const QueueEmitters& emit) {
  QueueTurn first = take_queue_turn(folder, true, offload_threads_stopping());
  // Told in both cases, so a caller waiting for the first step also gets its answer when another
  // runner has the folder.
  if (emit.claimed) emit.claimed(first.ours);
  if (!first.ours) return;
  emit_queue(emit, first.queue);
  if (first.released) return tell_let_go(folder, first.queue);
  // Starts as true because an exception skips the assignment below, and the folder must then still
  // be released.
  bool held = true;
  try {
    held = work_queue(io, folder, tool_version, emit, std::move(first.item));
  } catch (...) {
  }
  if (!held) return;
  const QueueState left = release_queue_runner(folder);
  emit_queue(emit, left);
  tell_let_go(folder, left);
}

std::shared_ptr<void> watch_queue_cards(const std::string& folder, QueueCardWatch watch) {
  auto& w = card_watches();
  std::lock_guard lock(w.mutex);
  auto at = w.all.emplace(w.all.end(), folder, std::make_shared<const QueueCardWatch>(std::move(watch)));
  // The handle points to nothing and exists for its deleter, which shared_ptr runs even for a null
  // pointer once the last copy goes. Testing the handle as a bool therefore gives false while the
  // watch is active.
  return std::shared_ptr<void>(nullptr, [at](void*) {
    auto& watches = card_watches();
    std::lock_guard erasing(watches.mutex);
    watches.all.erase(at);
  });
}

}  // namespace mk
