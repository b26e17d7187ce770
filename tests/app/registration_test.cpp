// Registration faults abort at start, naming the command, and every command of the table is
// bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "support/test_host.h"

using nlohmann::json;

namespace {

using RegistrationDeathTest = ::testing::Test;

// EXPECT_DEATH runs its block in a child process and matches the text against what that process
// writes to stderr, so each table is built inside the block and the abort leaves the test run
// alive.
TEST_F(RegistrationDeathTest, ABodyWithTheWrongArgumentCountAborts) {
  EXPECT_DEATH(
      {
        mk::CommandTable t;
        t.bind("offload_cancel", []() -> mk::Status { return {}; });  // its row has `id`
      },
      "command offload_cancel: its body takes 0 arguments, its row has 1 keys");
  // The body has three parameters but counts as taking 2: the CallContext is supplied by the
  // program and has no key in the row.
  EXPECT_DEATH(
      {
        mk::CommandTable t;
        t.bind("offload_check_dests", [](mk::CallContext&, std::string, mk::FullPaths) -> mk::Status { return {}; });
      },
      "command offload_check_dests: its body takes 2 arguments, its row has 5 keys");
}

// A second bind aborts instead of replacing the first body, even when the parameter types are the
// same.
TEST_F(RegistrationDeathTest, ASecondRegistrationAborts) {
  EXPECT_DEATH(
      {
        mk::CommandTable t;
        t.bind("file_exists", [](mk::FullPath) -> mk::Result<bool> { return true; });
        t.bind("file_exists", [](mk::FullPath) -> mk::Result<bool> { return false; });
      },
      "command file_exists: it is registered twice");
  // The whole program's registration, then one more: the same.
  EXPECT_DEATH(
      {
        mk::test::TestHost host;
        host.table().bind("offload_volumes", []() -> mk::Result<json> { return json::array(); });
      },
      "command offload_volumes: it is registered twice");
}

// The plain binds in the other tests name no module and get past the owner check. Here the body
// fits its row, so the module named by registering_as is the only mismatch.
TEST_F(RegistrationDeathTest, AModuleRegisteringAnotherModulesCommandAborts) {
  EXPECT_DEATH(
      {
        mk::CommandTable t;
        auto as = t.registering_as("cards");
        t.bind("print_report", [](mk::FullPath) -> mk::Status { return {}; });
      },
      "command print_report: registered by cards, but the table names shell as its owner");
}

// An unlisted name fails when it is bound, before a call could reach it.
TEST_F(RegistrationDeathTest, ANameOutsideTheTableAborts) {
  EXPECT_DEATH(
      {
        mk::CommandTable t;
        t.bind("offload_everything", []() -> mk::Status { return {}; });
      },
      "command offload_everything: it is not in the command table");
}

TEST(Registration, EveryCommandOfTheTableIsBound) {
  mk::test::TestHost host;
  // The modules that register commands, so a module dropped from the build is noticed by name.
  auto built = mk::built_command_modules();
  for (std::string_view m : {"app", "shell", "cards", "history", "clips", "metadata", "library", "crew", "phone", "phone_sync", "photos", "geo",
                             "cloud_ai", "conservation", "sense_cmd"})
    EXPECT_NE(std::ranges::find(built, m), built.end()) << m;
  const auto rows = mk::command_rows();
  EXPECT_EQ(rows.size(), 146u);
  // Names are collected and compared once at the end, so that a single failure lists all the
  // unbound rows together.
  std::vector<std::string_view> unbound;
  for (const auto& row : rows)
    if (!host.table().is_bound(row.name)) unbound.push_back(row.name);
  EXPECT_EQ(unbound, std::vector<std::string_view>{}) << "rows no module binds";
}

}  // namespace
