#pragma once
// Where the on-device AI finds its models and a runtime shipped with the program; every
// on-device AI command records both before it touches a model.
#include <filesystem>
#include <optional>

#include "app/services.h"

namespace mk {

// Records the shipped runtime ("onnxruntime/libonnxruntime.so.1" in the resource folder) when
// that file exists, else leaves its cell as it was; records "models" in the app data folder,
// existing or not, and answers it. None (the models cell unchanged) when there is no app data
// folder. Safe for concurrent use by multiple threads.
std::optional<std::filesystem::path> resolve_sense_paths(const Folders& folders);

}  // namespace mk
