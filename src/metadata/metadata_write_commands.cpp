// The page's commands that write metadata and undo or keep the writes.
#include "app/commands.h"
#include "metadata/backups.h"
#include "metadata/metadata_batch.h"
#include "metadata/metadata_write.h"
#include "metadata/tag_writes.h"

namespace mk {

// Each command passes its parameters on to the function of the same name and wraps the outcome in
// an Answer.
void register_metadata_write_commands(CommandTable& t) {
  t.bind("restore_originals", [](FullPaths folders) -> Result<Answer> {
    MK_ASSIGN(run, restore_originals(folders.paths));
    return Answer(run);
  });
  t.bind("delete_backups", [](FullPaths folders) -> Result<Answer> {
    MK_ASSIGN(run, delete_backups(folders.paths));
    return Answer(run);
  });
  // Leaving out the caption, or sending a blank one, keeps the description already in the file.
  t.bind("write_metadata", [](FileToRead<FullPath> path, std::vector<std::string> keywords, std::vector<std::string> remove,
                              std::optional<std::string> caption) -> Result<Answer> {
    MK_ASSIGN(run, write_metadata(path.path, keywords, remove, caption));
    return Answer(run);
  });
  // Files that couldn't be changed don't fail the command: the answer still carries the run, with
  // `ok` false and those files listed in `failed`.
  t.bind("write_metadata_batch", [](FullPathRecords<MetaWrite> items) -> Result<Answer> {
    MK_ASSIGN(run, write_metadata_batch(items.items));
    return Answer(run);
  });
  t.bind("write_tags", [](FullPathRecords<TagWrite> items, bool keep_existing, bool sidecars) -> Result<Answer> {
    MK_ASSIGN(run, write_tags(items.items, keep_existing, sidecars));
    return Answer(run);
  });
}

}  // namespace mk
