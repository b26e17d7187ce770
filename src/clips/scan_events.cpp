/*
 * Builds the JSON payloads for the page and swallows whatever making or sending them throws, so a
 * scan's outcome doesn't depend on the page. The empty-file check reports through the same sender
 * before it tells its caller to drop the file.
 */
#include "clips/scan_events.h"

#include <sys/stat.h>

#include "common/text.h"

namespace mk {

void to_json(nlohmann::ordered_json& j, const ScanProgress& p) {
  j = nlohmann::ordered_json{{"stage", p.stage}, {"done", p.done}, {"total", p.total}};
}

void emit_scan_progress(EventSink& events, std::string_view stage, std::uint64_t done, std::uint64_t total) {
  try {
    nlohmann::ordered_json payload;
    to_json(payload, ScanProgress{std::string(stage), done, total});
    events.emit(event::scan_progress, payload);
  } catch (...) {
    // A page that can't be told is no reason to stop a scan.
  }
}

void emit_scan_skipped(EventSink& events, const std::string& sentence) {
  try {
    // A path in the sentence may hold bytes that aren't UTF-8, which the JSON library refuses to
    // write out, so they are replaced first.
    events.emit(event::scan_skipped, nlohmann::ordered_json(lossy_utf8(sentence)));
  } catch (...) {
  }
}

std::string left_out_sentence(std::string_view reason) {
  while (reason.ends_with('.')) reason.remove_suffix(1);
  return std::string(reason) + ", so it was left out.";
}

bool keep_unless_empty(EventSink& events, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return true;
  if (st.st_size != 0) return true;
  emit_scan_skipped(events, lossy_utf8(path) + " is empty (0 bytes), so it was left out.");
  return false;
}

}  // namespace mk
