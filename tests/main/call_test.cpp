// A one-off --call reads its arguments as the bridge reads a command's body: arguments nested
// deeper than the strict reader takes get the bridge's sentence and a failed exit, never a crash,
// and 128 levels reach the command like any other arguments. A helper the call started ends
// with it, however the call ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

std::string nested_items(std::size_t levels) {
  return R"({"items":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

TEST(Call, ArgumentsNestedTooDeepGetTheBridgesSentence) {
  test::TempHome home;
  const std::string refusal = "The arguments are not a JSON object.\n";
  const struct {
    const char* what;
    std::string args;
    int exit_code;
  } cases[] = {
      {"forty thousand levels", nested_items(40'000), 2},
      {"129 levels", nested_items(129), 2},
      {"not an object", "[]", 2},
      {"128 levels", nested_items(128), 1},
      {"brackets inside a text", R"({"items":")" + std::string(40'000, '[') + "\"}", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = run_process({std::string(MAVIKORD_BINARY_DIR) + "/src/main/mavikord", "--call", "still_pairs", c.args},
                           {.time_limit = std::chrono::seconds(60)});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->term_signal, 0) << "ended by a signal";
    EXPECT_EQ(run->exit_code, c.exit_code) << run->err;
    EXPECT_EQ(run->out, "");
    if (c.exit_code == 2) {
      EXPECT_EQ(run->err, refusal);
    } else {
      EXPECT_NE(run->err, refusal) << "the command itself reads these";
    }
  }
}

using test::process_ended;

// A call killed outright (SIGKILL: nothing of ours runs) takes the helper it was waiting on
// with it: a develop helper stuck on a picture was still waiting half an hour later.
TEST(Call, AHelperStillRunningEndsWithACallThatIsKilled) {
  test::TempHome home;
  test::TempDir dir;
  const auto resources = dir / "resources";
  std::filesystem::create_directories(resources / "vision");
  const auto helper = resources / "vision" / "mavikord-vision";
  std::filesystem::copy_file(std::filesystem::path(MAVIKORD_SOURCE_DIR) / "tests/fakes/develop_double", helper);
  std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
  // Asleep over the request, as a helper stuck in a FIFO's open is: it sees no end of its input.
  std::ofstream(resources / "vision" / "mode") << "slow 600";
  const auto raw = dir / "a.ARW";
  std::ofstream(raw) << "raw";
  const nlohmann::json args{{"items", {{{"path", raw.string()}, {"params", nullptr}, {"meta", nlohmann::json::array()}, {"name", "a"}}}},
                            {"outDir", (dir / "out").string()},
                            {"quality", 90}};
  auto call = spawn_detached({std::string(MAVIKORD_BINARY_DIR) + "/src/main/mavikord", "--call", "develop_export", args.dump()},
                             {.extra_env = {{"MAVIKORD_RESOURCE_DIR", resources.string()}}});
  ASSERT_TRUE(call) << call.error();
  pid_t started = 0;
  const auto start_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (started <= 0 && std::chrono::steady_clock::now() < start_by) {
    std::ifstream log(resources / "vision" / "log");
    for (std::string line; std::getline(log, line);)
      if (line.starts_with("start ")) started = std::stoi(line.substr(6));
    if (started <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(started, 0) << "the call never started its helper";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_FALSE(process_ended(started)) << "the helper ended before the call did";
  ::kill(*call, SIGKILL);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!process_ended(started) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(process_ended(started)) << "the helper outlived the call";
  if (!process_ended(started)) ::kill(started, SIGKILL);
}

}  // namespace
}  // namespace mk
