#include "history/history_commands.h"

#include "history/history_index.h"

namespace mk {

using nlohmann::json;

void register_history_commands(CommandTable& table) {
  table.on("offload_history", [](const Args&, CallContext&) -> Result<json> {
    MK_ASSIGN(folder, offloads_folder());
    json rows = json::array();
    for (const HistoryRow& r : load_history(folder)) {
      json j;
      to_json(j, r);
      rows.push_back(std::move(j));
    }
    return rows;
  });
}

}  // namespace mk
