// Long calls over the browser bridge: forty calls waiting on a slow opener don't keep the
// page's settings from loading, and the program closes within its grace while bodies are
// stuck.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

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
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(Mavikord is serving at http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))")));
    port = std::stoi(m[1]);
    token = m[2];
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
