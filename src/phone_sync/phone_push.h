#pragma once
// What a paired phone is handed at the start of a sync: the shoot key of a Locked shoot, the crew
// relay secret of any shoot that isn't Open, and the shoot's briefing pack.
//
// The app speaks plain HTTP and its answer about its shoot is not signed, so the two secrets go
// only to a device this computer already knows in that shoot: the phone's own signed hello.json
// (pulled earlier) names the shoot, and the shoot's member state holds that device with the same
// device key, not blocked. A device seen for the first time gets its secrets after the intake has
// taken it in; a blocked device gets nothing of the shoot.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/http_client.h"
#include "crew/shoot_secrets.h"
#include "phone/phone_records.h"

namespace mk {

enum class DeviceStanding { known, unknown, blocked };

struct PhoneDevice {
  DeviceStanding standing = DeviceStanding::unknown;
  std::string device;  // the device's name as the shoot knows it ("" when unknown)
};

// The standing in shoot `shoot_id` of the device whose hello.json lies in `phone_dir`. A missing,
// unsigned or foreign hello.json, or a device key other than the recorded one, is unknown.
// Only reads.
PhoneDevice phone_device_standing(const std::optional<std::filesystem::path>& support,
                                  const std::filesystem::path& phone_dir, const std::string& shoot_id);

struct PushPlaces {
  ShootSecretPlaces secrets;
  std::optional<std::filesystem::path> support;
  std::filesystem::path phone_dir;
  std::string relay_default_url;  // empty: the crew relay setting
};

struct PushOutcome {
  std::optional<PhoneShoot> shoot;  // none: the phone reported no usable shoot
  DeviceStanding standing = DeviceStanding::unknown;
  // The key and relay steps were held back for a device not yet known; push_held_secrets
  // runs them once the intake has taken the device in.
  bool secrets_held = false;
};

// GET /v1/shoot, then the key, relay and pack steps; every outcome worth telling appended to
// `notes`. Never fails. Requests one after another, each with the bearer header.
PushOutcome push_shoot_to_phone(const HttpClient& client, const std::string& base_url, const std::string& token,
                                const PushPlaces& places, std::vector<std::string>& notes);

// The key and relay steps that push_shoot_to_phone held back, when the device is now known.
void push_held_secrets(const HttpClient& client, const std::string& base_url, const std::string& token,
                       const PushPlaces& places, const PhoneShoot& shoot, std::vector<std::string>& notes);

}  // namespace mk
