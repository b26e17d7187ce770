// How fast the page's settings load while command bodies sit in a busy server's retry waits.
//
//   lanes_bench [samples] [bodies …]        defaults: 300 samples, 40 and 200 bodies
//
// For each count of bodies: that many commands call a loopback server that answers every
// request with 503 and "Retry-After: 60", so each body sits in a one-minute retry wait; then
// load_app_file is called `samples` times, one after the other, through the dispatcher as
// the page calls it. The same is measured first with nothing waiting (the baseline), and the
// time the pool takes to close with the bodies still waiting is shown last.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "app/dispatcher.h"
#include "app/services.h"
#include "common/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using nlohmann::json;

// A server that is always busy and counts the requests it refused.
class BusyServer {
 public:
  BusyServer() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(16); };
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++seen;
      res.status = 503;
      res.set_header("Retry-After", "60");
      res.set_header("Connection", "close");
      res.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~BusyServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/busy"; }
  std::atomic<int> seen = 0;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

struct Call {
  std::mutex m;
  std::condition_variable cv;
  std::optional<mk::Result<json>> answer;
};

std::shared_ptr<Call> start(mk::Dispatcher& d, const std::string& name, json args) {
  auto c = std::make_shared<Call>();
  d.dispatch({name, std::move(args), "main", [c](mk::Result<json> r) {
                std::lock_guard lock(c->m);
                c->answer = std::move(r);
                c->cv.notify_all();
              }});
  return c;
}

bool wait(Call& c, std::chrono::milliseconds limit) {
  std::unique_lock lock(c.m);
  return c.cv.wait_for(lock, limit, [&] { return c.answer.has_value(); });
}

struct Figures {
  double median_ms = 0, p99_ms = 0, max_ms = 0;
};

// `samples` load_app_file calls one after the other; each must answer the saved settings.
std::optional<Figures> time_loads(mk::Dispatcher& d, int samples, const std::string& expected) {
  for (int i = 0; i < 10; ++i) {  // warm: the lane's workers started, the file in the cache
    auto c = start(d, "load_app_file", {{"name", "bench-settings.json"}});
    if (!wait(*c, 30s)) return std::nullopt;
  }
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    auto t0 = Clock::now();
    auto c = start(d, "load_app_file", {{"name", "bench-settings.json"}});
    if (!wait(*c, 30s) || !*c->answer || **c->answer != json(expected)) return std::nullopt;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
  return Figures{at(0.5), at(0.99), ms.back()};
}

std::string row(const std::string& what, const Figures& f) {
  return fmt::format("  {:<28} {:>8.3f} {:>8.3f} {:>8.3f}", what, f.median_ms, f.p99_ms, f.max_ms);
}

}  // namespace

int main(int argc, char** argv) {
  int samples = argc > 1 ? std::atoi(argv[1]) : 300;
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {40, 200};
  if (samples < 1 || std::ranges::any_of(counts, [](int n) { return n < 1; })) {
    std::fprintf(stderr, "usage: lanes_bench [samples] [bodies …]\n");
    return 2;
  }

  // App files land in a folder of the bench's own, never in the user's settings.
  char tmpl[] = "/tmp/mavikord-lanes-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::filesystem::path home = tmpl;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("MAVIKORD_SUPPORT_DIR", (home / "support").c_str(), 1);
  const std::string settings = json{{"theme", "dark"}, {"recent", std::vector<std::string>(64, "/media/card/DCIM")}}.dump();

  std::printf("load_app_file, %d calls in a row (ms)      median      p99      max\n", samples);
  int status = 0;
  for (int bodies : counts) {
    BusyServer busy;
    mk::NullEventSink events;
    mk::OpenedFiles opened;
    mk::Services services(events, opened);
    mk::CommandTable table;
    mk::register_all_commands(table, services);
    table.bind("phone_find", [&busy]() -> mk::Status {
      MK_ASSIGN(client, mk::shared_http_client());
      MK_ASSIGN(answer, mk::send_with_retry(client, mk::HttpRequest::get(busy.url()), "the busy server"));
      (void)answer;
      return {};
    });
    mk::WorkerPool pool;  // the program's own ceilings
    mk::Dispatcher dispatcher(table, pool, events);

    auto saved = start(dispatcher, "save_app_file", {{"name", "bench-settings.json"}, {"contents", settings}});
    if (!wait(*saved, 30s) || !*saved->answer) {
      std::fprintf(stderr, "the settings file could not be saved\n");
      return 1;
    }
    auto idle = time_loads(dispatcher, samples, settings);

    std::vector<std::shared_ptr<Call>> waiting;
    for (int i = 0; i < bodies; ++i) waiting.push_back(start(dispatcher, "phone_find", json::object()));
    auto until = Clock::now() + 60s;
    while (busy.seen < bodies && Clock::now() < until) std::this_thread::sleep_for(5ms);
    if (busy.seen < bodies)
      std::printf("  (only %d of %d bodies reached the server within a minute)\n", busy.seen.load(), bodies);
    auto loaded = time_loads(dispatcher, samples, settings);
    bool still_waiting = std::ranges::none_of(waiting, [](const auto& c) {
      std::lock_guard lock(c->m);
      return c->answer.has_value();
    });

    if (!idle || !loaded) {
      std::fprintf(stderr, "load_app_file failed or took over 30 s\n");
      status = 1;
    } else {
      std::printf("%s\n", row("idle", *idle).c_str());
      std::printf("%s   (x%.1f median)\n", row(fmt::format("beside {} retry waits", bodies), *loaded).c_str(),
                  loaded->median_ms / std::max(idle->median_ms, 1e-6));
    }
    std::printf("  threads: general %zu, quick %zu; bodies still waiting throughout: %s\n",
                pool.threads(mk::Lane::general), pool.threads(mk::Lane::quick), still_waiting ? "yes" : "no");
    auto c0 = Clock::now();
    std::size_t left = pool.shutdown(mk::kExitGrace);
    std::printf("  closing with %d bodies waiting: %.1f ms, %zu left running\n", bodies,
                std::chrono::duration<double, std::milli>(Clock::now() - c0).count(), left);
    if (left) return status ? status : 1;  // the bodies still use this round's server
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return status;
}
