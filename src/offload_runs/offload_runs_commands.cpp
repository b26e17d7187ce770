// The page's commands of the offload runs and the queue: argument checks, then the work.
#include <algorithm>
#include <iterator>

#include "app/commands.h"
#include "app/services.h"
#include "app/config.h"
#include "common/path_checks.h"
#include "history/history_index.h"
#include "offload_runs/call_offloads.h"
#include "offload_runs/live_registry.h"
#include "offload_runs/offload_live.h"
#include "offload_runs/offload_queue.h"
#include "offload_runs/offload_start.h"
#include "offload_runs/program_io.h"
#include "offload_runs/queue_runner.h"
#include "offload_runs/run_threads.h"
#include "offload_runs/start_records.h"

namespace mk {

namespace {

// The version text the plans and hash lists carry.
std::string tool_version() { return Config{}.version; }

// The follower of a --call's work, which the call's runs report to; none for the page's calls.
std::shared_ptr<CallOffloads> call_of(const CallContext& ctx) { return std::dynamic_pointer_cast<CallOffloads>(ctx.work); }

Answer queue_answer(EventSink& events, const QueueState& q) {
  Answer a;
  to_json(a, q);
  events.emit(event::offload_queue, a);
  return a;
}

}  // namespace

// The dispatcher checks these before a body runs, as it does every path argument: a start's
// source and destinations, and those of every queued start.
Status check_full_paths(const StartArgs& args) { return require_full_start_paths(args); }
// The card and drives of a start, or of each queued one, are viewable: the page opens the
// reports written onto the drives.
std::vector<std::string> viewable_folders(const StartArgs& args) {
  std::vector<std::string> folders{args.source};
  folders.insert(folders.end(), args.dests.begin(), args.dests.end());
  return folders;
}
Status check_full_paths(const std::vector<QueueItem>& items) {
  for (const auto& item : items)
    if (item.start) MK_TRY(require_full_start_paths(*item.start));
  return ok();
}
std::vector<std::string> viewable_folders(const std::vector<QueueItem>& items) {
  std::vector<std::string> folders;
  for (const auto& item : items)
    if (item.start) std::ranges::copy(viewable_folders(*item.start), std::back_inserter(folders));
  return folders;
}

void register_offload_runs_commands(CommandTable& t, Services& services) {
  install_live_registry();
  // The runs and queue runners outlive their command's answer; the counts are the process's.
  services.background.push_back({[](std::chrono::milliseconds limit) { return wait_for_offload_threads(limit); },
                                 [](std::chrono::milliseconds limit) { return stop_offload_threads(limit); }});
  services.watch_call_work = watch_call_offloads();
  const Folders& folders = services.folders;
  const Io* io = services.offload_io ? services.offload_io : &program_offload_io();

  t.bind("offload_start", [&folders, io](CallContext& ctx, StartArgs args) -> Result<Answer> {
    MK_ASSIGN(folder, offloads_folder(folders));
    MK_ASSIGN(started, start_offload(*io, folder, args, tool_version()));
    std::string id = started.plan.id;
    MK_TRY(spawn_offload_thread(*io, ctx.events, folder, std::move(started), call_of(ctx)));
    return Answer(id);
  });

  t.bind("offload_resume", [&folders, io](CallContext& ctx, std::string id) -> Result<Answer> {
    MK_ASSIGN(folder, offloads_folder(folders));
    MK_ASSIGN(started, reopen_offload(*io, folder, id));
    MK_TRY(spawn_offload_thread(*io, ctx.events, folder, std::move(started), call_of(ctx)));
    return Answer(id);
  });

  t.bind("offload_live", [&folders]() -> Result<Answer> {
    MK_ASSIGN(folder, offloads_folder(folders));
    return list_live_offloads(folder);
  });

  t.bind("offload_cancel", [](std::string id) -> Result<Answer> { return Answer(cancel_offload(id)); });

  t.bind("offload_queue_get", [&folders]() -> Result<Answer> {
    MK_ASSIGN(folder, offloads_folder(folders));
    Answer j;
    to_json(j, queue_get(folder));
    return j;
  });

  t.bind("offload_queue_add", [&folders](CallContext& ctx, std::vector<QueueItem> items) -> Result<Answer> {
    MK_ASSIGN(folder, offloads_folder(folders));
    return queue_answer(ctx.events, queue_add_items(folder, items));
  });

  t.bind("offload_queue_edit", [&folders](CallContext& ctx, std::string key, std::string action) -> Result<Answer> {
    MK_ASSIGN(folder, offloads_folder(folders));
    MK_ASSIGN(q, apply_queue_action(folder, key, action));
    return queue_answer(ctx.events, q);
  });

  t.bind("offload_queue_start", [&folders, io](CallContext& ctx) -> Result<Answer> {
    MK_ASSIGN(folder, offloads_folder(folders));
    EventSink& events = ctx.events;
    // A --call follows the cards waiting now to their ends, whichever runner takes them: this
    // start's own, or one already at work (the page's, another call's), which takes them.
    auto call = call_of(ctx);
    CallOffloads::QueueFollowing following = call ? call->follow_queue(folder) : CallOffloads::QueueFollowing{};
    // The call's follower is where `events` lives: kept while the runner works, though the call
    // may have ended (its cards done, others still running).
    auto spawned = spawn_counted_thread([&events, io, folder, version = tool_version(), keep = ctx.work,
                                         armed = following.armed] {
      QueueEmitters emit{
          [&events](const std::string& id, const EngineProgress& p) { emit_offload_progress(events, id, p); },
          [&events](const OffloadDone& d) { emit_offload_done(events, d); },
          [&events](const QueueState& q) {
            nlohmann::ordered_json j;
            to_json(j, q);
            events.emit(event::offload_queue, j);
          },
          [armed](bool) {
            if (armed) armed();
          }};
      run_offload_queue(*io, folder, version, emit);
    });
    if (!spawned && following.dropped) following.dropped();
    MK_TRY(std::move(spawned));
    return Answer(nullptr);
  });

  t.bind("offload_seen", [](std::string id) -> Result<Answer> {
    mark_offload_seen(id);
    return Answer(nullptr);
  });
}

}  // namespace mk
