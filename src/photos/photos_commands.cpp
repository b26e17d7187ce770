// The page's photo commands: the folder scan, one photo's record, raw + JPEG pairs, previews,
// thumbnails, the picker's facts and embedded JPEGs, and copying the selects.
#include "app/commands.h"
#include "photos/copy_selects.h"
#include "photos/photo_scan.h"
#include "photos/pick_cache.h"
#include "photos/picker_info.h"
#include "photos/previews.h"
#include "photos/still_pairs.h"
#include "photos/thumbnails.h"

namespace mk {

void register_photos_commands(CommandTable& t, Services&) {
  // A job's folders and its previews folder, on whatever drive they are, are viewable: the
  // page shows the pictures in them.
  t.bind("scan_raws", [](CallContext& ctx, Viewable<FullPaths> folders, std::optional<bool> sidecars) -> Result<Answer> {
    MK_ASSIGN(records, scan_photo_folder(ctx.events, folders, sidecars.value_or(false)));
    return Answer(records);
  });
  t.bind("read_photo", [](FileToRead<FullPath> path, std::optional<bool> sidecars) -> Result<Answer> {
    MK_ASSIGN(record, read_one_photo(path, sidecars.value_or(false)));
    return record ? Answer(*record) : Answer(nullptr);
  });
  // Quick and touching no file, so it answers in the dispatcher's own call.
  t.bind("still_pairs", [](std::vector<PairInput> items) -> Result<Answer> { return Answer(still_pairs(items)); });

  t.bind("extract_preview", [](FileToRead<FullPath> raw, Viewable<FullPath> out_dir, std::uint32_t max_px) -> Result<Answer> {
    MK_ASSIGN(result, extract_preview(raw, out_dir, max_px));
    return Answer(result);
  });
  t.bind("extract_previews", [](FullPaths raws, Viewable<FullPath> out_dir, std::uint32_t max_px) -> Result<Answer> {
    MK_ASSIGN(rows, extract_previews(raws, out_dir, max_px));
    return answer_list(rows);
  });
  t.bind("thumbnails", [](FullPaths paths, std::uint32_t px) -> Result<Answer> {
    MK_ASSIGN(entries, thumbnails(paths, px));
    Answer out = Answer::array();
    for (auto& e : entries) out.push_back(e ? Answer(std::move(*e)) : Answer(nullptr));
    return out;
  });
  t.bind("picker_info", [](FullPaths paths) -> Result<Answer> {
    MK_ASSIGN(rows, picker_info(paths));
    return answer_list(rows);
  });
  t.bind("picker_jpeg", [](FileToRead<FullPath> path, std::uint64_t start, std::uint64_t length) -> Result<Answer> {
    MK_ASSIGN(cached, picker_jpeg(path, start, length));
    return Answer(cached);
  });
  t.bind("copy_selects", [](FullPathRecords<SelectItem> items, FullPath dest) -> Result<Answer> {
    MK_ASSIGN(count, copy_selects(items, dest));
    return Answer(count);
  });
}

}  // namespace mk
