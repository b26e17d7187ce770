// The page's commands of clip media built so far: the clip scan, and the folder signature
// that tells the page new media arrived in a job's folders.
#include "app/commands.h"
#include "clips/clip_scan.h"
#include "clips/folder_signature.h"

namespace mk {

void register_clips_commands(CommandTable& t, Services&) {
  t.bind("folder_signature", [](FullPaths targets) { return Result<FolderSignature>(folder_signature_body(targets)); });
  t.bind("scan_videos", [](CallContext& ctx, FullPaths targets) -> Result<Answer> {
    MK_ASSIGN(records, scan_videos_body(ctx.events, targets));
    return answer_list(records);
  });
}

}  // namespace mk
