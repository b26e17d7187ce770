// The bridge hears a stop at any moment after it was made: asked before its server's loop
// runs, or while that loop is starting, it ends rather than serving on for ever.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <httplib.h>

#include "app/command_table.h"
#include "app/commands.h"
#include "app/config.h"
#include "app/dispatcher.h"
#include "app/worker_pool.h"
#include "shell/bridge/bridge_server.h"
#include "shell/ipc.h"
#include "shell/page_assets.h"

namespace mk {
namespace {

using namespace std::chrono_literals;

TEST(BridgeStop, AStopAtAnyMomentEndsTheServer) {
  auto c = generate_context(embedded_assets());
  ASSERT_TRUE(c) << c.error();
  AppContext ctx = std::move(*c);
  struct Case {
    const char* when;
    std::chrono::microseconds after;  // from the start of run; negative: before it
  };
  const Case cases[] = {{"before run", -1us}, {"as run begins", 0us}, {"just after", 200us}, {"later", 20ms}};
  for (const auto& k : cases) {
    for (int round = 0; round < 10; ++round) {
      AssetScope scope(ctx.config.asset_allow, ctx.config.asset_deny);
      BridgeShell shell(ctx, scope);
      ASSERT_TRUE(shell.bind(0));
      CommandTable table;
      WorkerPool pool;
      Dispatcher dispatcher(table, pool, shell);
      IpcRouter router(ctx, dispatcher, shell, pool, UpdaterOptions{});
      if (k.after < 0us) shell.request_exit(0, false);
      std::promise<void> began;
      std::thread stopper;
      if (k.after >= 0us)
        stopper = std::thread([&, f = began.get_future()]() mutable {
          f.wait();
          std::this_thread::sleep_for(k.after);
          shell.request_exit(0, false);
        });
      bool ready = false;
      auto served = std::async(std::launch::async, [&] {
        began.set_value();
        shell.run(router, [&] { ready = true; });
      });
      const bool ended = served.wait_for(30s) == std::future_status::ready;
      if (stopper.joinable()) stopper.join();
      if (!ended) {
        shell.request_exit(0, false);  // a stop the server now hears, so the test can end
        served.wait();
      }
      EXPECT_TRUE(ready) << k.when;
      if (!ended) {
        ADD_FAILURE() << k.when << ", round " << round << ": the stop was dropped";
        break;
      }
    }
  }
}

// An answer being sent as it is written when the bridge closes is cut off there: the exit
// waits neither for the command still writing it nor for the page still reading it.
TEST(BridgeStop, AStopCutsOffAnAnswerBeingSent) {
  auto c = generate_context(embedded_assets());
  ASSERT_TRUE(c) << c.error();
  AppContext ctx = std::move(*c);
  AssetScope scope(ctx.config.asset_allow, ctx.config.asset_deny);
  BridgeShell shell(ctx, scope);
  auto port = shell.bind(0);
  ASSERT_TRUE(port) << port.error();
  CommandTable table;
  std::atomic<bool> streamed{false}, writer_stopped{false}, give_up{false};
  // An answer with no end, a piece at a time, for as long as its stream takes pieces.
  table.on("read_offload_records", [&](const Args&, CallContext& call) -> Result<Answer> {
    streamed = call.stream != nullptr;
    while (call.stream && call.stream->write("[1,")) std::this_thread::sleep_for(5ms);
    writer_stopped = true;
    return Answer(nullptr);
  });
  WorkerPool pool;
  Dispatcher dispatcher(table, pool, shell);
  IpcRouter router(ctx, dispatcher, shell, pool, UpdaterOptions{});
  auto served = std::async(std::launch::async, [&] { shell.run(router); });

  std::promise<void> arriving;
  std::thread page([&] {
    httplib::Client client("127.0.0.1", *port);
    // The pieces come every few milliseconds; a connection the ended bridge hasn't closed yet
    // (it is closed with the shell) is left after a short wait.
    client.set_read_timeout(5s);
    httplib::Request req;
    req.method = "POST";
    req.path = "/ipc/read_offload_records";
    req.headers = {{"X-Mavikord-Token", shell.token()}, {"Content-Type", "application/json"}};
    req.body = "{}";
    bool told = false;
    req.content_receiver = [&](const char*, std::size_t, std::uint64_t, std::uint64_t) {
      if (!std::exchange(told, true)) arriving.set_value();
      return !give_up;
    };
    (void)client.send(req);
    if (!told) arriving.set_value();
  });
  arriving.get_future().wait();
  shell.request_exit(0, false);
  const bool ended = served.wait_for(30s) == std::future_status::ready;
  if (!ended) {
    ADD_FAILURE() << "the exit waited for an answer still being sent";
    give_up = true;  // the page stops reading, so the test can end
  }
  page.join();
  EXPECT_TRUE(streamed) << "the bridge gave the call no stream";
  // The worker pool ends with the test; the command must have heard that its answer was cut off.
  for (int k = 0; k < 6000 && !writer_stopped; ++k) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(writer_stopped) << "the command wrote on into a closed bridge";
  if (!ended) served.wait();
}

}  // namespace
}  // namespace mk
