#include "sense_cmd/shots.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <thread>

#include "clips/work_folder.h"
#include "sense/concepts.h"
#include "sense/tools.h"
#include "sense/vision.h"
#include "sense_cmd/sense_paths.h"
#include "tools/media_tools.h"

namespace mk {
namespace fs = std::filesystem;

namespace {

// Stand-in for the shared background lane of the on-device AI: the work runs on a thread of its
// own whose CPU and disk priority are lowered for its whole life, so the page and the offloads
// stay responsive while ffmpeg and the models work. The ffmpeg and ffprobe it starts inherit
// both. Linux lets a thread lower its priority but not raise it again, so the thread ends with
// the work instead of being switched back.
void run_in_background_mode(const std::function<void()>& work) {
  std::exception_ptr failure;
  std::thread lane([&] {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, tid, 19);
    constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
    (void)::syscall(SYS_ioprio_set, kWhoProcess, static_cast<int>(tid), kClassIdle << kClassShift);
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  lane.join();
  if (failure) std::rethrow_exception(failure);
}

// Stand-in for the model pack's own check: keywords need a picture and text model pair where the
// engine loads them from.
bool keywords_possible(const Folders& folders) {
  if (!resolve_sense_paths(folders)) return false;
  return sense::find_model_spec("clip-b32") != nullptr;
}

}  // namespace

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

Result<nlohmann::ordered_json> sense_shots(const Folders& folders, const std::vector<ShotJob>& clips,
                                           const std::vector<std::string>& words) {
  auto ffmpeg = set_sense_tools();
  if (!ffmpeg) return fail(kNoFfmpeg);
  const bool keywords = keywords_possible(folders);
  // A folder of this call's own: overlapping calls never share or delete each other's frames,
  // and nothing planted in the shared temporary folder can be made a target.
  MK_ASSIGN(run_path, tool_temp_dir("shots"));
  WorkFolder run_folder(run_path);

  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  run_in_background_mode([&] {
    std::shared_ptr<sense::PictureEngine> engine;
    std::shared_ptr<const std::vector<sense::Concept>> concepts;
    // Without a working engine or keyword set the clips still get their shots, without labels.
    if (keywords) {
      if (auto e = sense::shared_picture_engine()) {
        if (auto c = sense::concepts_for_words(*e, words)) {
          engine = *e;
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
