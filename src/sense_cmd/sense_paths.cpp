/*
 * Tells the model runtime where its library and models are, and gives the models folder to the
 * caller.
 */
#include "sense_cmd/sense_paths.h"

#include <system_error>

#include "platform/folders.h"
#include "sense/runtime.h"

namespace mk {

std::optional<std::filesystem::path> resolve_sense_paths(const Folders& folders) {
  if (auto resources = resource_dir()) {
    const auto shipped = *resources / "onnxruntime" / sense::kOnnxRuntimeFile;
    std::error_code ec;
    const auto st = std::filesystem::status(shipped, ec);
    // A missing file or a failed lookup just skips the shipped runtime, and so does a directory of
    // that name.
    if (!ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st)) sense::set_shipped_onnxruntime(shipped);
  }
  auto data = folders.app_data_dir();
  if (!data) return std::nullopt;
  auto models = *data / "models";
  sense::set_models_folder(models);
  return models;
}

}  // namespace mk
