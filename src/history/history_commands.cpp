#include "history/history_commands.h"

#include <stop_token>
#include <string>

#include "common/compact_json.h"
#include "history/acknowledge.h"
#include "history/history_file.h"
#include "history/history_index.h"
#include "history/inbox_notes.h"
#include "history/mhl_records.h"
#include "history/offered_drives.h"
#include "history/outcome_store.h"
#include "platform/folders.h"

namespace mk {

void register_history_commands(CommandTable& table, Services& services) {
  const Folders& folders = services.folders;
  const OfferedDrives offered(services.chosen_folders);

  // The Offload screen reads the whole history each time it opens, and a long history read by
  // a fresh program takes a few hundred milliseconds (its memory is new to it). It is read
  // once as the program starts, while the page loads, so the screen's first open is answered
  // from what that read kept; a call that comes while it is under way waits for it rather
  // than reading the file beside it. An exit stops it within a few milliseconds.
  services.startup.push_back({[&folders, offered](std::stop_token stop) {
    if (auto folder = offloads_folder(folders)) (void)keep_history_answer(*folder, offered, stop);
  }});

  table.bind("offload_history", [&folders, offered](CallContext& ctx) -> Result<Answer> {
    MK_ASSIGN(folder, offloads_folder(folders));
    // Sent from the kept file where the shell takes an answer in pieces, so it is never held.
    if (ctx.stream) {
      MK_ASSIGN(sent, send_history_answer(folder, offered, *ctx.stream));
      if (sent.sent) return Answer(nullptr);
    } else if (HistoryAnswer answer = load_history_answer(folder, offered); answer.text) {
      return prewritten_json(std::move(*answer.text));
    }
    Answer list = Answer::array();
    for (const HistoryRow& r : load_history(folder)) {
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

  table.bind("read_offload_records", [](CallContext& ctx, FullPaths targets) -> Result<Answer> {
    // A million files' records make hundreds of megabytes of text: sent as written where the
    // shell can take it so.
    if (ctx.stream) {
      send_mhl_records(read_mhl_hashlist(targets.paths), *ctx.stream);
      return Answer(nullptr);
    }
    return mhl_records_answer(read_mhl_hashlist(targets.paths));
  });
}

}  // namespace mk
