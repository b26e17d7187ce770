#pragma once
// What the crew's card log and the phone sync show of the offload history: the recent, fully
// verified offloads of whole cards, with how safe each is and how many separate devices hold
// it. Reads the history and stored outcomes; writes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/history_row.h"
#include "offload/outcome.h"

namespace mk {

struct CardLogEntry {
  std::string label;
  std::string state;  // "offloaded", "verified" or "safeToFormat"
  std::string time;
  std::string roll;
  std::uint64_t copies = 0;
  std::uint64_t files = 0;
  std::optional<std::string> volumeSerial;
  std::optional<CardEvidence> evidence;  // its seven fields sit beside the others
  bool operator==(const CardLogEntry&) const = default;
};

// The "done" offloads of whole volumes in `folder` with every file verified everywhere,
// finished at most `days` days ago, newest first (by their finished text), at most `limit`.
// Never fails: an unreadable history gives an empty list.
std::vector<CardLogEntry> recent_history_rows(const std::string& folder, std::uint32_t days, std::size_t limit);

// The number of separate devices holding a complete verified copy with an ASC MHL record:
// two destinations on one device are one copy; network volumes and destinations without a
// device don't count.
std::uint64_t count_verified_copies(const Outcome& outcome);

}  // namespace mk
