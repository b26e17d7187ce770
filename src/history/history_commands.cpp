#include "history/history_commands.h"

#include <memory>
#include <mutex>
#include <string>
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

// Which version of the history answer last had its drives offered to the page.
class OfferedVersion {
 public:
  // True unless `text` is the version offered last (a version never kept counts as new).
  bool first_time(const std::shared_ptr<const std::string>& text) {
    std::lock_guard lock(mutex_);
    const bool same = text && !last_.owner_before(text) && !text.owner_before(last_);
    last_ = text;
    return !same;
  }

 private:
  std::mutex mutex_;
  std::weak_ptr<const std::string> last_;
};

}  // namespace

void register_history_commands(CommandTable& table, Services& services) {
  const Folders& folders = services.folders;
  const ChosenFolders& chosen = services.chosen_folders;
  auto offered = std::make_shared<OfferedVersion>();

  table.bind("offload_history", [&folders, &chosen, offered]() -> Result<Answer> {
    MK_ASSIGN(folder, offloads_folder(folders));
    const HistoryAnswer answer = load_history_answer(folder);
    // The drives of earlier offloads hold their reports: after a restart the page opens those
    // of yesterday's cards before any drive is named again. Offered once for each version of
    // the history read: a settled history is answered from memory, and its thousands of rows'
    // folders looked at again on every call would cost more than the answer.
    if (offered->first_time(answer.text)) {
      std::unordered_set<std::string> seen;
      for (const HistoryRow& r : answer.rows)
        for (const std::string& d : r.dests)
          if (seen.insert(d).second) chosen.add(d);
    }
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
