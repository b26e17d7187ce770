#pragma once
// The camera and clip facts for the reports of a finished offload, from what the camera wrote
// beside its clips (Sony's C0001M01.XML beside C0001.MP4) and what a sound recorder wrote into
// its files' header chunks: a few small reads per clip, once, with no media tool run over them.
#include "history/report_clips.h"
#include "offload/io/io.h"
#include "offload/outcome.h"

namespace mk {

// Nothing when no clip has a readable sidecar and no sound file a timecode or tape. Never fails.
ReportClips report_clip_facts(const Io& io, const Outcome& outcome);

}  // namespace mk
