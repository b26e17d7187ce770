#pragma once
// Which offloads run in this process right now. The live-offload registry belongs to the
// offload runs; it hands this module a way to look, so history reads can tell a row of a
// run that died from one that is still working.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/folder_path.h"
#include "offload/progress.h"

namespace mk {

// A live offload as the card checks see it.
struct LiveCard {
  std::string id;
  std::string fingerprint;  // empty when the run didn't know it
  std::string source;
  FolderPath place;  // where the source really lies, as the run took it; empty when unknown
};

struct LiveOffloadSource {
  // The ids of the live offloads, copied under the registry lock; none when that lock is
  // unusable after a failure in another thread.
  std::function<std::optional<std::vector<std::string>>()> ids;
  // Every live offload's id with a copy of its latest progress (none before its first
  // report), in the registry's order; none when the registry lock is unusable.
  std::function<std::optional<std::vector<std::pair<std::string, std::optional<EngineProgress>>>>()> progress;
  // Every live offload's card fingerprint and source; none when the registry lock is unusable.
  std::function<std::optional<std::vector<LiveCard>>()> cards;
};

// Installs the registry's view; until then no offload counts as live.
// Safe for concurrent use by multiple threads.
void set_live_offload_source(LiveOffloadSource source);

// The live ids, or an empty list when there is no source or its lock is unusable.
std::vector<std::string> live_offload_ids();
// The live offloads with their progress, or an empty list likewise.
std::vector<std::pair<std::string, std::optional<EngineProgress>>> live_offload_progress();
// The live offloads' cards, or an empty list likewise. A view without `cards` gives its ids
// with empty fingerprints and sources.
std::vector<LiveCard> live_offload_cards();

}  // namespace mk
