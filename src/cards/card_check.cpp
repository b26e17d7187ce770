#include "cards/card_check.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/folder_path.h"
#include "cards/drives.h"
#include "cards/texts.h"
#include "common/text.h"
#include "history/history_index.h"
#include "history/live_offloads.h"
#include "platform/real_place.h"
#include "platform/volumes.h"

namespace mk {
namespace fs = std::filesystem;

namespace {

std::string without_final_slash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The sources the card checks found to be whole volumes: kept for the life of the program, a
// path for each card a user has seen, so small.
struct WholeVolumesSeen {
  std::mutex mutex;
  std::set<std::string> sources;
};
WholeVolumesSeen& whole_volumes_seen() {
  static WholeVolumesSeen seen;
  return seen;
}

nlohmann::ordered_json check_json(const SourceCheck& c) {
  nlohmann::ordered_json j;
  j["path"] = c.path;
  j["wholeVolume"] = c.wholeVolume;
  nlohmann::ordered_json id;
  to_json(id, c.identity);
  j["identity"] = std::move(id);
  if (c.previous) {
    nlohmann::ordered_json prev, row, rel;
    to_json(row, c.previous->row);
    to_json(rel, c.previous->relation);
    prev["row"] = std::move(row);
    prev["relation"] = std::move(rel);
    j["previous"] = std::move(prev);
  } else {
    j["previous"] = nullptr;
  }
  j["busy"] = c.busy;
  j["links"] = c.links;
  j["biggest"] = c.biggest;
  j["emptyFiles"] = c.emptyFiles;
  j["linkNote"] = c.linkNote ? nlohmann::ordered_json(*c.linkNote) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const SourceCheck& c) { j = check_json(c); }

strict::Check read_value(strict::Value v, CardFile& out) {
  out = CardFile{};
  return strict::read_record(v, "CardFile", {strict::required("identity", out.identity), strict::required("listing", out.listing),
                                                 strict::optional("wholeVolume", out.wholeVolume)});
}

std::optional<CardFile> read_card_file(const Io& io, const std::string& folder, const std::string& id) {
  auto text = io.read_all((fs::path(folder) / (id + ".card.json")).string());
  if (!text) return std::nullopt;
  auto card = strict::from_text<CardFile>(*text);
  if (!card) return std::nullopt;
  return std::move(*card);
}

Result<std::pair<SourceCheck, std::vector<Entry>>> check_card(const Io& io, const std::string& folder,
                                                             const std::string& source) {
  return check_card(io, folder, source, real_place(FolderPath(source)));
}

Result<std::pair<SourceCheck, std::vector<Entry>>> check_card(const Io& io, const std::string& folder,
                                                             const std::string& source, const FolderPath& place) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return fail(fmt::format(fmt::runtime(cards_text::kSourceGone), lossy_utf8(source)));
  auto listed = io.list_folder(source);
  if (!listed) return fail(fmt::format(fmt::runtime(cards_text::kCantReadCard), listed.error().words()));
  std::vector<Entry> listing = std::move(*listed);

  SourceCheck check;
  check.identity = scan_card(volume_label_of_path(source), card_volume_serial(source), listing);
  const CardIdentity& identity = check.identity;
  const bool empty_card = is_empty_card_fingerprint(identity.fingerprint);

  // Busy: a live offload of this card, as the registry knows it by fingerprint and source.
  // Every empty card shares one fingerprint, so an empty card is busy only when the live
  // offload reads this very folder. Only a live offload whose fingerprint the registry
  // doesn't know is looked up in the history.
  auto rows = load_history(folder);
  // On a drive that finds names whatever their case, two spellings of the source are one folder.
  // Compared where the folders really lie: the live run's place as it took it, never looked up
  // again on its drive; a source only the history names, as named.
  const bool folds = empty_card && drive_folds_name_case(place.str());
  const FolderPath asked = folds ? case_folded(place) : place;
  auto same_source = [&](const FolderPath& live) { return same_folder(folds ? case_folded(live) : live, asked); };
  for (const LiveCard& live : live_offload_cards()) {
    std::string fingerprint = live.fingerprint;
    FolderPath live_place = live.place.empty() ? FolderPath(live.source) : live.place;
    if (fingerprint.empty()) {
      auto row = std::find_if(rows.begin(), rows.end(), [&](const HistoryRow& r) { return r.id == live.id; });
      if (row != rows.end()) {
        fingerprint = row->fingerprint;
        if (live_place.empty()) live_place = FolderPath(row->source);
      }
    }
    if (same_card_fingerprint(fingerprint, identity.fingerprint) || (empty_card && same_source(live_place))) {
      check.busy = true;
      break;
    }
  }

  // Previous: newest first; an exact fingerprint wins over any snapshot relation.
  std::optional<PreviousOffload> previous;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const HistoryRow& row = *it;
    if (row.status == HistoryStatus::failed && row.verifiedEverywhere == 0) continue;
    if (same_card_fingerprint(row.fingerprint, identity.fingerprint)) {
      previous = PreviousOffload{row, CardDiff{}};
      break;
    }
    bool candidate = (row.volumeSerial && identity.volumeSerial && *row.volumeSerial == *identity.volumeSerial) ||
                     row.volumeName == identity.volumeName;
    if (!candidate || previous) continue;
    auto snapshot = read_card_file(io, folder, row.id);
    if (!snapshot) continue;
    CardDiff rel = compare_listings(snapshot->listing, listing);
    if (rel.kind == CardDiffKind::different) continue;
    previous = PreviousOffload{row, std::move(rel)};
  }
  check.previous = std::move(previous);

  std::uint64_t files = 0;
  for (const auto& e : listing) {
    if (e.kind != EntryKind::file) continue;
    ++files;
    check.biggest = std::max(check.biggest, e.size);
    if (e.size == 0) ++check.emptyFiles;
  }
  check.links = listing.size() - files;
  check.path = lossy_utf8(source);
  check.wholeVolume = is_volume_root(source);
  if (check.wholeVolume) {
    auto& seen = whole_volumes_seen();
    std::lock_guard lock(seen.mutex);
    seen.sources.insert(without_final_slash(source));
  }
  return std::pair{std::move(check), std::move(listing)};
}

bool checked_as_whole_volume(const std::string& source) {
  auto& seen = whole_volumes_seen();
  std::lock_guard lock(seen.mutex);
  return seen.sources.count(without_final_slash(source)) > 0;
}

}  // namespace mk
