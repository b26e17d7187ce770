#pragma once
// The three EarthRanger requests of a site: its event types, a new event, a file attached to
// an event. Each call makes its own client, sends once and stores nothing.
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "common/http_client.h"
#include "platform/credentials.h"

namespace mk {

// What the EarthRanger calls need besides their arguments; tests shorten the limits.
struct EarthRangerReach {
  CredentialStore& store;
  HttpClientSettings limits;
};

// The site's event types: the answer's "data" member, or the whole answer when it has none.
Result<nlohmann::ordered_json> er_event_types(const EarthRangerReach& reach, std::string_view site);
// Posts `body` (compact JSON) as a new event; answers as er_event_types.
Result<nlohmann::ordered_json> er_post_event(const EarthRangerReach& reach, std::string_view site,
                                             const nlohmann::json& body);
// Attaches the file at `path` to event `event_id` (ASCII letters, digits and "-"). The event
// id is checked first and the file opened next, before the site, the client and the token.
Status er_upload_file(const EarthRangerReach& reach, std::string_view site, std::string_view event_id,
                      std::string_view path);

// An event id as both platforms take it: one or more ASCII letters, digits and "-".
bool platform_event_id(std::string_view id);

}  // namespace mk
