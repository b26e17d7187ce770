#pragma once
// The page's phone commands: the paired list, forgetting, finding, probing and pairing.
#include "app/commands.h"

namespace mk {

void register_phone_commands(CommandTable& table, Services& services);

}  // namespace mk
