#pragma once
// The two Gundi requests: a new event (answering its id) and a file attached to an event.
// Each call makes its own client, sends once and stores nothing.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "common/http_client.h"
#include "platform/credentials.h"

namespace mk {

struct GundiReach {
  CredentialStore& store;
  HttpClientSettings limits;
};

// The sensors API base: MAVIKORD_URL_GUNDI (which must be https) over the built-in address.
Result<std::string> gundi_base();

// Posts `body` (compact JSON) as an event; answers the "object_id" Gundi gave it (taken from
// the first element when the answer is a list), or "Gundi didn't return an id for the event.".
Result<std::string> gundi_post_event(const GundiReach& reach, const nlohmann::json& body);
// Attaches the file at `path` to event `object_id`: the id is checked first, then the key,
// then the file is opened, before the client is made.
Status gundi_upload(const GundiReach& reach, std::string_view object_id, std::string_view path);

// The id of an accepted event in Gundi's answer, or none.
std::optional<std::string> gundi_object_id(const nlohmann::ordered_json& answer);

}  // namespace mk
