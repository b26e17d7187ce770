#pragma once
// The in-process face side: the shared face models, and for one picture its faces, each with a
// print and whether it is clear enough to trust.
#include <string>
#include <vector>

#include "app/services.h"
#include "base/result.h"
#include "sense_cmd/vision_records.h"

namespace mk {

// The faces of one picture, largest first, or the sentence of the face models, the picture or
// the detector. A face whose print fails is kept with an empty print. Loads the face models
// into the state's slot on first use (a failed load keeps nothing).
Result<std::vector<VisionFace>> run_face_job(Services& services, const std::string& image);

// One FaceResult of kind "sface" per picture, in order; one picture's failure stays in its own
// `error`.
std::vector<FaceResult> run_face_batch(Services& services, const std::vector<std::string>& images);

}  // namespace mk
