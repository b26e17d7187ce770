#pragma once
// Day tracks that reach this computer through Crew online: one more device of the member,
// "crew-relay", whose days land in the member's Days folder beside the phone's.
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace mk {

inline constexpr const char* kRelayDeviceId = "crew-relay";

// Stores `gpx` as Days/<day>.gpx of the member and updates the member's state under its lock.
// True when the file was written, false when the same bytes were there already. A day this
// member's phone delivered is never replaced from the relay (its items aren't signed).
Result<bool> crew_relay_day(const std::optional<std::filesystem::path>& support, const std::string& shoot_id,
                            const std::string& member_id, const std::string& name, const std::string& day,
                            const std::string& gpx);

}  // namespace mk
