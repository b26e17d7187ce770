#pragma once
// The in-process keyword side: every picture of every job scored against the shared engine's
// keyword set, each keyword's best score kept per job.
#include <string>
#include <vector>

#include "app/services.h"
#include "base/result.h"
#include "sense_cmd/sense_state.h"
#include "sense_cmd/vision_records.h"

namespace mk {

// Appends one result per job, in job order. A picture that can't be read or embedded only
// counts when no picture of its job scored: the job's `error` is then the last such failure.
// Labels best first, equal scores by keyword in byte order; scores not yet rounded.
void keyword_worker(const std::vector<VisionJob>& jobs, SharedEngine& engine,
                    const std::vector<sense::Concept>& concepts, std::vector<ClassifyResult>& results);

// Loads (or reuses) the engine and the keyword set for `words`, then runs keyword_worker on the
// calling thread. Fails only when the engine or the keyword set can't be had.
Result<std::vector<ClassifyResult>> run_keyword_jobs(Services& services, const std::vector<VisionJob>& jobs,
                                                     const std::vector<std::string>& words);

}  // namespace mk
