#pragma once
// What a paired phone is handed at the start of a sync: the shoot key of a Locked shoot, the crew
// relay secret of any shoot that isn't Open, and the shoot's briefing pack.
//
// The app speaks plain HTTP and its answer about its shoot is not signed, so the two secrets go
// only to a device this computer already knows in that shoot and that proved in this run that it
// holds that device's key (prove_paired_phone). A paired phone is, in each shoot, the device it
// first proved there (kept in its folder): whatever hello.json it serves later, it is that
// device, and when that device is removed from the shoot, or any device holding the key it
// proves, it gets nothing of the shoot. A device seen for the first time gets its secrets after
// the intake has taken it in.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "common/http_client.h"
#include "crew/shoot_secrets.h"
#include "phone/phone_records.h"

namespace mk {

enum class DeviceStanding { known, unknown, blocked };

struct PhoneDevice {
  DeviceStanding standing = DeviceStanding::unknown;
  std::string device;  // the device's name as the shoot knows it ("" when unknown)
};

// A device of a crew member, as a paired phone proved it.
struct ShootDevice {
  std::string memberId, deviceId, deviceKey;
  bool operator==(const ShootDevice&) const = default;
};

// The device the phone whose folder is `phone_dir` first proved in shoot `shoot_id`, or none.
// Only reads.
std::optional<ShootDevice> kept_phone_device(const std::filesystem::path& phone_dir, const std::string& shoot_id);

// The device the phone's hello.json in `phone_dir` names for shoot `shoot_id`, when it is
// signed with the key it names; none otherwise. Only reads.
std::optional<ShootDevice> served_phone_device(const std::filesystem::path& phone_dir, const std::string& shoot_id);

// The device this phone is in the shoot: the kept one; else, when the hello.json it serves
// names the key it proved in this run (`proven_key`), that device, now kept as the one it first
// proved. None when neither. Fails only when the keeping can't be written.
Result<std::optional<ShootDevice>> keep_phone_device(const std::filesystem::path& phone_dir, const std::string& shoot_id,
                                                     const std::string& proven_key);

// The standing in shoot `shoot_id` of the paired phone whose folder is `phone_dir`, which
// proved `proven_key` in this run (empty: no key). Blocked when any device of the shoot that
// holds the proven key is removed, or the device this phone is (the kept one, else the one its
// hello.json names with the proven key) is; known only when that device is recorded with that
// key, neither removed nor waiting, and the proven key is its key; unknown otherwise. Only reads.
PhoneDevice phone_device_standing(const std::optional<std::filesystem::path>& support,
                                  const std::filesystem::path& phone_dir, const std::string& shoot_id,
                                  const std::string& proven_key);

struct PushPlaces {
  ShootSecretPlaces secrets;
  std::optional<std::filesystem::path> support;
  std::filesystem::path phone_dir;
  std::string relay_default_url;  // empty: the crew relay setting
  std::string proven_key;         // the device key the phone proved in this run; empty: none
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
