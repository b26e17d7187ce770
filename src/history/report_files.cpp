/*
 * Builds an offload's HTML page and CSV in memory, then writes the same bytes to the destinations
 * and to the offloads folder. The outcome's id names the written files, while the row's id finds
 * the stored branding and clip facts. A failed write doesn't stop the ones after it.
 */
#include "history/report_files.h"

#include <filesystem>

#include <fmt/format.h>

#include "base/folder_path.h"
#include "common/atomic_write.h"
#include "common/text.h"
#include "history/history_index.h"
#include "history/offload_id.h"
#include "history/report_branding.h"
#include "history/report_clips.h"
#include "history/report_page.h"
#include "offload/io/posix_io.h"
#include "offload/plan.h"
#include "offload/paths.h"
#include "platform/folders.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

void append_line(std::string& out, const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out += ',';
    out += csv_cell(cells[i]);
  }
  out += "\r\n";
}

}  // namespace

std::string csv_cell(std::string_view text) {
  std::string cell;
  // The apostrophe goes in before the quoting test, so it ends up inside the quotes: =a,b becomes
  // "'=a,b".
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@')) cell = "'";
  cell += text;
  if (cell.find_first_of(",\"\n\r") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    // Doubles a quote inside the cell: 5" becomes "5""".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string write_offload_csv(const HistoryRow& row, const Outcome& outcome) {
  std::string out;
  std::vector<std::string> header = {"Card path", "Roll path", "Size (bytes)",
                                     fmt::format("Checksum ({})", algorithm_text(outcome.algorithm)), "Re-read from card"};
  // Copy columns are numbered from 1 in the order of the outcome's destinations. The rows below
  // add one cell per state of the file, so those states must keep the same order and count.
  for (std::size_t n = 0; n < outcome.dests.size(); ++n)
    header.push_back(fmt::format("Copy {} ({})", n + 1, outcome.dests[n].path));
  append_line(out, header);

  // Trailing slashes go because the join below adds its own: "/A/" and "b.mov" give "/A/b.mov",
  // and a roll of "/" gives "/b.mov".
  std::string roll = row.rollPath;
  while (!roll.empty() && roll.back() == '/') roll.pop_back();
  for (const FileResult& f : outcome.files) {
    std::vector<std::string> cells = {join_path(outcome.source, f.rel), roll + "/" + f.rel, fmt::format("{}", f.size),
                                      f.sourceHash.value_or(""), f.sourceVerified ? "yes" : "no"};
    for (const DestState& s : f.dests) cells.push_back(dest_state_text(s));
    append_line(out, cells);
  }
  return out;
}

std::vector<std::string> write_report_file_rows(const Io& io, const std::string& offloads_folder, const HistoryRow& row,
                                                const Outcome& outcome) {
  std::vector<std::string> written;
  // The id becomes part of file names on every drive; a record that carries anything else
  // (a damaged or hand-made outcome file) must not steer where they land.
  if (!is_offload_id(outcome.id)) return written;

  const std::string csv = write_offload_csv(row, outcome);
  std::optional<ReportBranding> branding;
  std::optional<ReportClips> clips;
  // The row's id is tested apart from the outcome's because it names the files read here. If it
  // fails, the page is still written, without branding or clip facts.
  if (is_offload_id(row.id)) {
    branding = read_plan_branding((fs::path(offloads_folder) / (row.id + ".plan.json")).string());
    // The camera and clip facts kept when the run ended: an acknowledgement long after, with
    // the card gone, writes the same page.
    clips = read_report_clips(offloads_folder, row.id);
  }
  // The word for the source is the one it earned at the start: the card may be gone by now.
  const std::string html = write_offload_report(row, outcome, branding, computer_name(), offload_was_whole_volume(offloads_folder, row),
                                                clips ? &*clips : nullptr);
  const std::string html_name = "offload-" + outcome.id + ".html";
  const std::string csv_name = "offload-" + outcome.id + ".csv";

  for (const DestResult& d : outcome.dests) {
    const fs::path folder = fs::path(d.path) / default_report_folder();
    std::error_code ec;
    // With the error code, a destination that can't be looked at counts as having no folder
    // instead of throwing. A report folder that is the offloads folder itself is left to the last
    // loop, or its files would be written and listed twice.
    if (!fs::is_directory(folder, ec) || same_folder(folder.string(), offloads_folder)) continue;
    for (auto [name, bytes] : {std::pair{&html_name, &html}, std::pair{&csv_name, &csv}}) {
      const std::string target = (folder / *name).string();
      // The listed path is text for display: bytes that aren't valid UTF-8 are replaced in it, so
      // it can differ from the name on the disk.
      if (io.write_atomic(target, *bytes)) written.push_back(lossy_utf8(target));
    }
  }
  // These two writes don't go through `io`, so a caller's own Io governs only the files on the
  // destinations.
  for (auto [name, bytes] : {std::pair{&html_name, &html}, std::pair{&csv_name, &csv}}) {
    const std::string target = (fs::path(offloads_folder) / *name).string();
    if (write_file_locked(target, *bytes)) written.push_back(lossy_utf8(target));
  }
  return written;
}

std::vector<std::string> write_report_file_rows(const std::string& offloads_folder, const HistoryRow& row,
                                                const Outcome& outcome) {
  return write_report_file_rows(posix_io(), offloads_folder, row, outcome);
}

}  // namespace mk
