#include "offload_runs/run_threads.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "offload_runs/offload_finish.h"
#include "offload_runs/texts.h"

namespace mk {

nlohmann::ordered_json progress_payload(const std::string& id, const EngineProgress& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = id;
  nlohmann::ordered_json progress;
  to_json(progress, p);
  j["progress"] = std::move(progress);
  return j;
}

void emit_offload_progress(EventSink& events, const std::string& id, const EngineProgress& p) {
  events.emit(event::offload_progress, progress_payload(id, p));
}

void emit_offload_done(EventSink& events, const OffloadDone& done) {
  nlohmann::ordered_json j;
  to_json(j, done);
  events.emit(event::offload_done, j);
}

namespace {

struct ThreadCount {
  std::mutex m;
  std::condition_variable cv;
  int live = 0;
  int stopping = 0;  // stop_offload_threads calls waiting now
};
ThreadCount& thread_count() {
  static ThreadCount c;
  return c;
}

}  // namespace

Status spawn_counted_thread(std::function<void()> body) {
  auto& c = thread_count();
  {
    std::lock_guard lock(c.m);
    if (c.stopping > 0) return fail(runs_text::kClosing);
    ++c.live;
  }
  auto done = [] {
    auto& tc = thread_count();
    std::lock_guard lock(tc.m);
    --tc.live;
    tc.cv.notify_all();
  };
  try {
    std::thread([body = std::move(body), done]() mutable {
      try {
        body();
      } catch (...) {
      }
      // What the body holds goes before the count says it ended: a waiting exit may tear
      // down the program right after.
      body = nullptr;
      done();
    }).detach();
  } catch (const std::system_error&) {
    done();
    return fail(runs_text::kCantStartThread);
  }
  return ok();
}

Status spawn_offload_thread(const Io& io, EventSink& events, const std::string& folder, StartedOffload started,
                            std::shared_ptr<CallOffloads> call) {
  const std::string id = started.plan.id;
  // Held from before the call's answer, so the call never finds its work over before it began.
  std::shared_ptr<void> held = call ? call->hold() : nullptr;
  if (call) call->ran(id);
  auto spawned = spawn_counted_thread([&io, &events, folder, started = std::move(started), call, held] {
    auto progress = [&events, &started](const EngineProgress& p) { emit_offload_progress(events, started.plan.id, p); };
    OffloadDone done = run_and_finish_offload(io, folder, started.plan, started.cancel, progress);
    emit_offload_done(events, done);
    if (call) call->ended(done);
  });
  if (!spawned) unregister_offload(id);  // the call answers the failure; its hold goes with `held`
  return spawned;
}

bool wait_for_offload_threads(std::chrono::milliseconds limit) {
  auto& c = thread_count();
  std::unique_lock lock(c.m);
  return c.cv.wait_for(lock, limit, [&] { return c.live == 0; });
}

bool stop_offload_threads(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + limit;
  auto& c = thread_count();
  std::unique_lock lock(c.m);
  ++c.stopping;
  while (c.live > 0) {
    lock.unlock();
    // Every round, since a run whose start was under way claims its card only afterwards.
    for (const auto& id : running_offload_ids()) cancel_offload(id);
    lock.lock();
    const auto now = Clock::now();
    if (now >= until) break;
    c.cv.wait_until(lock, std::min(until, now + std::chrono::milliseconds(50)), [&] { return c.live == 0; });
  }
  --c.stopping;
  return c.live == 0;
}

bool offload_threads_stopping() {
  auto& c = thread_count();
  std::lock_guard lock(c.m);
  return c.stopping > 0;
}

}  // namespace mk
