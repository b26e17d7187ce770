/*
 * Keeps two stores in memory, each behind its own lock: the live runs in a map by id, and the
 * latest results in a list, oldest first. A run enters through claim_offload or register_offload,
 * has its progress overwritten as it works, and leaves through unregister_offload; its result goes
 * into the other store by a separate call. Questions about a card are prepared before the lock is
 * taken and then compared with each live entry. Readers get copies, so nothing they hold points
 * into a store once its lock is released.
 */
#include "offload_runs/live_registry.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include "base/folder_path.h"
#include "cards/drives.h"
#include "common/guarded.h"
#include "common/text.h"
#include "history/live_offloads.h"
#include "offload/card.h"
#include "platform/volumes.h"

namespace mk {

void to_json(nlohmann::ordered_json& j, const OffloadDone& d) {
  j = nlohmann::ordered_json::object();
  j["id"] = d.id;
  nlohmann::ordered_json row;
  to_json(row, d.row);
  j["row"] = std::move(row);
  if (d.outcome) {
    nlohmann::ordered_json o;
    to_json(o, *d.outcome);
    j["outcome"] = std::move(o);
  } else {
    j["outcome"] = nullptr;
  }
}

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, and the cast alone would turn -1 into
  // 18446744073709551615.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {

using Registry = std::map<std::string, LiveEntry>;
using Finished = std::vector<OffloadDone>;

// Built on first use, so no other static's construction order matters.
Guarded<Registry>& registry() {
  static Guarded<Registry> r;
  return r;
}
Guarded<Finished>& finished() {
  static Guarded<Finished> f;
  return f;
}

// Runs fn on the registry unless the store is unusable; answers `otherwise` then.
template <class F, class R>
R with_registry(F&& fn, R otherwise) {
  // The lock lives in `a` until fn has returned, so a lookup and the change that follows it are
  // one step to other threads. The type of `otherwise` is also the return type, which is why
  // callers without an answer return a plain 0.
  auto a = registry().lock();
  if (a.poisoned()) return otherwise;
  return fn(*a);
}
template <class F, class R>
R with_finished(F&& fn, R otherwise) {
  auto a = finished().lock();
  if (a.poisoned()) return otherwise;
  return fn(*a);
}

// Asked before the registry's lock is taken: it reads the mount table.
bool source_folds_case(const std::string& fingerprint, const FolderPath& place) {
  // The fingerprint is tested first, so the mount table is read only for an empty card with a
  // known place.
  return is_empty_card_fingerprint(fingerprint) && !place.empty() && drive_folds_name_case(place.str());
}

// The source a card check asks about: its real place, and case-folded as well when its drive
// finds names whatever their case; made once for all the live entries.
struct AskedSource {
  FolderPath folder;
  std::optional<FolderPath> folded;
};

AskedSource asked_source(const std::string& fingerprint, const FolderPath& place) {
  AskedSource a{place, std::nullopt};
  if (source_folds_case(fingerprint, place)) a.folded = case_folded(a.folder);
  return a;
}

// Empty cards share a fingerprint that matches nothing, so they are told apart by folder. That
// comparison ignores the entry's own fingerprint: any live run reading the same folder makes it
// busy. With folding, /media/CARD and /media/card are one folder, so both sides must be folded.
bool reads_card(const LiveEntry& e, const std::string& fingerprint, const AskedSource& source) {
  if (same_card_fingerprint(e.fingerprint, fingerprint)) return true;
  if (!is_empty_card_fingerprint(fingerprint) || source.folder.empty()) return false;
  return source.folded ? same_folder(case_folded(e.folder), *source.folded) : same_folder(e.folder, source.folder);
}

}  // namespace

void register_offload(const std::string& id, std::string fingerprint, std::string source, FolderPath place,
                      CancelFlag cancel, std::uint64_t startedMs) {
  with_registry(
      [&](Registry& r) {
        r[id] = LiveEntry{std::move(fingerprint), std::move(source), std::move(place), std::nullopt, std::move(cancel), startedMs};
        return 0;
      },
      0);
}

std::optional<ClaimRefusal> claim_offload(const std::string& id, std::string fingerprint, std::string source,
                                          const FolderPath& place, CancelFlag cancel, std::uint64_t startedMs) {
  // Must come before the lock, and before `fingerprint` is moved into the entry.
  AskedSource asked = asked_source(fingerprint, place);
  return with_registry(
      [&](Registry& r) -> std::optional<ClaimRefusal> {
        // The id is tested before the cards: starting a live run again would match its own card
        // too, and must answer `running`, not `card_busy`.
        if (r.contains(id)) return ClaimRefusal::running;
        for (const auto& [other, e] : r)
          if (reads_card(e, fingerprint, asked)) return ClaimRefusal::card_busy;
        // The strings may be moved only here, after the loop has made its last comparison with
        // them.
        r[id] = LiveEntry{std::move(fingerprint), std::move(source), std::move(asked.folder), std::nullopt, std::move(cancel),
                          startedMs};
        return std::nullopt;
      },
      // With the registry unusable nothing can be known to be running; the run goes on
      // without an entry, as a run that can't enter the registry does.
      std::optional<ClaimRefusal>{});
}

