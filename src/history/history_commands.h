#pragma once
// The page's commands of the offload history: `offload_history` and `offload_outcome`.
#include "app/commands.h"

namespace mk {

void register_history_commands(CommandTable& table, Services& services);

}  // namespace mk
