#include "history/history_commands.h"

#include "history/history_index.h"
#include "history/outcome_store.h"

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

  table.bind("offload_outcome", [](std::string id) -> Result<json> {
    MK_ASSIGN(folder, offloads_folder());
    auto outcome = read_outcome_file(folder, id);
    return outcome ? outcome_answer(*outcome) : json(nullptr);
  });
}

}  // namespace mk
