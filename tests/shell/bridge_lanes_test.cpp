// Long calls over the browser bridge: forty calls waiting on a slow opener don't keep the
// page's settings from loading, and the program closes within its grace while bodies are
// stuck.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/worker_pool.h"
#include "child.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::size_t lines_in(const std::filesystem::path& p) {
  std::string text = test::read_file(p);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A session bus address that takes connections and never says a word: a file manager asked
// over it keeps the caller waiting until its time limit.
class SilentBus {
 public:
  explicit SilentBus(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 128) == 0;
    address_ = "unix:path=" + path.string();
  }
  ~SilentBus() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  const std::string& address() const { return address_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::string address_;
};

// Another local process at the bridge without the token: connections that send a request's
// first lines and then one header line a second, connections that send nothing, and calls
// whose body comes a byte a second. Each connection the bridge closes is opened again at once.
class Slowloris {
 public:
  enum class Kind { trickling_head, idle, trickling_body };
  Slowloris(int port, std::vector<std::pair<Kind, int>> mix) : port_(port) {
    for (auto [kind, n] : mix)
      for (int i = 0; i < n; ++i) connections_.push_back({kind, -1});
    for (auto& c : connections_) open(c);
    thread_ = std::thread([this] {
      for (auto next = Clock::now(); !stop_; next += 1s) {
        for (auto& c : connections_) {
          if (stop_) break;
          const char* line = c.kind == Kind::trickling_head ? "X-Slow: 1\r\n" : c.kind == Kind::trickling_body ? "a" : "";
          char probe;
          const bool closed = c.fd < 0 || ::recv(c.fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0 ||
                              (*line && ::send(c.fd, line, std::strlen(line), MSG_NOSIGNAL | MSG_DONTWAIT) < 0);
          if (closed) {
            ++reopened_;
            open(c);
          }
        }
        while (!stop_ && Clock::now() < next + 1s) std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~Slowloris() {
    stop_ = true;
    thread_.join();
    for (auto& c : connections_)
      if (c.fd >= 0) ::close(c.fd);
  }
  // Connections open at the moment.
  int open_now() const { return open_; }
  int reopened() const { return reopened_; }

 private:
  struct Connection {
    Kind kind;
    int fd;
  };
  void open(Connection& c) {
    if (c.fd >= 0) {
      ::close(c.fd);
      --open_;
    }
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (c.fd < 0 || ::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (c.fd >= 0) ::close(c.fd);
      c.fd = -1;
      return;
    }
    ++open_;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    std::string start;
    if (c.kind == Kind::trickling_head) start = "GET / HTTP/1.1\r\n" + host;
    if (c.kind == Kind::trickling_body)
      start = "POST /ipc/take_opened_files HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n{";
    if (!start.empty()) (void)!::send(c.fd, start.data(), start.size(), MSG_NOSIGNAL);
  }
  const int port_;
  std::vector<Connection> connections_;
  std::atomic<int> open_{0}, reopened_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct BridgeLanes : ::testing::Test {
  void SetUp() override {
    opener = home / "slow-opener";
    started = home / "openers-started";
    test::write_file(opener, "#!/bin/sh\necho x >> '" + started.string() + "'\nexec sleep 8\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    test::write_file(started, "");
  }

  void start(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = {
        {"HOME", home.str()},          {"XDG_DATA_HOME", test::kUnset},        {"XDG_CACHE_HOME", test::kUnset},
        {"XDG_CONFIG_HOME", test::kUnset}, {"MAVIKORD_SUPPORT_DIR", test::kUnset}, {"MAVIKORD_OPENER", opener.string()},
        {"MAVIKORD_URL_UPDATE", "http://127.0.0.1:9/latest.json"}};
    for (auto& [k, v] : extra) env[k] = v;
    child = std::make_unique<test::Child>(std::vector<std::string>{test::program_path(), "--serve", "--port", "0"}, env);
    auto line = child->read_line(10s);
    ASSERT_TRUE(line) << "no ready line";
    const auto at = test::served_at(*line);
    ASSERT_TRUE(at) << *line;
    port = at->port;
    token = at->token;
  }

  httplib::Result call(const std::string& name, const nlohmann::json& args, int read_limit_s = 30) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(15);
    c.set_read_timeout(read_limit_s);
    return c.Post(("/ipc/" + name).c_str(), {{"X-Mavikord-Token", token}}, args.dump(), "application/json");
  }

  // `n` calls of `name` on threads of their own, each on its own connection.
  void start_calls(int n, const std::string& name, const nlohmann::json& args) {
    for (int i = 0; i < n; ++i)
      callers.emplace_back([this, name, args] {
        auto r = call(name, args);
        std::lock_guard lock(m);
        answers.push_back(r ? r->body : "(no answer: " + httplib::to_string(r.error()) + ")");
      });
  }
  std::size_t answered() {
    std::lock_guard lock(m);
    return answers.size();
  }
  void join_calls() {
    for (auto& t : callers) t.join();
    callers.clear();
  }
  void TearDown() override { join_calls(); }

  test::TempDir home;
  std::filesystem::path opener, started;
  std::unique_ptr<test::Child> child;
  int port = 0;
  std::string token;
  std::vector<std::thread> callers;
  std::mutex m;
  std::vector<std::string> answers;
};

TEST_F(BridgeLanes, SettingsLoadWhileFortyCallsWaitOnTheOpener) {
  start();
  ASSERT_TRUE(call("save_app_file", {{"name", "prefs.json"}, {"contents", "{\"a\":1}"}}));

  // Each open_url waits a few seconds watching its opener; forty at once.
  start_calls(40, "open_url", {{"url", "https://example.invalid/page"}});
  auto all_started = [&] { return lines_in(started) >= 40; };
  for (auto until = Clock::now() + 20s; !all_started() && Clock::now() < until;) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(lines_in(started), 40u) << "not every call got as far as its command";
  EXPECT_EQ(answered(), 0u) << "the openers were watched too briefly for this test";

  auto loaded = call("load_app_file", {{"name", "prefs.json"}}, 10);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->body, R"({"ok":"{\"a\":1}"})");
  EXPECT_EQ(answered(), 0u) << "load_app_file only answered once the long calls did";

  join_calls();
  for (const auto& a : answers) EXPECT_EQ(a, R"({"ok":null})");
}

// Four hundred connections trickling their heads or sending nothing, fifty calls trickling
// their bodies, all without the token: the page's calls, its event stream and its own files
// are still answered within a second, and the attack's connections don't last.
TEST_F(BridgeLanes, TokenCallsAnswerWhileHundredsOfConnectionsTrickle) {
  start();
  using K = Slowloris::Kind;
  Slowloris attack(port, {{K::trickling_head, 300}, {K::idle, 100}, {K::trickling_body, 50}});
  ASSERT_GE(attack.open_now(), 440) << "the attack couldn't open its connections";
  std::this_thread::sleep_for(1500ms);  // every connection has started, the bodies are being read

  std::atomic<bool> streaming{false};
  Clock::duration stream_took{};
  std::jthread events([&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10);
    const auto t0 = Clock::now();
    c.Get(("/events?token=" + token).c_str(), [&](const char*, size_t) {
      stream_took = Clock::now() - t0;
      streaming = true;
      return false;
    });
  });
  Clock::duration slowest{}, slowest_page{};
  int calls = 0;
  for (const auto until = Clock::now() + 8s; Clock::now() < until; ++calls) {
    const auto t0 = Clock::now();
    auto r = call("take_opened_files", nlohmann::json::object(), 5);
    const auto took = Clock::now() - t0;
    ASSERT_TRUE(r) << "call " << calls << " got no answer: " << httplib::to_string(r.error());
    EXPECT_EQ(r->body, R"({"ok":[]})");
    slowest = std::max(slowest, took);
    // The page itself shows no token: it still loads, beside the bodies that never end.
    httplib::Client page("127.0.0.1", port);
    page.set_read_timeout(5);
    const auto p0 = Clock::now();
    auto env = page.Get("/__mavikord/env.js");
    const auto page_took = Clock::now() - p0;
    ASSERT_TRUE(env) << "the page's script got no answer: " << httplib::to_string(env.error());
    EXPECT_EQ(env->status, 200);
    slowest_page = std::max(slowest_page, page_took);
    std::this_thread::sleep_for(200ms);
  }
  events.join();
  EXPECT_LT(slowest, 1s) << "the slowest of " << calls << " calls took "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
  EXPECT_LT(slowest_page, 1s) << "the page's script took up to "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(slowest_page).count() << " ms";
  EXPECT_TRUE(streaming) << "the event stream never opened";
  EXPECT_LT(stream_took, 1s);
  // The heads that never end were given up, and opened again by the attack.
  EXPECT_GE(attack.reopened(), 300);
  // Nor do the bodies still coming keep the program from closing.
  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  auto status = child->wait(kExitGrace + 3s);
  ASSERT_TRUE(status) << "the program waited for the bodies still coming";
  EXPECT_EQ(*status, 0);
}

TEST_F(BridgeLanes, ClosesWithinTheGraceWhileBodiesAreStuck) {
  SilentBus bus(home / "bus");
  ASSERT_TRUE(bus.ok());
  start({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});

  // Asking the file manager over a bus that never answers keeps each body for seconds.
  start_calls(5, "reveal_in_finder", {{"path", home.str() + "/x.jpg"}});
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(answered(), 0u);

  auto t0 = Clock::now();
  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  auto status = child->wait(kExitGrace + 3s);
  ASSERT_TRUE(status) << "the program waited for its stuck bodies";
  EXPECT_GE(Clock::now() - t0, kExitGrace - 200ms);
  EXPECT_EQ(*status, 0);
  EXPECT_NE(child->err().find("5 commands were still running after 3s"), std::string::npos) << child->err();
  join_calls();
  for (const auto& a : answers) EXPECT_EQ(a, R"({"error":"Mavikord is closing."})");
}

}  // namespace
}  // namespace mk
