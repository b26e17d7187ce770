#include "history/history_commands.h"

#include "common/compact_json.h"
#include "history/acknowledge.h"
#include "history/history_file.h"
#include "history/history_index.h"
#include "history/inbox_notes.h"
#include "history/mhl_records.h"
#include "history/outcome_store.h"
#include "platform/folders.h"

namespace mk {

void register_history_commands(CommandTable& table, Services& services) {
  const Folders& folders = services.folders;

  table.bind("offload_history", [&folders]() -> Result<Answer> {
    MK_ASSIGN(folder, offloads_folder(folders));
    const HistoryAnswer answer = load_history_answer(folder);
    if (answer.text) return prewritten_json(*answer.text);
    Answer list = Answer::array();
    for (const HistoryRow& r : answer.rows) {
      Answer j;
      to_json(j, r);
      list.push_back(std::move(j));
    }
    return list;
  });

  table.bind("offload_outcome", [&folders](std::string id) -> Result<Answer> {
    MK_ASSIGN(folder, offloads_folder(folders));
    auto outcome = read_outcome_file(folder, id);
    return outcome ? outcome_answer(*outcome) : Answer(nullptr);
  });

  table.bind("offload_ack", [&folders](std::string id, bool read) -> Result<Answer> {
    MK_ASSIGN(folder, offloads_folder(folders));
    MK_ASSIGN(row, acknowledge_offload(folder, id, read));
    Answer j;
    to_json(j, row);
    return j;
  });

  table.bind("offload_inbox_list", []() -> Result<Answer> {
    Answer notes = Answer::array();
    for (const InboxNote& n : list_inbox_notes(support_dir())) notes.push_back(n);
    return notes;
  });

  table.bind("offload_inbox_done", [](std::string name) -> Status { return offload_inbox_note(support_dir(), name); });

  table.bind("read_offload_records", [](FullPaths targets) -> Result<Answer> {
    Answer records = Answer::array();
    for (const MhlRecord& r : read_mhl_hashlist(targets.paths)) records.push_back(r);
    return records;
  });
}

}  // namespace mk
