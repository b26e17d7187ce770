#include "crew/shoot_cards.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "common/atomic_write.h"
#include "crew/shoot_crypto.h"
#include "crew/shoot_records.h"
#include "history/history_index.h"
#include "offload/timestamp.h"
#include "platform/file_reads.h"
#include "platform/folders.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoShootJson = "That folder has no shoot.json: is it the shoot folder?";
constexpr const char* kUnreadableShootJson = "That folder's shoot.json can't be read, so the card log wasn't written.";
constexpr const char* kLockedWithoutKey =
    "This is a Locked shoot and this computer doesn't hold its key yet: make the key first.";
constexpr std::uint64_t kShootJsonLimit = 16u << 20;

// Labels, serials and names come from cards and cameras; a stray byte is replaced rather
// than losing the whole log.
std::string pretty(const nlohmann::json& j) { return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace); }

// Wide enough that workDone × 100 can't wrap around for any pair of 64-bit counters.
__extension__ using Wide = unsigned __int128;

std::uint64_t percent_of(const EngineProgress& p) {
  if (p.workTotal == 0) return 0;
  const Wide share = static_cast<Wide>(p.workDone) * 100 / p.workTotal;
  return share > 100 ? 100 : static_cast<std::uint64_t>(share);
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

nlohmann::json card_log_row_json(const CardLogRow& row) {
  nlohmann::json j = nlohmann::json::object();  // a sorted map: keys come out in byte order
  j["label"] = row.label;
  j["state"] = row.state;
  j["time"] = row.time;
  j["roll"] = row.roll;
  j["copies"] = row.copies;
  j["files"] = row.files;
  if (row.volumeSerial) j["volumeSerial"] = *row.volumeSerial;
  if (row.evidence) {
    each_evidence_field(
        [&j](std::string_view key, const std::optional<std::string>& value, auto) {
          if (value) j[std::string(key)] = *value;
        },
        *row.evidence);
  }
  return j;
}

std::vector<CardLogRow> card_log_rows(const std::string& offloads) {
  return recent_history_rows(offloads, kCardLogDays, kCardLogRows);
}

RunningCard running_card(const HistoryRow& row, const std::optional<EngineProgress>& progress) {
  RunningCard card{row.cardLabel ? *row.cardLabel : row.volumeName, row.rollPath, std::nullopt, std::nullopt};
  if (progress) {
    card.phase = progress->phase;
    card.percent = percent_of(*progress);
  }
  return card;
}

nlohmann::json running_card_json(const RunningCard& card) {
  nlohmann::json j = nlohmann::json::object();
  j["label"] = card.label;
  j["roll"] = card.roll;
  j["phase"] = card.phase ? nlohmann::json(*card.phase) : nlohmann::json(nullptr);
  j["percent"] = card.percent ? nlohmann::json(*card.percent) : nlohmann::json(nullptr);
  return j;
}

std::string card_log_text(const CardLog& log) {
  nlohmann::json j = nlohmann::json::object();
  j["version"] = log.version;
  j["from"] = log.from;
  j["at"] = log.at;
  j["cards"] = nlohmann::json::array();
  for (const CardLogRow& row : log.cards) j["cards"].push_back(card_log_row_json(row));
  j["running"] = nlohmann::json::array();
  for (const RunningCard& card : log.running) j["running"].push_back(running_card_json(card));
  return pretty(j);
}

std::string card_log_from() {
  const std::string host = computer_name();
  return "Mavikord on " + (host.empty() ? std::string("this computer") : host);
}

Result<std::uint64_t> shoot_folder_cards(const Folders& folders, const ShootSecretPlaces& places,
                                         const std::string& folder) {
  const fs::path shoot_file = fs::path(folder) / "shoot.json";
  std::error_code ec;
  if (!fs::is_regular_file(shoot_file, ec)) return fail(kNoShootJson);
  // Whether the shoot is Locked is only known from shoot.json: one that doesn't read could
  // be a Locked shoot's, and the log would land in the clear beside its sealed files.
  auto text = read_regular_file(shoot_file.string(), kShootJsonLimit);
  if (!text) return fail(kUnreadableShootJson);
  auto shoot = read_shoot_json(*text);
  if (!shoot) return fail(kUnreadableShootJson);
  std::optional<ShootKey> key;
  if (shoot->locked()) {
    key = load_shoot_key(places, shoot->shootId);
    if (!key) return fail(kLockedWithoutKey);
  }
  MK_ASSIGN(offloads, offloads_folder(folders));

  CardLog doc;
  doc.cards = card_log_rows(offloads);
  for (const auto& [row, progress] : history_rows_for_cards(offloads)) doc.running.push_back(running_card(row, progress));
  doc.from = card_log_from();
  doc.at = utc_now();
  const std::string log = card_log_text(doc);

  const fs::path dir = fs::path(folder) / "Cards";
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  if (!fs::is_directory(dir, ec)) return fail(std::strerror(ENOTDIR));
  const fs::path plain = dir / "offloads.json";
  const fs::path sealed_path = dir / "offloads.json.enc";
  if (key) {
    MK_ASSIGN(sealed, encrypt_shoot_file(log, key->bytes, key->version));
    // Through a temporary and a rename: the cloud client uploads the file as it changes, and
    // a phone must never fetch half a sealed log.
    const std::string_view parts[] = {sealed};
    auto written = write_file_atomic(sealed_path.string(), parts, AtomicWriteOptions{.mode = std::nullopt, .create_parents = false});
    if (!written) return fail(std::strerror(written.error().code));
    remove_quietly(plain);
  } else {
    MK_TRY(write_file_locked(plain.string(), log));
    remove_quietly(sealed_path);
  }
  return static_cast<std::uint64_t>(doc.cards.size());
}

}  // namespace mk
