/*
 * Keeps one replaceable set of callbacks in a mutex-guarded slot and asks it for the live
 * offloads. Queries take a shared copy of the source, call it outside the lock, and turn a missing
 * source or an answer of none into an empty list.
 */
#include "history/live_offloads.h"

#include <memory>
#include <mutex>

namespace mk {

namespace {
std::mutex& source_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const LiveOffloadSource>& source_slot() {
  static std::shared_ptr<const LiveOffloadSource> s;
  return s;
}
}  // namespace

void set_live_offload_source(LiveOffloadSource source) {
  auto next = std::make_shared<const LiveOffloadSource>(std::move(source));
  std::lock_guard lock(source_mutex());
  source_slot() = std::move(next);
}

namespace {
// The copied pointer keeps the callbacks alive after the lock is dropped, even if another thread
// installs a new source during the call.
std::shared_ptr<const LiveOffloadSource> current_source() {
  std::lock_guard lock(source_mutex());
  return source_slot();
}
}  // namespace

std::vector<std::pair<std::string, std::optional<EngineProgress>>> live_offload_progress() {
  auto s = current_source();
  // Calling an empty std::function would throw, so the member is tested as well as the source.
  if (!s || !s->progress) return {};
  auto all = s->progress();
  return all ? std::move(*all) : std::vector<std::pair<std::string, std::optional<EngineProgress>>>{};
}

std::vector<std::string> live_offload_ids() {
  auto s = current_source();
  if (!s || !s->ids) return {};
  auto ids = s->ids();
  return ids ? std::move(*ids) : std::vector<std::string>{};
}

std::vector<LiveCard> live_offload_cards() {
  auto s = current_source();
  if (!s) return {};
  if (!s->cards) {
    // A view that knows ids only: the cards are then the history's to find.
    std::vector<LiveCard> out;
    for (auto& id : live_offload_ids()) out.push_back(LiveCard{std::move(id), {}, {}});
    return out;
  }
  auto cards = s->cards();
  return cards ? std::move(*cards) : std::vector<LiveCard>{};
}

}  // namespace mk
