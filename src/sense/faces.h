#pragma once
// Faces on the computer: the two face models, finding faces in a picture, a face's print for
// grouping people, and whether a face is clear enough for its print to be trusted.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sense/runtime.h"
#include "tools/pictures.h"

namespace mk::sense {

inline constexpr std::string_view kFaceDetectorFile = "face-find.onnx";
inline constexpr std::string_view kFacePrintFile = "face-print.onnx";

// One face of a picture, every value a fraction of the picture's width (x values) or height
// (y values). x, y and the landmarks lie in 0..1; w and h are at most 1 but never clamped from
// below, so a box reaching past the right or bottom edge keeps its size (x + w may exceed 1).
struct DetectedFace {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  float score = 0;  // 0.7 to 1
  // The eye on the picture's left, the one on its right, the nose tip, the mouth corner on the
  // picture's left, the one on its right; each {x, y}.
  std::array<std::array<float, 2>, 5> landmarks{};
};

// One face model's session and the lock that admits one run at a time.
struct FaceSession {
  explicit FaceSession(OnnxSession s) : session(std::move(s)) {}
  OnnxSession session;
  std::mutex lock;
};

// The detector and the print model, opened together and shared by every face job. Each has its
// own lock, so one picture can be searched while a face of another is printed.
struct FaceModels {
  FaceModels(OnnxSession d, OnnxSession p) : detector(std::move(d)), print_model(std::move(p)) {}
  FaceSession detector;
  FaceSession print_model;
};

// Opens kFaceDetectorFile and kFacePrintFile of the models folder, one intra-op thread each,
// after starting the runtime (whose failure text is passed on unchanged). Fails with "The face
// models aren't installed (download the on-device picture model in Settings)" without a models
// folder, "The face model {file} is missing from {folder}" when a file isn't there, or the
// session's own sentence. Nothing stays open on failure. Safe for concurrent use.
Result<std::shared_ptr<FaceModels>> face_models();

// The faces of an 8-bit RGB picture, largest box first; an empty list is a valid answer, and a
// picture 0 pixels wide or high gives it without running the model. Fails with the runtime's
// text, "the face model failed: {}", or a sentence of ours when the model lacks an output or
// gives too few values. Holds the detector's lock from the tensor to the final sort, so
// concurrent callers on one detector wait for each other.
Result<std::vector<DetectedFace>> detect_faces(FaceSession& detector, const RgbPicture& picture);

// The unit-length print of one face of `picture` (the picture it was detected in), from the
// face straightened onto the 112 x 112 template. Fails with "a face too small to straighten",
// "the face print model failed: {}", the runtime's text, or a sentence of ours when the model
// has no print output. Takes the print model's lock only for the run and the normalisation.
Result<std::vector<float>> face_print(FaceModels& models, const RgbPicture& picture, const DetectedFace& face);

// Whether a face of a width x height picture is large, confident and frontal enough for its
// print to group people: at least 60 pixels wide, a score of at least 0.8, eyes at least a
// quarter of the face's width apart, the nose between them a tenth of their distance in from
// each, and their heights apart by at most 0.6 of their distance. Pure; single precision.
bool face_is_clear(const DetectedFace& face, std::uint32_t width, std::uint32_t height);

}  // namespace mk::sense
