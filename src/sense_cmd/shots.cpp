#include "sense_cmd/shots.h"

#include "app/worker_pool.h"
#include "clips/work_folder.h"
#include "platform/file_reads.h"
#include "sense/concepts.h"
#include "sense/tools.h"
#include "sense/vision.h"
#include "sense_cmd/sense_paths.h"
#include "sense_cmd/sense_state.h"
#include "tools/media_tools.h"

namespace mk {
namespace fs = std::filesystem;

strict::Check read_value(strict::Value v, ShotJob& out) {
  out = ShotJob{};
  return strict::read_record(v, "ShotJob",
                             {strict::required("path", out.path, strict::read_path), strict::defaulted("duration", out.duration)});
}

void from_json(const nlohmann::json& j, ShotJob& out) { strict::from_json_or_throw(j, out); }

std::optional<fs::path> set_sense_tools() {
  if (auto ffprobe = locate_ffmpeg_tool("ffprobe")) sense::set_ffprobe_path(*ffprobe);
  auto ffmpeg = locate_ffmpeg_tool("ffmpeg");
  if (!ffmpeg) return std::nullopt;
  return *ffmpeg;
}

Result<sense::FootageAnalysis> footage_worker(const fs::path& ffmpeg, const ShotJob& job, std::size_t position,
                                              const fs::path& run_folder, std::shared_ptr<sense::PictureEngine> engine,
                                              std::shared_ptr<const std::vector<sense::Concept>> concepts) {
  // ffprobe and ffmpeg given a FIFO or a device wait on it, far past any answer the page waits for.
  if (auto refused = not_a_file_refusal(job.path)) return fail(std::move(*refused));
  sense::FootageInputs inputs;
  inputs.ffmpeg = ffmpeg;
  inputs.clip = job.path;
  inputs.duration = job.duration;
  if (engine && concepts) {
    inputs.engine = std::move(engine);
    inputs.concepts = std::move(concepts);
  }
  inputs.work = run_folder / std::to_string(position);
  return sense::analyse_clip(inputs);
}

Result<nlohmann::ordered_json> sense_shots(Services& services, const std::vector<ShotJob>& clips,
                                           const std::vector<std::string>& words) {
  auto ffmpeg = set_sense_tools();
  if (!ffmpeg) return fail(kNoFfmpeg);
  const auto models = resolve_sense_paths(services.folders);
  const bool keywords = models && sense::pack_installed(*models, sense_state(services).pack);
  // A folder of this call's own: overlapping calls never share or delete each other's frames,
  // and nothing planted in the shared temporary folder can be made a target.
  MK_ASSIGN(run_path, tool_temp_dir("shots"));
  WorkFolder run_folder(run_path);

  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  // On the background lane: ffmpeg and the models run in the idle classes, which the ffmpeg
  // and ffprobe runs inherit, so the page and the offloads stay responsive.
  run_in_background([&] {
    std::shared_ptr<sense::PictureEngine> engine;
    std::shared_ptr<const std::vector<sense::Concept>> concepts;
    // Without a working engine or keyword set the clips still get their shots, without labels.
    if (keywords) {
      if (auto shared = shared_picture_engine(services)) {
        if (auto c = concepts_for_words(**shared, words)) {
          engine = (*shared)->engine;
          concepts = *c;
        }
      }
    }
    for (std::size_t k = 0; k < clips.size(); ++k) {
      auto analysis = footage_worker(*ffmpeg, clips[k], k, run_folder.path(), engine, concepts);
      nlohmann::ordered_json entry{{"path", clips[k].path}};
      if (analysis) entry["shots"] = sense::to_ordered_json(*analysis);
      else entry["error"] = analysis.error();
      answer.push_back(std::move(entry));
    }
  });
  return answer;
}

}  // namespace mk
