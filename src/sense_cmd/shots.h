#pragma once
// Shot lists of clips for the page: the tools found, keywords when the picture model is there,
// and each clip analysed in background mode inside a work folder of the call's own.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/services.h"
#include "base/result.h"
#include "common/strict_json.h"
#include "sense/footage.h"

namespace mk {

// One clip of a call: {"path", "duration"} or [path, duration]; the duration may be left out
// (0: measured by the analysis). Other keys are skipped; a repeated key or no path is refused.
struct ShotJob {
  std::string path;
  double duration = 0;
};
strict::Check read_value(strict::Value v, ShotJob& out);
void from_json(const nlohmann::json& j, ShotJob& out);

inline constexpr const char* kNoFfmpeg = "ffmpeg isn't available in this copy of Mavikord.";

// Keeps ffprobe for the analysis when it is found; answers ffmpeg, or none without it.
std::optional<std::filesystem::path> set_sense_tools();

// One clip analysed in `run_folder`/<position>, with keywords when both engine and concepts
// are given. Answers the analysis or its failure text unchanged.
Result<sense::FootageAnalysis> footage_worker(const std::filesystem::path& ffmpeg, const ShotJob& job,
                                              std::size_t position, const std::filesystem::path& run_folder,
                                              std::shared_ptr<sense::PictureEngine> engine,
                                              std::shared_ptr<const std::vector<sense::Concept>> concepts);

// The shot list of every clip in order, each {path, shots} or {path, error}. Fails with
// kNoFfmpeg before any clip, or when the call's work folder can't be made; the paths were
// checked by the command's argument types. Keywords only when the model pack is installed.
// Runs its clips one after another on the background lane and blocks until they are done. Safe for overlapping calls: each has
// its own work folder, removed with everything in it at the end.
Result<nlohmann::ordered_json> sense_shots(Services& services, const std::vector<ShotJob>& clips,
                                           const std::vector<std::string>& words);

}  // namespace mk
