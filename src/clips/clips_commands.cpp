// The page's commands of clip media: the clip scan, frame pictures and waveforms, and the
// folder signature that tells the page new media arrived in a job's folders.
#include <cstdint>

#include "app/commands.h"
#include "clips/clip_scan.h"
#include "clips/folder_signature.h"
#include "clips/frame_pictures.h"

namespace mk {

void register_clips_commands(CommandTable& t, Services&) {
  // A job's clip folders and the previews folder its frames go to are viewable: the page
  // shows both.
  t.bind("folder_signature", [](FullPaths targets) { return Result<FolderSignature>(folder_signature_body(targets)); });
  t.bind("scan_videos", [](CallContext& ctx, Viewable<FullPaths> targets) -> Result<Answer> {
    MK_ASSIGN(records, scan_videos_body(ctx.events, targets));
    return answer_list(records);
  });
  t.bind("extract_frames", [](FileOrFolderToRead<FullPath> clip, Viewable<FullPath> out_dir, double duration_sec, std::uint32_t count,
                              std::uint32_t max_px, bool boost) -> Result<Answer> {
    MK_ASSIGN(paths, extract_frames({clip.str(), out_dir.str(), duration_sec, count, max_px, boost}));
    return answer_list(paths);
  });
}

}  // namespace mk