void update_offload_progress(const std::string& id, const EngineProgress& progress) {
  with_registry(
      [&](Registry& r) {
        // Uses find, not r[id]: a report arriving after the run has left must not create an entry
        // that nobody would remove, which would show as running.
        if (auto it = r.find(id); it != r.end()) it->second.progress = progress;
        return 0;
      },
      0);
}

void unregister_offload(const std::string& id) {
  with_registry([&](Registry& r) { return r.erase(id); }, std::size_t{0});
}

bool cancel_offload(const std::string& id) {
  return with_registry(
      [&](Registry& r) {
        // Only raises the flag. The entry stays, and its card stays busy, until the run itself
        // calls unregister_offload.
        auto it = r.find(id);
        if (it == r.end()) return false;
        if (it->second.cancel) it->second.cancel->store(true);
        return true;
      },
      false);
}

bool is_offload_running(const std::string& id) {
  return with_registry([&](Registry& r) { return r.contains(id); }, false);
}

std::vector<std::pair<std::string, LiveEntry>> live_entries() {
  using Out = std::vector<std::pair<std::string, LiveEntry>>;
  // The copied entries share their cancel flags with the stored ones, so a caller can recognise
  // its own run by comparing the pointers.
  return with_registry([](Registry& r) { return Out(r.begin(), r.end()); }, Out{});
}

std::vector<std::string> running_offload_ids() {
  using Out = std::vector<std::string>;
  return with_registry(
      [](Registry& r) {
        Out out;
        for (const auto& [id, e] : r) out.push_back(id);
        return out;
      },
      Out{});
}

std::vector<std::string> running_sources() {
  using Out = std::vector<std::string>;
  return with_registry(
      [](Registry& r) {
        Out out;
        for (const auto& [id, e] : r) out.push_back(e.source);
        return out;
      },
      Out{});
}

std::vector<std::pair<std::string, std::optional<EngineProgress>>> running_progress() {
  using Out = std::vector<std::pair<std::string, std::optional<EngineProgress>>>;
  return with_registry(
      [](Registry& r) {
        Out out;
        for (const auto& [id, e] : r) out.emplace_back(id, e.progress);
        return out;
      },
      Out{});
}

// The answer can be out of date as soon as the lock is released. Use it to inform; only
// claim_offload can reserve a card.
bool is_card_busy(const std::string& fingerprint, const FolderPath& place) {
  const AskedSource asked = asked_source(fingerprint, place);
  return with_registry(
      [&](Registry& r) {
        return std::any_of(r.begin(), r.end(), [&](const auto& kv) { return reads_card(kv.second, fingerprint, asked); });
      },
      false);
}

void add_finished_offload(const OffloadDone& done) {
  with_finished(
      [&](Finished& f) {
        f.push_back(done);
        // Drops from the front, where the oldest are: with 21 records and 20 kept, one goes.
        if (f.size() > kFinishedKept) f.erase(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(f.size() - kFinishedKept));
        return 0;
      },
      0);
}

void mark_offload_seen(const std::string& id) {
  with_finished([&](Finished& f) { return std::erase_if(f, [&](const OffloadDone& d) { return d.id == id; }); },
                std::size_t{0});
}

std::vector<OffloadDone> finished_offloads() {
  return with_finished([](Finished& f) { return f; }, Finished{});
}

// These readers lock the registry themselves instead of using with_registry, because they answer
// nullopt for an unusable store. The asker can then tell "not known" from an empty list, which
// means that nothing runs.
void install_live_registry() {
  LiveOffloadSource source;
  source.ids = []() -> std::optional<std::vector<std::string>> {
    auto a = registry().lock();
    if (a.poisoned()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& [id, e] : *a) out.push_back(id);
    return out;
  };
  source.progress = []() -> std::optional<std::vector<std::pair<std::string, std::optional<EngineProgress>>>> {
    auto a = registry().lock();
    if (a.poisoned()) return std::nullopt;
    std::vector<std::pair<std::string, std::optional<EngineProgress>>> out;
    for (const auto& [id, e] : *a) out.emplace_back(id, e.progress);
    return out;
  };
  source.cards = []() -> std::optional<std::vector<LiveCard>> {
    auto a = registry().lock();
    if (a.poisoned()) return std::nullopt;
    std::vector<LiveCard> out;
    for (const auto& [id, e] : *a) out.push_back(LiveCard{id, e.fingerprint, e.source, e.folder});
    return out;
  };
  set_live_offload_source(std::move(source));
}

namespace detail {

// No other thread may use the stores meanwhile, as the locks are destroyed with them. Each is
// rebuilt at the same address, so the static's own destructor still finds an object at exit.
void reset_live_registry_for_tests() {
  // A poisoned mark can't be cleared through the wrapper; rebuilding the stores in place is
  // the way back for tests only.
  std::destroy_at(&registry());
  std::construct_at(&registry());
  std::destroy_at(&finished());
  std::construct_at(&finished());
}

// Throwing while `a` is alive releases the lock during unwinding, which is what marks the store.
// The int is caught here, so the caller sees no exception.
void poison_live_registry_for_tests(bool reg, bool fin) {
  try {
    if (reg) {
      auto a = registry().lock();
      throw 0;
    }
  } catch (int) {
  }
  try {
    if (fin) {
      auto a = finished().lock();
      throw 0;
    }
  } catch (int) {
  }
}

}  // namespace detail

}  // namespace mk
