// The page's photo commands built so far: the folder scan, one photo's record, and the
// raw + JPEG pairs of a list of photos.
#include "app/commands.h"
#include "photos/photo_scan.h"
#include "photos/still_pairs.h"

namespace mk {

void register_photos_commands(CommandTable& t, Services&) {
  t.bind("scan_raws", [](CallContext& ctx, FullPaths folders, std::optional<bool> sidecars) -> Result<Answer> {
    MK_ASSIGN(records, scan_photo_folder(ctx.events, folders, sidecars.value_or(false)));
    return Answer(records);
  });
  t.bind("read_photo", [](FullPath path, std::optional<bool> sidecars) -> Result<Answer> {
    MK_ASSIGN(record, read_one_photo(path, sidecars.value_or(false)));
    return record ? Answer(*record) : Answer(nullptr);
  });
  // Quick and touching no file, so it answers in the dispatcher's own call.
  t.bind("still_pairs", [](std::vector<PairInput> items) -> Result<Answer> { return Answer(still_pairs(items)); });
}

}  // namespace mk
