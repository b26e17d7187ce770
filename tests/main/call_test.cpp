// A one-off --call reads its arguments as the bridge reads a command's body: arguments nested
// deeper than the strict reader takes get the bridge's sentence and a failed exit, never a crash,
// and 128 levels reach the command like any other arguments.
#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"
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

}  // namespace
}  // namespace mk
