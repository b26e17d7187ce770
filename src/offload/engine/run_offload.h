#pragma once
// One offload from start to finish: checks, resume from the journal, copies with hashing,
// read-back of every copy past the cache, ASC MHL records and the outcome on every drive.
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "offload/engine/run_state.h"
#include "offload/io/io.h"
#include "offload/outcome.h"
#include "offload/plan.h"
#include "offload/progress.h"

namespace mk {

// What a file verified on a destination by an earlier run of the offload has become there.
enum class VerifiedBefore { gone, changed, writtenInto };
// The outcome's warning for it: gone from the drive (copied again), changed there (left as it
// is), or written into since (left as it is, in the words of the plan's `keptOriginals`; a plan
// without them says it changed). The page groups these sentences per drive, so their words are
// held by a cases file both sides read.
std::string verified_before_warning(VerifiedBefore kind, std::string_view rel, std::string_view drive, const Plan& plan);

// The warnings for what the card holds besides files, named as the run records them: "3 links
// on the card recorded, not copied." and "2 special files (pipes, sockets or devices) on the
// card recorded, not copied: a, b." ("in the folder" where the source is no card's mount).
std::string links_sentence(std::size_t links, bool onCard);
std::string special_files_sentence(const std::vector<std::string>& shownNames, bool onCard);

// For each destination of `plan`, whether its drive is gone since the offload first started:
// it lies on another volume now than its journal's start record says (a drive unplugged leaves
// its empty mount folder on the computer's own disk). False where the journal doesn't say.
std::vector<bool> drives_gone_since_start(const Io& io, const Plan& plan);

// Runs `plan` through `io` and answers its Outcome. Fails only when the offload can't start
// ("No destination chosen.", nesting, an unreadable card, missing selected files, a journal
// of another offload, a changed card), when the journal can't be appended to ("Couldn't write
// the offload journal: …") or on an internal fault of its threads; every other trouble is in
// the outcome, per file and per destination. `progress` is called on the calling thread only;
// `cancel` is only read. `io` must outlive the call and any writer given up on a hung drive.
Result<Outcome> run_offload(const Io& io, const Plan& plan, const Tuning& tuning,
                            const ProgressFn& progress, const std::atomic<bool>& cancel);

// The same with this program's own stall limits (tests shorten them).
Result<Outcome> run_offload(const Io& io, const Plan& plan, const Tuning& tuning,
                            const ProgressFn& progress, const std::atomic<bool>& cancel,
                            const EngineLimits& limits);

}  // namespace mk
