#pragma once
// The page's commands of the crew module built so far: pack keys and briefing packs.
#include "app/commands.h"

namespace mk {

void register_crew_commands(CommandTable& table, Services& services);

}  // namespace mk
