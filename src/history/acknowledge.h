#pragma once
// The user's "I've read these" on an offload's warnings: the history row's flag, and the
// reports rewritten so their verdict follows it.
#include <string>

#include "base/result.h"
#include "history/history_row.h"

namespace mk {

inline constexpr const char* kNoSuchOffload = "No such offload.";

// Sets the `acknowledged` flag of row `id` in the history of `folder` to `read`, then
// rewrites its HTML and CSV reports from the stored outcome (none when the outcome doesn't
// read) and stores their paths when they changed. The flag is changed in the stored row
// under the history lock, so a run finishing meanwhile keeps its status. Answers the row as
// stored. Fails with "No such offload." or the history's sentence.
// Safe for concurrent use by multiple threads.
Result<HistoryRow> acknowledge_offload(const std::string& folder, const std::string& id, bool read);

}  // namespace mk
