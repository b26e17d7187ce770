#pragma once
// The drives of the history's earlier offloads, offered to the page as folders it may show:
// they hold those offloads' reports, and after a restart the page opens the reports of
// yesterday's cards before any drive is named again.
#include "app/services.h"
#include "history/history_row.h"

namespace mk {

// Offers each drive of the rows it is shown to `chosen`, the door every folder the user named
// goes through; nothing is looked at on the disk, so a drive on a hung mount or a dying USB
// drive holds up no read of the history (each file the page asks for is looked at then).
// Shown the rows of each read that makes a version of the history's answer, it offers a
// drive again only when the history changed. Safe for concurrent use by multiple threads.
class OfferedDrives {
 public:
  explicit OfferedDrives(const ChosenFolders& chosen) : chosen_(chosen) {}
  void operator()(const HistoryRow& row) const;

 private:
  const ChosenFolders& chosen_;
};

}  // namespace mk
