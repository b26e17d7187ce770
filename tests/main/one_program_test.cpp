// One running program per data folder, through the built program itself: a later start, window
// or bridge, hands its tracks to the running bridge and says where it serves; a program killed
// outright leaves nothing that stops the next start; another data folder is another program.
#include <csignal>
#include <regex>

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
  std::smatch m;
  if (!line || !std::regex_match(*line, m, std::regex(R"(Mavikord is serving at http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))")))
    return std::nullopt;
  return Served{*line, std::stoi(m[1]), m[2]};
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

}  // namespace
}  // namespace mk
