// The page's commands for the checks before a write and for moving files to the Trash and
// back. Every path argument is checked by type before a body runs.
#include "app/commands.h"
#include "metadata/space_check.h"
#include "metadata/trash_plan.h"
#include "metadata/trashed.h"
#include "metadata/write_check.h"

namespace mk {

void register_trash_commands(CommandTable& t, Services&) {
  t.bind("space_check", [](FullPaths files) -> Result<Answer> { return answer_list(backup_space_needed(files.paths)); });

  t.bind("write_check", [](FullPaths files) -> Result<Answer> { return answer_list(check_writable(files.paths)); });

  t.bind("trash_plan", [](FullPaths paths) -> Result<Answer> {
    Answer out = Answer::array();
    for (auto& [path, size] : trash_plan_rows(paths.paths)) out.push_back(Answer::array({path, size}));
    return out;
  });

  t.bind("trash_files", [](FullPaths paths) -> Result<Answer> {
    TrashMover mover;
    Answer out = Answer::array();
    for (const auto& p : paths.paths) out.push_back(move_to_trash(mover, p));
    return out;
  });

  t.bind("untrash_files", [](TrashedItems items) -> Result<Answer> {
    Answer out = Answer::array();
    for (const auto& item : items.items) out.push_back(restore_trashed(item));
    return out;
  });
}

}  // namespace mk
