#pragma once
// The conservation platforms' commands: EarthRanger tokens and the Gundi key, EarthRanger
// events and files, Gundi events and attachments. No screen calls them; they are reached by
// name.
#include "app/commands.h"

namespace mk {

void register_conservation_commands(CommandTable& table, Services& services);

}  // namespace mk
