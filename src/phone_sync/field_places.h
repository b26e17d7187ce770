#pragma once
// A client's named places, as one GeoJSON document, put where the companion app reads them:
// Places/<client>.geojson in the field folder, in each paired phone's folder and on each phone.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/credentials.h"

namespace mk {

struct PlacesPhoneResult {
  std::string device;
  std::optional<std::string> error;  // ok exactly when none
};

struct PlacesPushResult {
  std::optional<std::string> path;  // the field folder's copy, when there is a field folder
  std::vector<PlacesPhoneResult> phones;
};

nlohmann::ordered_json places_push_json(const PlacesPushResult& r);

// The client's name as a file name: Unicode letters and numbers, the space, "-" and "_" kept,
// every other character a "-", then trimmed.
std::string clean_place_name(std::string_view client);

// Checks the name and the document before anything is written, then writes the field folder's
// copy, each paired phone's local copy and sends each phone with a token the document, one
// phone after another (up to 60 s each). A phone's failure is its `error`, never the command's.
// Fails with "The client needs a name.", "Not valid GeoJSON: {}", "The client needs a plain
// name.", the system's or the writer's text for the field folder's copy, or "Mavikord Field
// isn't set up on this computer yet: …". A token goes only to the phone whose app answers
// with that phone's id.
Result<PlacesPushResult> write_field_places(CredentialStore& store, const std::optional<std::filesystem::path>& support,
                                            const std::string& client, const std::string& geojson);

}  // namespace mk
