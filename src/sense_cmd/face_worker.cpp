/*
 * Finds the faces in pictures with one set of models that all calls share through the services'
 * state. Each picture is a job of its own: it takes the models under the slot's lock, then reads
 * and examines the picture with the lock released. A batch runs its jobs one after another and
 * turns a failed job into an entry with an error.
 */
#include "sense_cmd/face_worker.h"

#include "sense/faces.h"
#include "sense_cmd/sense_paths.h"
#include "sense_cmd/sense_state.h"
#include "tools/pictures.h"

namespace mk {

namespace {

Result<std::vector<VisionFace>> face_worker(sense::FaceModels& models, const RgbPicture& picture) {
  MK_ASSIGN(found, sense::detect_faces(models.detector, picture));
  std::vector<VisionFace> out;
  out.reserve(found.size());
  for (const auto& face : found) {
    VisionFace f;
    f.x = face.x;
    f.y = face.y;
    f.w = face.w;
    f.h = face.h;
    if (auto print = sense::face_print(models, picture, face)) f.print.assign(print->begin(), print->end());
    f.clear = sense::face_is_clear(face, picture.width, picture.height);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

Result<std::vector<VisionFace>> run_face_job(Services& services, const std::string& image) {
  (void)resolve_sense_paths(services.folders);
  std::shared_ptr<sense::FaceModels> models;
  {
    // Held through the load, so two first calls can't both open the models.
    auto slot = sense_state(services).face_model_slot.lock();
    if (!*slot) {
      MK_ASSIGN(opened, sense::face_models());
      *slot = std::move(opened);
    }
    // This copy keeps the models alive if drop_sense_caches empties the slot meanwhile.
    models = *slot;
  }
  MK_ASSIGN(picture, load_picture(image));
  return face_worker(*models, picture);
}


std::vector<FaceResult> run_face_batch(Services& services, const std::vector<std::string>& images) {
  std::vector<FaceResult> out;
  out.reserve(images.size());
  for (const auto& image : images) {
    auto faces = run_face_job(services, image);
    if (faces) out.push_back({image, "sface", std::move(*faces), std::nullopt});
    else out.push_back({image, "sface", {}, faces.error()});
  }
  return out;
}

}  // namespace mk
