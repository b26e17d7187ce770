// Pack keys through a real Secret Service: a gnome-keyring-daemon on a bus of the test's own,
// reached by the program itself in two runs, so a key saved in one run is there in the next and
// never lands in the program's files.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/credentials.h"
#include "platform/folders.h"
#include "support/private_keyring.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Everything a command prints, and its exit status.
std::pair<int, std::string> run(const std::string& command) {
  auto r = mk::test::run_shell(command);
  return {r.status, r.out};
}

std::string quoted(const std::string& s) { return mk::test::shell_quoted(s); }

TEST(PackKeysInTheKeyring, AKeySurvivesARestartAndNeverReachesTheProgramsFiles) {
  mk::test::TempHome home;
  mk::test::TempDir bus_dir;
  mk::test::PrivateKeyring keyring(bus_dir.path());
  if (!keyring.ready()) GTEST_SKIP() << "No real keyring for this test: " << keyring.why_not();

  const std::string program = MAVIKORD_PROGRAM;
  const std::string secret = "d2c1-private-part-7f3e9a";
  const std::string key = R"({"kid":"k-1","publicKey":"pub-0","privateKey":")" + secret + R"("})";
  auto call = [&](const std::string& command, const nlohmann::json& args) {
    return run(quoted(program) + " --call " + command + " " + quoted(args.dump()));
  };

  auto saved = call("pack_key_save", {{"production", "prod-restart"}, {"key", key}});
  ASSERT_EQ(saved.first, 0) << saved.second;
  auto loaded = call("pack_key_load", {{"production", "prod-restart"}});
  ASSERT_EQ(loaded.first, 0) << loaded.second;
  EXPECT_EQ(nlohmann::json::parse(loaded.second), nlohmann::json(key));
  auto other = call("pack_key_load", {{"production", "never-saved"}});
  EXPECT_EQ(nlohmann::json::parse(other.second), nlohmann::json(nullptr)) << other.second;

  // The same entry as any other Secret Service client sees it.
  auto direct = mk::secret_service_store()->read("Mavikord shoot packs", "prod-restart");
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(*direct, key);

  for (const fs::path& folder : {home.app_data(), home.support(), *mk::local_data_dir()}) {
    EXPECT_EQ(mk::test::files_holding(folder, secret), std::vector<fs::path>{}) << folder;
  }
  ASSERT_TRUE(mk::secret_service_store()->remove("Mavikord shoot packs", "prod-restart"));
  EXPECT_EQ(*mk::secret_service_store()->read("Mavikord shoot packs", "prod-restart"), std::nullopt);
}

}  // namespace
