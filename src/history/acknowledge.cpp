/*
 * Stores the flag first, then renders the reports from the row that store answered, so they show
 * the new flag.
 */
#include "history/acknowledge.h"

#include "history/history_index.h"
#include "history/outcome_store.h"
#include "history/report_files.h"

namespace mk {

Result<HistoryRow> acknowledge_offload(const std::string& folder, const std::string& id, bool read) {
  MK_ASSIGN(row, change_history_row(folder, id, [read](HistoryRow& r) { r.acknowledged = read; }, kNoSuchOffload));
  auto outcome = read_outcome_file(folder, id);
  if (!outcome) return row;
  std::vector<std::string> written = write_report_file_rows(folder, row, *outcome);
  // An empty result leaves the stored paths alone, and unchanged paths spare a second store.
  if (written.empty() || written == row.reports) return row;
  return change_history_row(folder, id, [&written](HistoryRow& r) { r.reports = std::move(written); }, kNoSuchOffload);
}

}  // namespace mk
