/*
 * Passes each destination of a history row on to the chosen folders.
 */
#include "history/offered_drives.h"

namespace mk {

void OfferedDrives::operator()(const HistoryRow& row) const {
  for (const std::string& d : row.dests) chosen_.add(d);
}

}  // namespace mk
