#pragma once
// The human-readable proof of one offload beside the copies: "offload-<id>.html" and
// "offload-<id>.csv" in the report folder of every reachable destination and in the
// offloads folder.
#include <string>
#include <string_view>
#include <vector>

#include "history/history_row.h"
#include "offload/io/io.h"
#include "offload/outcome.h"

namespace mk {

// One CSV cell. A text that begins with "=", "+", "-" or "@" gets a leading apostrophe first,
// so a spreadsheet shows a file name such as "=cmd|…" as text instead of running it as a
// formula. Then a text holding a comma, a double quote, LF or CR is put in double quotes with
// every double quote doubled; any other text is left as it is.
std::string csv_cell(std::string_view text);

// The CSV of the offload's files: a header line and one line per file, each ending CR LF.
std::string write_offload_csv(const HistoryRow& row, const Outcome& outcome);

// Writes both files into the report folder ("<dest>/Mavikord Offload") of every destination
// where that folder exists, through `io`'s atomic replace, then into `offloads_folder`
// through the atomic writer. No folder on a destination is created. Answers the paths
// written, in order (destination 1 HTML, CSV, destination 2 …, offloads folder HTML, CSV);
// a file that could not be written is left out. Nothing is written when the outcome's id is
// not an offload id. Never fails.
std::vector<std::string> write_report_file_rows(const Io& io, const std::string& offloads_folder, const HistoryRow& row,
                                                const Outcome& outcome);
// The same on this computer's Io.
std::vector<std::string> write_report_file_rows(const std::string& offloads_folder, const HistoryRow& row,
                                                const Outcome& outcome);

}  // namespace mk
