#pragma once
// The page's commands of the offload history, its outcomes, its hash-list records and the inbox.
#include "app/commands.h"

namespace mk {

void register_history_commands(CommandTable& table, Services& services);

}  // namespace mk
