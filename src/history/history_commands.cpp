#include "history/history_commands.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/compact_json.h"
#include "history/acknowledge.h"
#include "history/history_file.h"
#include "history/history_index.h"
#include "history/inbox_notes.h"
#include "history/mhl_records.h"
#include "history/outcome_store.h"
#include "platform/folders.h"

namespace mk {

namespace {

// Offers the drives of the history's earlier offloads to the page once for each version of
// the history read, and each drive only until it has been taken: a history of ten thousand
// rows names thirty thousand roll folders, and each looked at again after every finished
// offload would cost more than the answer.
class OfferedDrives {
 public:
  void offer(const HistoryAnswer& answer, const ChosenFolders& chosen) {
    std::lock_guard lock(mutex_);
    const bool same = answer.text && !last_.owner_before(answer.text) && !answer.text.owner_before(last_);
    last_ = answer.text;
    if (same) return;
    std::unordered_set<std::string_view> seen;
    for (const HistoryRow& r : answer.rows)
      for (const std::string& d : r.dests)
        if (!taken_.contains(d) && seen.insert(d).second && chosen.add(d)) taken_.insert(d);
  }

 private:
  std::mutex mutex_;
  std::weak_ptr<const std::string> last_;  // the version offered last
  std::unordered_set<std::string> taken_;
};

}  // namespace

void register_history_commands(CommandTable& table, Services& services) {
  const Folders& folders = services.folders;
  const ChosenFolders& chosen = services.chosen_folders;
  auto offered = std::make_shared<OfferedDrives>();

  table.bind("offload_history", [&folders, &chosen, offered]() -> Result<Answer> {
    MK_ASSIGN(folder, offloads_folder(folders));
    const HistoryAnswer answer = load_history_answer(folder);
    // The drives of earlier offloads hold their reports: after a restart the page opens those
    // of yesterday's cards before any drive is named again.
    offered->offer(answer, chosen);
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
    return mhl_records_answer(read_mhl_hashlist(targets.paths));
  });
}

}  // namespace mk
