// The on-device AI's commands: argument checks and the engine choice on the command's own
// thread, the picture work on the background lane.
#include <exception>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "app/commands.h"
#include "app/worker_pool.h"
#include "photos/develop_client.h"
#include "sense_cmd/face_worker.h"
#include "sense_cmd/keyword_worker.h"
#include "sense_cmd/pack_commands.h"
#include "sense_cmd/sense_paths.h"
#include "sense_cmd/sense_state.h"
#include "sense_cmd/shots.h"
#include "sense_cmd/vision_helper.h"

namespace mk {

namespace {

struct EngineChoice {
  enum Kind { in_process, helper, none } kind = none;
  std::filesystem::path helper_path;
};

// Made afresh on every call: only the app's own models folder decides, so a pack installed or
// removed meanwhile is seen at once.
EngineChoice choose_engine(Services& services) {
  auto models = resolve_sense_paths(services.folders);
  if (models && sense::pack_installed(*models, sense_state(services).pack)) return {EngineChoice::in_process, {}};
  if (auto helper = locate_vision_helper()) return {EngineChoice::helper, *helper};
  return {};
}

// Runs `work` on the background lane; a job that dies there fails the call with one line.
template <class T, class F>
Result<T> in_background(F work) {
  std::optional<Result<T>> out;
  try {
    run_in_background([&] { out.emplace(work()); });
  } catch (const std::exception& e) {
    return fail(fmt::format("The background job stopped unexpectedly: {}", e.what()));
  } catch (...) {
    return fail("The background job stopped unexpectedly.");
  }
  if (!out) return fail("The background job stopped unexpectedly.");
  return std::move(*out);
}

}  // namespace

void register_sense_cmd_commands(CommandTable& t, Services& services) {
  if (!services.sense) {
    services.sense = std::make_shared<SenseState>();
    take_test_pack_table(*services.sense);
  }
  Services* s = &services;

  t.bind("sense_shots", [s](FullPathRecords<ShotJob> clips, std::vector<std::string> words) -> Result<Answer> {
    return sense_shots(*s, clips.items, words);
  });
  t.bind("vision_classify", [s](VisionJobs jobs, double min,
                                std::optional<std::vector<std::string>> words) -> Result<Answer> {
    const EngineChoice choice = choose_engine(*s);
    if (choice.kind == EngineChoice::none) return fail("This copy of Mavikord has no on-device keyword helper.");
    if (choice.kind == EngineChoice::helper) {
      MK_ASSIGN(results, in_background<std::vector<ClassifyResult>>(
                             [&] { return Result<std::vector<ClassifyResult>>(run_keyword_helper_jobs(jobs.items, choice.helper_path, min)); }));
      return answer_list(results);
    }
    const std::vector<std::string> list = words.value_or(std::vector<std::string>{});
    MK_ASSIGN(results, in_background<std::vector<ClassifyResult>>([&] { return run_keyword_jobs(*s, jobs.items, list); }));
    for (auto& r : results)
      for (auto& l : r.labels) l.confidence = round_confidence(static_cast<float>(l.confidence));
    return answer_list(results);
  });

  t.bind("vision_faces", [s](FullPaths images) -> Result<Answer> {
    const EngineChoice choice = choose_engine(*s);
    if (choice.kind == EngineChoice::none) return fail("This copy of Mavikord has no on-device helper.");
    MK_ASSIGN(results, in_background<std::vector<FaceResult>>([&] {
                return Result<std::vector<FaceResult>>(choice.kind == EngineChoice::helper
                                                           ? run_vision_faces(images.paths, choice.helper_path)
                                                           : run_face_batch(*s, images.paths));
              }));
    return answer_list(results);
  });

  t.bind("vision_version", [s]() -> Result<Answer> {
    const EngineChoice choice = choose_engine(*s);
    if (choice.kind == EngineChoice::in_process) return Answer("picture model");
    // Not picture work, and the page asks at start: at idle priority a busy computer could
    // keep it past its limit and hide on-device keywords.
    std::optional<std::string> version;
    try {
      version = vision_helper_version();
    } catch (const std::exception&) {
      version.reset();
    }
    if (!version) return Answer(nullptr);
    return Answer(*version);
  });

  t.bind("sense_status", [s]() -> Result<Answer> { return sense_status(*s); });
  t.bind("sense_install", [s](CallContext& ctx) -> Status { return sense_install(*s, ctx.events); });
  t.bind("sense_cancel", [s]() -> Status {
    sense_cancel(*s);
    return ok();
  });
  t.bind("sense_remove", [s]() -> Status { return sense_remove(*s); });
}

}  // namespace mk
