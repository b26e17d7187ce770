#pragma once
// Which offloads run in this process right now. The live-offload registry belongs to the
// offload runs; it hands this module a way to look, so history reads can tell a row of a
// run that died from one that is still working.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mk {

struct LiveOffloadSource {
  // The ids of the live offloads, copied under the registry lock; none when that lock is
  // unusable after a failure in another thread.
  std::function<std::optional<std::vector<std::string>>()> ids;
};

// Installs the registry's view; until then no offload counts as live.
// Safe for concurrent use by multiple threads.
void set_live_offload_source(LiveOffloadSource source);

// The live ids, or an empty list when there is no source or its lock is unusable.
std::vector<std::string> live_offload_ids();

}  // namespace mk
