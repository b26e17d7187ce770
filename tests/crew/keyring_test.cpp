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

// Shoot keys and crew relay secrets the same way: kept across a restart, and no key, recovery
// code or relay K in the program's folders or in what it prints.
TEST(CrewSecretsInTheKeyring, KeysAndRelaySecretsSurviveARestartAndStayOutOfFilesAndLogs) {
  mk::test::TempHome home;
  mk::test::TempDir bus_dir;
  mk::test::PrivateKeyring keyring(bus_dir.path());
  if (!keyring.ready()) GTEST_SKIP() << "No real keyring for this test: " << keyring.why_not();

  const std::string program = MAVIKORD_PROGRAM;
  const fs::path log = bus_dir.path() / "stderr.txt";
  mk::test::write_file(log, "");
  auto call = [&](const std::string& command, const nlohmann::json& args) {
    auto [status, out] = run(quoted(program) + " --call " + command + " " + quoted(args.dump()) + " 2>>" + quoted(log.string()));
    EXPECT_EQ(status, 0) << command << ": " << out;
    return nlohmann::json::parse(out);
  };
  const std::string k = "Kk3vQ9pX2mZr7TnB4wYh6LcE1sDfGuJoAiPqRtVbN0e";
  ASSERT_EQ(k.size(), 43u);
  const std::string secret = R"({"v":1,"url":"https://relay.crew.test","relayId":"r7TnB4wYh6LcE1sDfGuJoA","K":")" + k +
                             R"(","owner":"o"} )";
  const auto made = call("shoot_key_new", {{"shootId", "s-restart"}});
  ASSERT_EQ(made["keyVersion"], 1);
  const std::string code = made["recoveryCode"];
  EXPECT_EQ(call("crew_relay_save", {{"shootId", "s-restart"}, {"secret", secret}}), nlohmann::json(nullptr));

  // A second run of the program finds both.
  EXPECT_EQ(call("shoot_key_status", {{"shootId", "s-restart"}}), (nlohmann::json{{"shootId", "s-restart"}, {"keyVersion", 1}}));
  EXPECT_EQ(call("crew_relay_load", {{"shootId", "s-restart"}}), nlohmann::json(secret));
  EXPECT_EQ(call("shoot_key_new", {{"shootId", "s-restart"}})["keyVersion"], 2);

  auto stored = mk::secret_service_store()->read("Mavikord", "shoot-key-s-restart");
  ASSERT_TRUE(stored && *stored) << (stored ? "none" : stored.error());
  const std::string key_b64 = (*stored)->substr((*stored)->find(':') + 1);
  std::string code_plain = code;
  std::erase(code_plain, ' ');
  for (const std::string& needle : {key_b64, code, code_plain.substr(0, 24), k}) {
    for (const fs::path& folder : {home.app_data(), home.support(), *mk::local_data_dir()})
      EXPECT_EQ(mk::test::files_holding(folder, needle), std::vector<fs::path>{}) << folder;
    EXPECT_EQ(mk::test::read_file(log).find(needle), std::string::npos) << "printed";
  }
  for (const char* account : {"shoot-key-s-restart", "crew-relay-s-restart"})
    ASSERT_TRUE(mk::secret_service_store()->remove("Mavikord", account));
}

// An entry another tool left for the shoot's key: the new key replaces it, so the recovery code
// shown belongs to the key the computer holds, and the next key follows on.
TEST(CrewSecretsInTheKeyring, ANewKeyReplacesAnEntryAnotherToolMade) {
  mk::test::TempHome home;
  mk::test::TempDir bus_dir;
  mk::test::PrivateKeyring keyring(bus_dir.path());
  if (!keyring.ready()) GTEST_SKIP() << "No real keyring for this test: " << keyring.why_not();
  if (std::system("command -v secret-tool >/dev/null") != 0) GTEST_SKIP() << "secret-tool is not installed";
  auto call = [&](const std::string& command, const nlohmann::json& args) {
    auto [status, out] = run(quoted(MAVIKORD_PROGRAM) + " --call " + command + " " + quoted(args.dump()));
    EXPECT_EQ(status, 0) << command << ": " << out;
    return nlohmann::json::parse(out, nullptr, false);
  };
  ASSERT_EQ(std::system("printf '7:\\342\\200\\246\\n' | secret-tool store --label=x service Mavikord account shoot-key-S1"), 0);
  const auto made = call("shoot_key_new", {{"shootId", "S1"}});
  ASSERT_EQ(made["keyVersion"], 1) << made;
  EXPECT_EQ(call("shoot_key_status", {{"shootId", "S1"}}), (nlohmann::json{{"shootId", "S1"}, {"keyVersion", 1}}));
  auto held = mk::secret_service_store()->read("Mavikord", "shoot-key-S1");
  ASSERT_TRUE(held && *held) << (held ? "none" : held.error());
  EXPECT_EQ(call("shoot_key_new", {{"shootId", "S1"}})["keyVersion"], 2);
  ASSERT_TRUE(mk::secret_service_store()->remove("Mavikord", "shoot-key-S1"));
}

}  // namespace
