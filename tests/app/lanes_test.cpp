// Long waits never delay a quick command: bodies waiting on a busy server or an opener don't
// hold the threads that answer app files and file questions, and the exit waits a short
// grace for running bodies, not for stuck ones.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sched.h>

#include "app/dispatcher.h"
#include "app/worker_pool.h"
#include "app/services.h"
#include "common/http_client.h"
#include "fakes/http_fake.h"
#include "support/temp_dir.h"

namespace mk {

// Registered by the build for the app module; declared here so this host takes only those.
void register_app_commands(CommandTable& t, Services& services);
void register_file_commands(CommandTable& t, Services& services);

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// One call in flight: its answer once it came.
struct Pending {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Result<nlohmann::ordered_json>> answer;

  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] { return answer.has_value(); });
  }
  bool answered() {
    std::lock_guard lock(m);
    return answer.has_value();
  }
};

// The app module's own commands (app files, openers) on a pool with the given ceilings, so a
// test can fill a lane with a handful of bodies and bind stand-ins on names no module of this
// host registers.
struct LaneHost {
  explicit LaneHost(WorkerPool::Ceilings ceilings) : pool(ceilings), dispatcher(table, pool, events) {
    register_app_commands(table, services);
    register_file_commands(table, services);
  }
  // A body left running would use the test's fakes after they are gone: end here instead.
  ~LaneHost() {
    if (pool.shutdown(10s) == 0) return;
    std::fprintf(stderr, "command bodies were still running at the end of the test\n");
    std::abort();
  }

  std::shared_ptr<Pending> start(const std::string& name, json args = json::object()) {
    auto p = std::make_shared<Pending>();
    dispatcher.dispatch({name, std::move(args), "main", [p](Result<nlohmann::ordered_json> r) {
                           std::lock_guard lock(p->m);
                           p->answer = std::move(r);
                           p->cv.notify_all();
                         }});
    return p;
  }

  CommandTable table;
  NullEventSink events;
  OpenedFiles opened;
  Services services{events, opened};
  WorkerPool pool;
  Dispatcher dispatcher;
};

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(Lanes, QuickCommandsRunInTheirOwnLane) {
  for (const char* quick : {"load_app_file", "save_app_file", "file_exists", "read_text_file", "write_text_file",
                            "folder_signature", "default_work_dir", "read_logo"})
    EXPECT_EQ(lane_of(quick), Lane::quick) << quick;
  for (const char* general : {"scan_videos", "reverse_geocode", "open_url", "reveal_in_finder", "tag_image"})
    EXPECT_EQ(lane_of(general), Lane::general) << general;
}

TEST(Lanes, LoadAppFileAnswersWhileFortyBodiesWaitOnABusyServer) {
  test::TempHome home;
  test::HttpFake busy;
  // Connection: close frees the fake's own few threads between the forty callers.
  busy.fallback({.status = 503, .headers = {{"Retry-After", "30"}, {"Connection", "close"}}});

  // Eight general workers for forty bodies: only a wait that gives up its place lets them
  // all reach the server.
  LaneHost host({.general = 8, .quick = 8});
  host.table.bind("phone_find", [&]() -> Status {
    MK_ASSIGN(client, shared_http_client());
    MK_ASSIGN(answer, send_with_retry(client, HttpRequest::get(busy.url() + "/busy"), "The fake"));
    (void)answer;
    return {};
  });
  host.table.bind("offload_volumes", []() -> Status { return {}; });
  ASSERT_TRUE(host.start("save_app_file", {{"name", "prefs.json"}, {"contents", "{\"a\":1}"}})->wait(10s));

  std::vector<std::shared_ptr<Pending>> waiting;
  for (int i = 0; i < 40; ++i) waiting.push_back(host.start("phone_find"));
  ASSERT_TRUE(eventually([&] { return busy.requests().size() >= 40; }, 30s))
      << "only " << busy.requests().size() << " of 40 bodies reached the server";

  auto t0 = Clock::now();
  auto loaded = host.start("load_app_file", {{"name", "prefs.json"}});
  ASSERT_TRUE(loaded->wait(5s)) << "load_app_file waited behind the retries";
  auto took = Clock::now() - t0;
  ASSERT_TRUE(*loaded->answer) << loaded->answer->error();
  EXPECT_EQ(**loaded->answer, nlohmann::ordered_json("{\"a\":1}"));
  // Other general commands still start too.
  EXPECT_TRUE(host.start("offload_volumes")->wait(5s));
  for (auto& w : waiting) EXPECT_FALSE(w->answered()) << "a retry wait ended early";
  std::printf("load_app_file answered in %.1f ms beside 40 retry waits\n",
              std::chrono::duration<double, std::milli>(took).count());

  // Closing cuts the 30-second waits short: every body ends with the busy sentence at once,
  // without sending again.
  auto c0 = Clock::now();
  EXPECT_EQ(host.pool.shutdown(kExitGrace), 0u);
  EXPECT_LT(Clock::now() - c0, kExitGrace);
  for (auto& w : waiting) {
    ASSERT_TRUE(w->answered());
    ASSERT_FALSE(*w->answer);
    EXPECT_EQ(w->answer->error(), "The fake kept answering that it was busy. ");
  }
  EXPECT_EQ(busy.requests().size(), 40u);
}

