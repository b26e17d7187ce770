#pragma once
// The records of paired and found phones and the companion app's answers, with their readers
// (the strict reader's rules) and writers (members in their declared order).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.h"
#include "common/strict_json.h"

namespace mk {

// A paired phone as the page may see it: never its token.
struct Phone {
  std::string id, name, device, platform, host;
  std::uint16_t port = 0;
  std::uint64_t paired_at = 0;
  std::optional<std::uint64_t> synced;
};

// A paired phone as the registry holds it. An empty token: the phone no longer accepts this
// computer and has to be paired again.
struct Stored {
  Phone phone;
  std::string token;
};

struct PhoneRow {
  Phone phone;
  bool paired = false;
  std::uint64_t days = 0;
  // The store's sentence when its token couldn't be read (a locked or absent keyring): the
  // pairing may well be intact, so `paired` stays true and the page offers Sync.
  std::optional<std::string> keyring;
};

struct FoundPhone {
  std::string id, name, device, platform, host;
  std::uint16_t port = 0;
  std::optional<std::string> version;  // probes only; discovery leaves it out
  bool paired = false;
};

// GET /v1/info.
struct Info {
  std::uint32_t v = 0;
  std::string id, name, device, platform, app, version;
};

// POST /v1/pair.
struct PairReply {
  std::string token;
};

// GET /v1/shoot.
struct PhoneShoot {
  std::string shoot_id, member_id, level;
  std::uint8_t key_version = 0;
  bool has_key = false;
  std::string relay_id;
};

// One entry of GET /v1/files; size and mtime are read leniently.
struct ListingEntry {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
};

struct Listing {
  std::vector<ListingEntry> files;
};

// The answer of a phone sync. The pull fills the file counts, days and problems; the run adds
// the intake's receipt (already in its JSON form) and the notes about the shoot.
struct PhoneSyncResult {
  std::string folder;
  std::uint64_t copied = 0;
  std::uint64_t removed = 0;
  std::uint64_t total = 0;
  std::vector<std::string> days;
  std::optional<nlohmann::ordered_json> shoot;
  std::vector<std::string> shoot_notes;
  std::vector<std::string> problems;
};

strict::Check read_value(strict::Value v, Stored& out);
strict::Check read_value(strict::Value v, Info& out);
strict::Check read_value(strict::Value v, PairReply& out);
strict::Check read_value(strict::Value v, PhoneShoot& out);
strict::Check read_value(strict::Value v, ListingEntry& out);
strict::Check read_value(strict::Value v, Listing& out);

// Any JSON number as an unsigned 64-bit value (cut toward zero, negative 0, above the top the
// top); anything else 0.
std::uint64_t lenient_u64(const strict::Node& n);

nlohmann::ordered_json phone_json(const Phone& p);
nlohmann::ordered_json phone_row_json(const PhoneRow& r);
nlohmann::ordered_json found_phone_json(const FoundPhone& f);
// folder, copied, removed, total, days, then shoot, shootNotes and problems when present.
nlohmann::ordered_json phone_sync_json(const PhoneSyncResult& r);

}  // namespace mk
