// libFuzzer entry for what the online services and a phone answer, once the HTTP layer has
// read the body: any bytes as Gemini's answer and error, a Nominatim and an Overpass answer,
// Gundi's answers, a phone's /v1/info, the crew relay's secret, a phone address the user typed
// and a Retry-After value. A crash, a distance that isn't one on this planet, a phone address
// the address rule would refuse, or a phone pointed at a relay other than by https is a fault:
// it aborts.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud_ai/gemini.h"
#include "common/http_client.h"
#include "common/strict_json.h"
#include "conservation/earthranger.h"
#include "crew/relay_phone.h"
#include "crew/shoot_secrets.h"
#include "conservation/platform_client.h"
#include "geo/place_names.h"
#include "phone/phone_client.h"
#include "phone/phone_records.h"
#include "platform/credentials.h"

namespace mk {
namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

int fuzz_service_answers(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_discarded()) {
    (void)reply_text(j);
    (void)answer_text(j);
    if (auto usage = gemini_usage(j)) (void)nlohmann::ordered_json(*usage).dump();
    (void)place_names_from_answer(j);
    for (const auto& place : nearby_from_answer(j, 46.0, 7.7))
      require(std::isfinite(place.distance_m) && place.distance_m >= 0 && place.distance_m < 2.1e7);
    if (j.is_object() && j.contains("elements") && j["elements"].is_array())
      for (const auto& e : j["elements"]) (void)overpass_element_name(e);
    (void)pick_protected_area(j);
  }
  (void)reply_json(text);
  (void)api_error_message(text);
  (void)gemini_quota_error(text);
  if (auto wait = retry_delay_seconds(text)) (void)*wait;
  if (auto wait = retry_after_seconds(text)) (void)*wait;
  require(answer_excerpt(text).size() <= text.size());
  for (std::uint16_t status : {200, 201, 400, 401, 500}) {
    (void)gundi_answer_check(status, text, "the event");
  }
  (void)strict::from_text<Info>(text);
  if (auto address = parse_phone_address(text)) require(phone_host_usable(address->host));
  (void)platform_event_id(text);
  // The crew relay's secret as the relay handed it over and the store kept it: what a phone is
  // then pointed at is always https, with ids of their own length.
  static MemoryCredentialStore store;
  const ShootSecretPlaces places{store, std::nullopt};
  if (save_shoot_secret(places, ShootSecret::crew_relay, "shoot-1", std::string(text)))
    if (auto body = crew_relay_phone_body(places, "shoot-1", "https://relay.example/v1")) {
      require(body->relayId.size() == 22);
      require(body->body["url"].get<std::string>().starts_with("https://"));
    }
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_service_answers(data, size); }
#endif
