// One running program per data folder, through the built program itself: a later start, window
// or bridge, hands its tracks to the running bridge and says where it serves; a program killed
// outright leaves nothing that stops the next start; another data folder is another program.
#include <csignal>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "shell/child.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Served {
  std::string line;
  int port = 0;
  std::string token;
};

std::optional<Served> ready_line(test::Child& child) {
  auto line = child.read_line(30s);
  if (!line) return std::nullopt;
  const auto at = test::served_at(*line);
  if (!at) return std::nullopt;
  return Served{*line, at->port, at->token};
}

nlohmann::json take_opened_files(const Served& s) {
  httplib::Client c("127.0.0.1", s.port);
  c.set_connection_timeout(10);
  c.set_read_timeout(30);
  auto r = c.Post("/ipc/take_opened_files", {{"X-Mavikord-Token", s.token}}, "{}", "application/json");
  if (!r) return nullptr;
  return nlohmann::json::parse(r->body, nullptr, false);
}

struct OneProgram : ::testing::Test {
  test::TempDir home, runtime;
  void SetUp() override { ::chmod(runtime.str().c_str(), 0700); }
  std::map<std::string, std::string> env(const fs::path& h) const {
    return {{"HOME", h.string()}, {"XDG_DATA_HOME", test::kUnset}, {"XDG_CACHE_HOME", test::kUnset},
            {"XDG_CONFIG_HOME", test::kUnset}, {"MAVIKORD_SUPPORT_DIR", test::kUnset},
            {"XDG_RUNTIME_DIR", runtime.str()}, {"DISPLAY", test::kUnset}, {"WAYLAND_DISPLAY", test::kUnset},
            {"MAVIKORD_URL_UPDATE", "http://127.0.0.1:9/latest.json"}};
  }
  std::string track(const std::string& name) {
    test::write_file(home / name, "<gpx/>");
    return (home / name).string();
  }
};

TEST_F(OneProgram, LaterStartsHandTheirTracksToTheRunningBridge) {
  const std::string one = track("one.gpx"), two = track("two.gpx");
  test::Child first({test::program_path(), "--serve", "--port", "0"}, env(home.path()));
  auto served = ready_line(first);
  ASSERT_TRUE(served) << first.err();

  // A second bridge: the running one's address, and the track goes there.
  test::Child second({test::program_path(), "--serve", "--port", "0", one}, env(home.path()));
  EXPECT_EQ(second.read_line(40s), served->line);
  EXPECT_EQ(second.wait(40s), 0) << second.err();
  EXPECT_EQ(take_opened_files(*served), nlohmann::json::parse(R"({"ok": [")" + one + R"("]})"));

  // A window start (here without a display, where it would end with status 101 on its own)
  // hands over just the same.
  test::Child window({test::program_path(), two}, env(home.path()));
  EXPECT_EQ(window.read_line(40s), served->line);
  EXPECT_EQ(window.wait(40s), 0) << window.err();
  EXPECT_EQ(take_opened_files(*served), nlohmann::json::parse(R"({"ok": [")" + two + R"("]})"));
}

TEST_F(OneProgram, AKilledProgramDoesNotBlockTheNextStart) {
  test::Child first({test::program_path(), "--serve", "--port", "0"}, env(home.path()));
  auto before = ready_line(first);
  ASSERT_TRUE(before) << first.err();
  ::kill(first.pid(), SIGKILL);
  ASSERT_TRUE(first.wait(20s));

  test::Child next({test::program_path(), "--serve", "--port", "0"}, env(home.path()));
  auto after = ready_line(next);
  ASSERT_TRUE(after) << next.err();
  EXPECT_NE(after->token, before->token);  // a program of its own, not a hand-over to the dead one
  EXPECT_EQ(take_opened_files(*after), nlohmann::json::parse(R"({"ok": []})"));
}

TEST_F(OneProgram, AnotherDataFolderIsAnotherProgram) {
  test::TempDir other;
  test::Child first({test::program_path(), "--serve", "--port", "0"}, env(home.path()));
  auto a = ready_line(first);
  ASSERT_TRUE(a) << first.err();
  test::Child second({test::program_path(), "--serve", "--port", "0"}, env(other.path()));
  auto b = ready_line(second);
  ASSERT_TRUE(b) << second.err();
  EXPECT_NE(a->port, b->port);
  EXPECT_FALSE(second.wait(0ms)) << "the second program ended";
}

// A --call beside a running bridge is that bridge's to answer: run as a program of its own it
// wrote the same history, queue and journal beside it (and copied a card the bridge was
// copying). The answer is printed as a call's own is; a refusal is said on standard error.
TEST_F(OneProgram, ACallBesideTheRunningBridgeIsAnsweredThere) {
  const std::string one = track("one.gpx");
  test::Child bridge({test::program_path(), "--serve", "--port", "0", one}, env(home.path()));
  auto served = ready_line(bridge);
  ASSERT_TRUE(served) << bridge.err();

  struct Case {
    std::string command, args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      // The bridge's own tracks: a program of the call's own has none.
      {"take_opened_files", "{}", 0, "[\n  \"" + one + "\"\n]\n", ""},
      {"take_opened_files", "{}", 0, "[]\n", ""},
      {"offload_resume", R"({"id": "1-nothere"})", 1, "", "This offload's plan wasn't found.\n"},
  };
  for (const auto& c : cases) {
    test::Child call({test::program_path(), "--call", c.command, c.args}, env(home.path()));
    std::string out;
    while (auto line = call.read_line(30s)) out += *line + "\n";
    EXPECT_EQ(call.wait(30s), c.status) << c.command << ": " << call.err();
    EXPECT_EQ(out, c.out) << c.command;
    EXPECT_EQ(call.err(), c.err) << c.command;
  }
  EXPECT_EQ(take_opened_files(*served), nlohmann::json::parse(R"({"ok": []})"));
  EXPECT_FALSE(bridge.wait(0ms)) << "the bridge ended";
}

// A stop sent the moment the ready line is read ends the bridge: the line went out before the
// server's loop ran, and a stop before it was dropped, leaving a program serving on. Many
// quick starts, a few at a time, each stopped on its ready line.
TEST_F(OneProgram, AStopOnTheReadyLineEndsTheBridge) {
  constexpr int kRounds = 6, kAtOnce = 5;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<test::TempDir>> homes;
    std::vector<std::unique_ptr<test::Child>> bridges;
    for (int k = 0; k < kAtOnce; ++k) {
      homes.push_back(std::make_unique<test::TempDir>());
      bridges.push_back(std::make_unique<test::Child>(std::vector<std::string>{test::program_path(), "--serve", "--port", "0"},
                                                      env(homes.back()->path())));
    }
    for (auto& b : bridges) {
      auto line = b->read_line(60s);
      ASSERT_TRUE(line) << "no ready line: " << b->err();
      ::kill(b->pid(), SIGTERM);
    }
    for (auto& b : bridges) {
      auto status = b->wait(60s);
      if (!status) ::kill(b->pid(), SIGKILL);
      EXPECT_EQ(status, 0) << "round " << round << ": the bridge went on after its stop";
    }
  }
}

}  // namespace
}  // namespace mk
