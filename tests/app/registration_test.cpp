// Registration faults abort at start, naming the command, and every command the page calls
// is bound once its module is in the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/commands.h"
#include "support/test_host.h"

using nlohmann::json;

namespace {

using RegistrationDeathTest = ::testing::Test;

TEST_F(RegistrationDeathTest, ABodyWithTheWrongArgumentCountAborts) {
  EXPECT_DEATH(
      {
        mk::CommandTable t;
        t.bind("offload_cancel", []() -> mk::Status { return {}; });  // its row has `id`
      },
      "command offload_cancel: its body takes 0 arguments, its row has 1 keys");
  EXPECT_DEATH(
      {
        mk::CommandTable t;
        t.bind("offload_check_dests", [](mk::CallContext&, std::string, mk::FullPaths) -> mk::Status { return {}; });
      },
      "command offload_check_dests: its body takes 2 arguments, its row has 4 keys");
}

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

TEST_F(RegistrationDeathTest, AModuleRegisteringAnotherModulesCommandAborts) {
  EXPECT_DEATH(
      {
        mk::CommandTable t;
        auto as = t.registering_as("cards");
        t.bind("print_report", [](mk::FullPath) -> mk::Status { return {}; });
      },
      "command print_report: registered by cards, but the table names shell as its owner");
}

TEST_F(RegistrationDeathTest, ANameOutsideTheTableAborts) {
  EXPECT_DEATH(
      {
        mk::CommandTable t;
        t.bind("offload_everything", []() -> mk::Status { return {}; });
      },
      "command offload_everything: it is not in the command table");
}

// Commands whose module is in the build but which are not built yet. Each must still be
// unbound: whoever builds one takes it off this list.
const std::set<std::string_view> kNotBuiltYet = {
    // (none: every page command of a built module is bound)
};

TEST(Registration, EveryPageCommandOfABuiltModuleIsBound) {
  mk::test::TestHost host;
  auto built = mk::built_command_modules();
  auto is_built_module = [&](std::string_view owner) { return std::ranges::find(built, owner) != built.end(); };
  // The modules that register commands today, so a module dropped from the build is noticed.
  for (std::string_view m : {"app", "shell", "cards", "history", "clips", "metadata", "library", "crew", "phone", "phone_sync", "photos", "geo",
                             "cloud_ai", "conservation", "sense_cmd"})
    EXPECT_TRUE(is_built_module(m)) << m;
  int bound = 0;
  for (const auto& row : mk::command_rows()) {
    if (!is_built_module(row.owner)) {
      EXPECT_FALSE(host.table().is_built(row.name)) << row.name << " is bound, but its module " << row.owner << " is not built";
      continue;
    }
    if (kNotBuiltYet.contains(row.name)) {
      EXPECT_FALSE(host.table().is_built(row.name)) << row.name << " is bound now: take it off the awaiting list";
      continue;
    }
    if (!row.page_calls) continue;
    EXPECT_TRUE(host.table().is_built(row.name)) << row.name << " (" << row.owner << ") is not bound";
    bound += host.table().is_built(row.name);
  }
  EXPECT_GE(bound, 32);
}

}  // namespace
