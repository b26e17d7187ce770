// The bridge hears a stop at any moment after it was made: asked before its server's loop
// runs, or while that loop is starting, it ends rather than serving on for ever.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// An event stream that reaches its handler in the instant of a stop starts closed: its
// keep-alives would hold the exit, and with it the data folder's lock, for as long as the tab
// stayed open. Here every connection thread is held by a stream, so one more waits for a thread
// and is taken up only once the stop has let the others go.
TEST(BridgeStop, AnEventStreamArrivingAtTheStopEndsWithIt) {
  constexpr int kConnectionThreads = 256;
  auto c = generate_context(embedded_assets());
  ASSERT_TRUE(c) << c.error();
  AppContext ctx = std::move(*c);
  // What `fd` receives until `until` shows in it, the peer closes, or `limit` passes.
  auto receive = [](int fd, std::string_view until, std::chrono::milliseconds limit) {
    std::string got;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    for (const auto end = std::chrono::steady_clock::now() + limit;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      if (!until.empty() && got.find(until) != std::string::npos) break;
    }
    return got;
  };
  bool reached = false;
  for (int round = 0; round < 3 && !reached; ++round) {
    AssetScope scope(ctx.config.asset_allow, ctx.config.asset_deny);
    BridgeShell shell(ctx, scope);
    auto port = shell.bind(0);
    ASSERT_TRUE(port) << port.error();
    CommandTable table;
    WorkerPool pool;
    Dispatcher dispatcher(table, pool, shell);
    IpcRouter router(ctx, dispatcher, shell, pool, UpdaterOptions{});
    std::promise<void> ready;
    auto served = std::async(std::launch::async, [&] { shell.run(router, [&] { ready.set_value(); }); });
    std::vector<int> streams;
    // Whatever fails below, the bridge stops and the connections close, so the test ends.
    struct Ending {
      BridgeShell& shell;
      std::vector<int>& fds;
      ~Ending() {
        shell.request_exit(0, false);
        for (int fd : fds) ::close(fd);
      }
    } ending{shell, streams};
    ready.get_future().wait();
    const std::string head = "GET /events?token=" + shell.token() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                             std::to_string(*port) + "\r\n\r\n";
    auto open_stream = [&] {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<std::uint16_t>(*port));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
          ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
        if (fd >= 0) ::close(fd);
        return -1;
      }
      return fd;
    };
    for (int k = 0; k < kConnectionThreads; ++k) {
      const int fd = open_stream();
      ASSERT_GE(fd, 0) << k;
      streams.push_back(fd);
      ASSERT_NE(receive(fd, ": connected", 30s).find(": connected"), std::string::npos) << "stream " << k;
    }
    const int late = open_stream();
    ASSERT_GE(late, 0);
    streams.push_back(late);
    // It waits for a thread; meanwhile the front has long handed it on.
    EXPECT_EQ(receive(late, "", 1s), "") << "a stream beyond every thread was served before the stop";
    shell.request_exit(0, false);
    const std::string got = receive(late, "\r\n0\r\n\r\n", 30s);
    // The stream was taken up after the stop only where it was answered at all; else the front
    // ended first and closed it unanswered, and the round is tried again.
    reached = got.starts_with("HTTP/1.1 200");
    const bool ended = served.wait_for(30s) == std::future_status::ready;
    if (reached) {
      EXPECT_TRUE(ended) << "a stream registered after the stop held the bridge's exit";
      EXPECT_NE(got.find("\r\n0\r\n\r\n"), std::string::npos) << got;
    }
    // A stream that held the exit lets it go once its keep-alive can't be sent.
    for (int fd : std::exchange(streams, {})) ::close(fd);
    served.wait();
  }
  EXPECT_TRUE(reached) << "the late stream was never taken up after the stop";
}

}  // namespace
}  // namespace mk
