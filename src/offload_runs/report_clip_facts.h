#pragma once
// The camera and clip facts for the reports of a finished offload, from what the camera wrote
// beside its clips (Sony's C0001M01.XML beside C0001.MP4): a few small files per card, read
// once, with no media tool run over the clips.
#include "history/report_clips.h"
#include "offload/io/io.h"
#include "offload/outcome.h"

namespace mk {

// Nothing when the card has no clip with a readable sidecar. Never fails.
ReportClips report_clip_facts(const Io& io, const Outcome& outcome);

}  // namespace mk
