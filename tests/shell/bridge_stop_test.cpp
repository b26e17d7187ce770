// The bridge hears a stop at any moment after it was made: asked before its server's loop
// runs, or while that loop is starting, it ends rather than serving on for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/command_table.h"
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

}  // namespace
}  // namespace mk
