#pragma once
// The page's commands of the crew module: pack keys, shoot keys, relay secrets, briefing packs,
// bundles and inbox folders, relay day tracks, shared shoot folders and their card logs, and
// the crew's members, phones and reports.
#include "app/commands.h"

namespace mk {

void register_crew_commands(CommandTable& table, Services& services);

}  // namespace mk
