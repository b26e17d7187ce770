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
// and capped at 100 (0 for a workTotal of 0); `phase` and `percent` are none before the
// first progress report.
struct RunningCard {
  std::string label;
  std::string roll;
  std::optional<std::string> phase;
  std::optional<std::uint64_t> percent;
};
RunningCard running_card(const HistoryRow& row, const std::optional<EngineProgress>& progress);
// Keys in byte order, nulls written. Pure.
nlohmann::json running_card_json(const RunningCard& card);

// The whole document the crew reads.
struct CardLog {
  std::uint32_t version = 1;
  std::string from;
  std::string at;
  std::vector<CardLogRow> cards;
  std::vector<RunningCard> running;
};
// {at, cards, from, running, version}, every object's keys in byte order, pretty with two
// spaces and no final line feed. Pure.
std::string card_log_text(const CardLog& log);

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
