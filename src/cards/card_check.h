#pragma once
// The card check: what a source is, whether it is being copied right now, and its newest
// earlier offload with how the card changed since. It reads only.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/folder_path.h"
#include "base/result.h"
#include "common/strict_json.h"
#include "history/history_row.h"
#include "offload/card.h"
#include "offload/io/io.h"

namespace mk {

struct PreviousOffload {
  HistoryRow row;
  CardDiff relation;
};

// The answer of offload_check_card; JSON keys path, wholeVolume, identity, previous, busy,
// links, biggest, emptyFiles, linkNote.
struct SourceCheck {
  std::string path;
  bool wholeVolume = false;
  CardIdentity identity;
  std::optional<PreviousOffload> previous;
  bool busy = false;
  std::uint64_t links = 0;
  std::uint64_t biggest = 0;
  std::uint64_t emptyFiles = 0;
  std::optional<std::string> linkNote;  // always none
};
void to_json(nlohmann::ordered_json& j, const SourceCheck& c);

// The snapshot "<id>.card.json" kept with every offload.
struct CardFile {
  CardIdentity identity;
  std::vector<Entry> listing;
  // Whether the source was a whole volume when the offload started: what its report calls
  // it, also once the card is gone. None in files written before it was kept.
  std::optional<bool> wholeVolume;
};
strict::Check read_value(strict::Value v, CardFile& out);

// The snapshot in `folder` of offload `id`; none when it is missing or doesn't read.
std::optional<CardFile> read_card_file(const Io& io, const std::string& folder, const std::string& id);

// Checks `source` against the history and snapshots in the offloads folder `folder`.
// Answers the check and the listing it was made from.
// Fails with "<source> isn't there any more." when the source is not a folder, or
// "Couldn't read the card: <error>" when it can't be listed.
// `place` is where `source` really lies (platform/real_place.h), taken once by the caller: an
// empty card is busy when a live offload reads that very place.
// Safe for concurrent use by multiple threads.
Result<std::pair<SourceCheck, std::vector<Entry>>> check_card(const Io& io, const std::string& folder,
                                                             const std::string& source, const FolderPath& place);
// The same, taking the source's real place itself.
Result<std::pair<SourceCheck, std::vector<Entry>>> check_card(const Io& io, const std::string& folder,
                                                             const std::string& source);

// Whether `source` was a whole volume (a mount point) when a card check of this program last
// found it one. A card's volume unmounted leaves its mount folder behind, empty and no mount
// point any more: the only trace that a card stood there is that check. Safe for concurrent
// use by multiple threads.
bool checked_as_whole_volume(const std::string& source);

}  // namespace mk
