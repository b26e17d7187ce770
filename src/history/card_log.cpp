#include "history/card_log.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "common/lanes.h"
#include "history/history_index.h"
#include "history/outcome_store.h"

namespace mk {

namespace {

std::int64_t cutoff_seconds(std::uint32_t days) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t cut = now - static_cast<std::int64_t>(days) * 86400;
  return std::max<std::int64_t>(cut, 0);
}

// Whole volume as the offload recorded it at its start: a card ejected since is still one.
bool is_recent_whole_card(const std::string& folder, const HistoryRow& r, std::int64_t cutoff) {
  if (r.status != HistoryStatus::done || r.files == 0 || r.verifiedEverywhere != r.files || !r.finished) return false;
  auto at = parse_utc_timestamp(*r.finished);
  return at && *at >= cutoff && offload_was_whole_volume(folder, r);
}

std::string entry_state(const HistoryRow& r, const std::optional<Outcome>& outcome) {
  if (!r.safe) return "offloaded";
  if (!outcome) return "verified";
  const bool unread_warnings = !r.acknowledged && !outcome->warnings.empty();
  return outcome->cardChanged.empty() && r.notSafeBecause.empty() && !unread_warnings ? "safeToFormat" : "verified";
}

}  // namespace

std::uint64_t count_verified_copies(const Outcome& outcome) {
  std::set<std::string> devices;
  for (std::size_t i = 0; i < outcome.dests.size(); ++i) {
    const DestResult& d = outcome.dests[i];
    const bool complete = std::all_of(outcome.files.begin(), outcome.files.end(), [i](const FileResult& f) {
      return i < f.dests.size() && f.dests[i].is_verified();
    });
    if (complete && d.mhl && !d.volume.network && d.volume.device) devices.insert(*d.volume.device);
  }
  return devices.size();
}

std::vector<CardLogEntry> recent_history_rows(const std::string& folder, std::uint32_t days, std::size_t limit) {
  const std::int64_t cutoff = cutoff_seconds(days);
  std::vector<HistoryRow> kept;
  for (const HistoryRow& r : load_history(folder))
    if (is_recent_whole_card(folder, r, cutoff)) kept.push_back(r);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const HistoryRow& a, const HistoryRow& b) { return *a.finished > *b.finished; });
  if (kept.size() > limit) kept.resize(limit);
  // The outcome files are most of the time: read four at once, each dropped once its entry is
  // made, so memory stays that of four outcomes. For 500 outcomes of 2,000 files (bench/crew
  // crew_cards) this took the log from 3.58 s (1.07 x python3's json.load of the same files)
  // to 0.9-1.4 s (0.27-0.32 x), 31 MiB above idle.
  std::vector<CardLogEntry> out(kept.size());
  for_each_in_lanes(kept.size(), 4, [&](std::size_t i) {
    const HistoryRow& r = kept[i];
    const auto outcome = read_outcome_file(folder, r.id);
    CardLogEntry& e = out[i];
    e.label = r.cardLabel ? *r.cardLabel : r.volumeName;
    e.state = entry_state(r, outcome);
    e.time = *r.finished;
    e.roll = r.rollPath;
    e.copies = outcome ? count_verified_copies(*outcome) : r.dests.size();
    e.files = r.files;
    e.volumeSerial = r.volumeSerial;
    e.evidence = r.evidence;
  });
  return out;
}

}  // namespace mk
