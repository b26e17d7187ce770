#pragma once
// The card log this computer keeps in a shared shoot folder: which whole cards it offloaded
// and verified in the last 60 days, how safe each is, and what is being offloaded right now.
// The phone sync sends phones the same rows.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/services.h"
#include "base/result.h"
#include "crew/shoot_keys.h"
#include "history/card_log.h"
#include "offload/progress.h"

namespace mk {

// One verified card offload as the crew sees it.
using CardLogRow = CardLogEntry;

inline constexpr std::uint32_t kCardLogDays = 60;
inline constexpr std::size_t kCardLogRows = 500;

// The row as the log and the phones carry it: keys in byte order, `volumeSerial` and each
// evidence field only when present. Pure.
nlohmann::json card_log_row_json(const CardLogRow& row);

// The rows of the log: recent_history_rows of `offloads` (the history folder), 60 days, 500
// rows. Never fails.
std::vector<CardLogRow> card_log_rows(const std::string& offloads);

// One offload running in this process: `percent` is workDone × 100 / workTotal rounded down
// and capped at 100 (0 for a workTotal of 0); `phase` and `percent` are null before the
// first progress report. Keys in byte order. Pure.
nlohmann::json running_entry_json(const HistoryRow& row, const std::optional<EngineProgress>& progress);

// The whole log's text: {at, cards, from, running, version}, pretty with two spaces and no
// final line feed. Pure.
std::string card_log_text(const std::vector<CardLogRow>& cards, const nlohmann::json& running, const std::string& from,
                          const std::string& at);

// "Mavikord on <host>".
std::string card_log_from();

// Writes the log into <folder>/Cards: sealed as offloads.json.enc for a Locked shoot (the
// plain variant then removed), plain as offloads.json otherwise (the sealed one removed).
// A shoot.json that can't be read or parsed writes nothing: the log names cards, cameras and
// people, and a Locked shoot's would otherwise land in the clear. Answers the number of card
// rows. Safe for concurrent use by multiple threads; two calls for one folder end with the
// later write.
Result<std::uint64_t> shoot_folder_cards(const Folders& folders, const ShootSecretPlaces& places,
                                         const std::string& folder);

}  // namespace mk
