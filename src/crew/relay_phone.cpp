/*
 * Builds what a phone needs to join the crew relay out of the stored secret's JSON. The id is
 * checked before the store is asked, and a failed load, an empty slot, bad JSON or a missing
 * required field end alike in none, so the caller can't tell them apart.
 */
#include "crew/relay_phone.h"

#include "crew/shoot_id.h"

namespace mk {

std::optional<RelayPhoneBody> crew_relay_phone_body(const ShootSecretPlaces& places, const std::string& shoot_id,
                                                    const std::string& default_url) {
  if (!valid_shoot_id(shoot_id)) return std::nullopt;
  auto stored = load_shoot_secret(places, ShootSecret::crew_relay, shoot_id);
  if (!stored || !*stored) return std::nullopt;
  auto secret = nlohmann::json::parse(**stored, nullptr, false);
  if (secret.is_discarded() || !secret.is_object()) return std::nullopt;
  // The pointers look into `secret`, which must outlive them. Size 0 accepts any length. A 21-byte
  // relayId gives null and so no body, while a null url only picks default_url.
  auto text_of = [&](const char* name, std::size_t size) -> const std::string* {
    auto it = secret.find(name);
    if (it == secret.end() || !it->is_string()) return nullptr;
    const auto& s = it->get_ref<const std::string&>();
    return size == 0 || s.size() == size ? &s : nullptr;
  };
  const std::string* relay_id = text_of("relayId", 22);
  const std::string* k = text_of("K", 43);
  if (!relay_id || !k) return std::nullopt;
  // A phone is only ever pointed at an https relay; anything else the secret names gives way
  // to the setting.
  const std::string* url = text_of("url", 0);
  RelayPhoneBody out;
  out.relayId = *relay_id;
  out.body = nlohmann::ordered_json::object();
  out.body["K"] = *k;
  out.body["relayId"] = *relay_id;
  out.body["shootId"] = shoot_id;
  out.body["url"] = url && url->starts_with("https://") ? *url : default_url;
  return out;
}

}  // namespace mk
