#pragma once
// What a paired phone is sent to join a shoot's crew relay: the relay id, K, the shoot and the
// relay server's address, from the relay secret the page stored.
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/map_addresses.h"
#include "crew/shoot_secrets.h"

namespace mk {

struct RelayPhoneBody {
  std::string relayId;
  nlohmann::ordered_json body;  // {K, relayId, shootId, url}, in that order
};

// The body for `shoot_id`, or none: a bad id, nothing stored, a store that fails, a secret that
// isn't JSON or lacks a 22-byte `relayId` and a 43-byte `K`. The address is the secret's `url`
// when it begins "https://", else `default_url` (the crew relay setting unless a test names
// another). Never an error, and never a word of the secret in a message or log.
std::optional<RelayPhoneBody> crew_relay_phone_body(const ShootSecretPlaces& places, const std::string& shoot_id,
                                                    const std::string& default_url = crew_relay_address());

}  // namespace mk
