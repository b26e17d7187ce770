#pragma once
// The page's commands of the crew module built so far: pack keys, shoot keys, relay secrets,
// briefing packs, bundles and inbox folders, and relay day tracks.
#include "app/commands.h"

namespace mk {

void register_crew_commands(CommandTable& table, Services& services);

}  // namespace mk
