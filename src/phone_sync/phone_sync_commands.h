#pragma once
// The page's commands of the phone sync, the field folder and the client places.
#include "app/commands.h"

namespace mk {

void register_phone_sync_commands(CommandTable& table, Services& services);

}  // namespace mk
