#pragma once
// The shoot model: a shoot, what this computer knows of one crew member, and a member's phone.
// Read leniently and written completely: unknown keys are skipped and gone after the next save,
// a known key twice refuses the document, missing keys take their defaults; every key is
// written, in the order below. Files are pretty (two spaces, no final line break); records
// inside command answers are compact. All functions are pure and safe on any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "common/strict_json.h"

namespace mk {

struct ShootJson {
  std::uint32_t v = 0;
  std::string shootId;
  std::string name;
  std::string from;
  std::string to;
  std::string timeZone;
  std::string productionKey;
  std::string level = "open";  // only the exact text "locked" locks the shoot
  std::uint8_t keyVersion = 0;

  bool locked() const { return level == "locked"; }
};

struct Device {
  std::string deviceId;
  std::string deviceKey;
  std::string device;
  std::string platform;
  std::string app;
  std::string firstSeen;
  std::string lastSeen;
  bool blocked = false;
  // A phone that named a member already known here through another phone: held, its files
  // not taken in, until the user accepts it in the shoot's member list. Anyone who can write
  // the shared shoot folder could otherwise add a phone to any member and replace that
  // member's files. Written only when set, so the states of phones taken in stay as they were.
  bool pending = false;
};

struct MemberState {
  std::string memberId;
  std::string name;
  std::vector<Device> devices;
  std::map<std::string, std::uint64_t> seq;       // deviceId → last accepted index sequence
  std::map<std::string, std::string> received;    // member-relative path → first intake time
  std::map<std::string, std::string> owner;       // member-relative path → deviceId or "crew-relay"
  std::optional<std::string> lastSync;
  std::optional<std::string> lastDay;
  // The bytes held for each received path (their SHA-256, lower-case hex): what a phone is told
  // this computer holds. A state written before these were kept has none until the next intake.
  std::map<std::string, std::string> sha256;
  // Received paths their phone no longer lists → the time the intake first found them unlisted.
  // They stay in the member copy: the phone may have deleted them because it was told they are
  // held here.
  std::map<std::string, std::string> gone;
};

// The readers' rules for each record, for strict::from_text / from_json and for records that
// hold these. The document must be an object (the array form of records is refused).
strict::Check read_value(strict::Value v, ShootJson& out);
strict::Check read_value(strict::Value v, MemberState& out);
strict::Check read_value(strict::Value v, Device& out);

// One document's text as the record, or the reader's refusal ("… at line L column C").
Result<ShootJson> read_shoot_json(std::string_view text);
Result<MemberState> read_member_state(std::string_view text);
Result<Device> read_device_record(std::string_view text);

// The `shoot` argument of a command: the same rules, refusals without a position (the
// dispatcher names the argument and the command around them).
void from_json(const nlohmann::json& j, ShootJson& out);

nlohmann::ordered_json to_ordered_json(const ShootJson& s);
nlohmann::ordered_json to_ordered_json(const MemberState& m);
nlohmann::ordered_json to_ordered_json(const Device& d);

// File form: pretty, two spaces, no line break after the final "}".
std::string pretty_record_text(const nlohmann::ordered_json& record);

}  // namespace mk
