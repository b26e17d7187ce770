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

// The same, read on a look of the card's own (this computer's Io) and given up on after a
// limit: a card that stopped answering after its offload keeps the finish waiting no longer,
// and its reports then name no camera. Nothing is looked at when the card holds no sidecar and
// no sound file.
ReportClips clip_facts_within_limit(const Outcome& outcome);

}  // namespace mk