TEST(Lanes, QuickCommandsNeverQueueBehindAFullGeneralLane) {
  test::TempHome home;
  LaneHost host({.general = 2, .quick = 8});
  std::latch release(1);
  std::atomic<int> started = 0;
  host.table.bind("offload_live", [&]() -> Status {
    ++started;
    release.wait();  // busy, not a long wait: it keeps its place in the lane
    return {};
  });
  std::vector<std::shared_ptr<Pending>> busy;
  for (int i = 0; i < 6; ++i) busy.push_back(host.start("offload_live"));
  ASSERT_TRUE(eventually([&] { return started == 2; }, 10s));

  auto saved = host.start("save_app_file", {{"name", "ui.json"}, {"contents", "[]"}});
  auto exists = host.start("file_exists", {{"path", home.path().string()}});
  EXPECT_TRUE(saved->wait(5s));
  EXPECT_TRUE(exists->wait(5s));
  EXPECT_EQ(**exists->answer, nlohmann::ordered_json(true));
  // The general lane kept its ceiling meanwhile.
  EXPECT_EQ(started, 2);
  EXPECT_EQ(host.pool.threads(Lane::general), 2u);

  release.count_down();
  for (auto& b : busy) EXPECT_TRUE(b->wait(10s));
}

TEST(Lanes, WatchingAnOpenerGivesUpItsPlaceInTheLane) {
  test::TempDir dir;
  auto opener = dir / "slow-opener";
  test::write_file(opener, "#!/bin/sh\nexec sleep 6\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  const char* before = std::getenv("MAVIKORD_OPENER");
  std::optional<std::string> saved_env = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("MAVIKORD_OPENER", opener.c_str(), 1);

  LaneHost host({.general = 1, .quick = 8});
  host.table.bind("offload_volumes", []() -> Status { return {}; });
  auto opening = host.start("open_url", {{"url", "https://example.invalid/page"}});
  // Give the one worker time to start the opener and sit in its watch.
  std::this_thread::sleep_for(300ms);
  auto other = host.start("offload_volumes");
  EXPECT_TRUE(other->wait(10s));
  EXPECT_FALSE(opening->answered()) << "the other body only ran after the opener's watch";
  EXPECT_TRUE(opening->wait(10s));
  EXPECT_EQ(**opening->answer, nlohmann::ordered_json(nullptr));

  if (saved_env) ::setenv("MAVIKORD_OPENER", saved_env->c_str(), 1);
  else ::unsetenv("MAVIKORD_OPENER");
}

TEST(Lanes, ShutdownWaitsTheGraceForAStuckBodyAndNoLonger) {
  WorkerPool pool;
  std::latch release(1);
  std::latch stuck_ended(1);
  std::atomic<bool> save_done = false;
  pool.submit([&] {
    release.wait();
    stuck_ended.count_down();
  });
  // A short body still running at exit is let finish: nothing the page saved is lost.
  pool.submit(Lane::quick, [&] {
    std::this_thread::sleep_for(200ms);
    save_done = true;
  });
  std::this_thread::sleep_for(50ms);

  auto t0 = Clock::now();
  EXPECT_EQ(pool.shutdown(kExitGrace), 1u);
  auto took = Clock::now() - t0;
  EXPECT_GE(took, kExitGrace - 50ms);
  EXPECT_LT(took, kExitGrace + 2s);
  EXPECT_TRUE(save_done);

  std::atomic<bool> late_ran = false;
  pool.submit([&] { late_ran = true; });  // after shutdown: dropped

  // The stuck body may end later by itself; it still has what it captured.
  release.count_down();
  stuck_ended.wait();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(late_ran);
}

TEST(Lanes, ShutdownWithNothingStuckReturnsAtOnce) {
  WorkerPool pool;
  std::atomic<int> ran = 0;
  for (int i = 0; i < 20; ++i) pool.submit(i % 2 ? Lane::quick : Lane::general, [&] { ++ran; });
  auto t0 = Clock::now();
  EXPECT_EQ(pool.shutdown(kExitGrace), 0u);
  EXPECT_LT(Clock::now() - t0, 1s);
  EXPECT_EQ(ran, 20);
  EXPECT_EQ(pool.threads(Lane::general) + pool.threads(Lane::quick), 0u);
}

}  // namespace
}  // namespace mk

namespace mk {
namespace {

// Picture work runs at idle priority on threads of its own: a background job that holds its
// thread still leaves a quick command answering at once.
TEST(Lanes, BackgroundWorkRunsIdleAndNeverDelaysAQuickCommand) {
  // The priority as the program sets it, not as a loaded test run keeps it.
  ::unsetenv("MAVIKORD_TEST_BACKGROUND_PRIORITY");
  test::TempHome home;
  LaneHost host({.general = 4, .quick = 2});
  std::atomic<int> policy{-1};
  std::atomic<bool> release{false};
  std::atomic<int> running{0};
  host.table.bind("phone_find", [&]() -> Status {
    run_in_background([&] {
      policy = sched_getscheduler(0);
      ++running;
      while (!release) std::this_thread::sleep_for(5ms);
    });
    return {};
  });
  ASSERT_TRUE(host.start("save_app_file", {{"name", "prefs.json"}, {"contents", "{\"a\":1}"}})->wait(10s));
  // More background jobs than the lane has threads: the rest queue, their callers wait.
  std::vector<std::shared_ptr<Pending>> busy;
  for (int i = 0; i < 4; ++i) busy.push_back(host.start("phone_find"));
  ASSERT_TRUE(eventually([&] { return running.load() == static_cast<int>(kBackgroundThreads); }, 30s));
  EXPECT_EQ(policy.load(), SCHED_IDLE);
  EXPECT_LE(host.pool.threads(Lane::background), kBackgroundThreads);

  auto loaded = host.start("load_app_file", {{"name", "prefs.json"}});
  EXPECT_TRUE(loaded->wait(5s)) << "load_app_file waited behind background work";
  release = true;
  for (auto& b : busy) EXPECT_TRUE(b->wait(30s));
}

}  // namespace
}  // namespace mk
