// The page's commands of the offload runs and the queue: argument checks, then the work.
#include "app/commands.h"
#include "app/config.h"
#include "common/path_checks.h"
#include "history/history_index.h"
#include "offload/io/posix_io.h"
#include "offload_runs/live_registry.h"
#include "offload_runs/offload_live.h"
#include "offload_runs/offload_queue.h"
#include "offload_runs/offload_start.h"
#include "offload_runs/queue_runner.h"
#include "offload_runs/run_threads.h"
#include "offload_runs/start_records.h"

namespace mk {

namespace {

// The version text the plans and hash lists carry.
std::string tool_version() { return Config{}.version; }

// Queued start arguments are checked when they come in, as a start from the page is.
Status check_queue_paths(const std::vector<QueueItem>& items) {
  for (const auto& item : items)
    if (item.start) MK_TRY(require_full_start_paths(*item.start));
  return ok();
}

nlohmann::json queue_answer(EventSink& events, const QueueState& q) {
  nlohmann::json j;
  to_json(j, q);
  events.emit(event::offload_queue, j);
  return j;
}

}  // namespace

void register_offload_runs_commands(CommandTable& t) {
  install_live_registry();

  t.bind("offload_start", [](CallContext& ctx, StartArgs args) -> Result<nlohmann::json> {
    MK_TRY(require_full_start_paths(args));
    MK_ASSIGN(folder, offloads_folder());
    MK_ASSIGN(started, start_offload(posix_io(), folder, args, tool_version()));
    std::string id = started.plan.id;
    MK_TRY(spawn_offload_thread(posix_io(), ctx.events, folder, std::move(started)));
    return nlohmann::json(id);
  });

  t.bind("offload_resume", [](CallContext& ctx, std::string id) -> Result<nlohmann::json> {
    MK_ASSIGN(folder, offloads_folder());
    MK_ASSIGN(started, reopen_offload(posix_io(), folder, id));
    MK_TRY(spawn_offload_thread(posix_io(), ctx.events, folder, std::move(started)));
    return nlohmann::json(id);
  });

  t.on("offload_live", [](const Args&, CallContext&) -> Result<nlohmann::json> {
    MK_ASSIGN(folder, offloads_folder());
    return nlohmann::json::parse(list_live_offloads(folder).dump());
  });

  t.bind("offload_cancel", [](std::string id) -> Result<nlohmann::json> { return nlohmann::json(cancel_offload(id)); });

  t.on("offload_queue_get", [](const Args&, CallContext&) -> Result<nlohmann::json> {
    MK_ASSIGN(folder, offloads_folder());
    nlohmann::json j;
    to_json(j, queue_get(folder));
    return j;
  });

  t.bind("offload_queue_add", [](CallContext& ctx, std::vector<QueueItem> items) -> Result<nlohmann::json> {
    MK_TRY(check_queue_paths(items));
    MK_ASSIGN(folder, offloads_folder());
    return queue_answer(ctx.events, queue_add_items(folder, items));
  });

  t.bind("offload_queue_edit", [](CallContext& ctx, std::string key, std::string action) -> Result<nlohmann::json> {
    MK_ASSIGN(folder, offloads_folder());
    MK_ASSIGN(q, apply_queue_action(folder, key, action));
    return queue_answer(ctx.events, q);
  });

  t.on("offload_queue_start", [](const Args&, CallContext& ctx) -> Result<nlohmann::json> {
    MK_ASSIGN(folder, offloads_folder());
    EventSink& events = ctx.events;
    MK_TRY(spawn_counted_thread([&events, folder, version = tool_version()] {
      QueueEmitters emit{
          [&events](const std::string& id, const EngineProgress& p) { emit_offload_progress(events, id, p); },
          [&events](const OffloadDone& d) { emit_offload_done(events, d); },
          [&events](const QueueState& q) {
            nlohmann::json j;
            to_json(j, q);
            events.emit(event::offload_queue, j);
          }};
      run_offload_queue(posix_io(), folder, version, emit);
    }));
    return nlohmann::json(nullptr);
  });

  t.bind("offload_seen", [](std::string id) -> Result<nlohmann::json> {
    mark_offload_seen(id);
    return nlohmann::json(nullptr);
  });
}

}  // namespace mk
