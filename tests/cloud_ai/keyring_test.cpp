// The Gemini key settings as the program itself keeps them in a real gnome-keyring on a bus
// of the test's own, one run of the program per command, with the entries read back by
// secret-tool as any other client sees them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/folders.h"
#include "support/private_keyring.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using mk::test::shell_quoted;
using nlohmann::json;

// What a command prints (both streams) and whether it succeeded.
struct Ran {
  bool ok;
  std::string out;
};
Ran run(const std::string& command) {
  auto r = mk::test::run_shell(command);
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return {r.status == 0, r.out};
}

Ran call(const std::string& command, const json& args = json::object(), const std::string& env = "") {
  return run(env + shell_quoted(MAVIKORD_PROGRAM) + " --call " + command + " " + shell_quoted(args.dump()));
}
Ran save(const std::string& key, const std::string& label) { return call("save_api_key", {{"key", key}, {"label", label}}); }
json status() {
  auto r = call("api_key_status");
  EXPECT_TRUE(r.ok) << r.out;
  return json::parse(r.out, nullptr, false);
}
// The entry as secret-tool reads it; none when it finds none.
std::optional<std::string> lookup(const std::string& account) {
  auto r = run("secret-tool lookup service Mavikord account " + account);
  if (!r.ok) return std::nullopt;
  return r.out;
}

TEST(GeminiKeyInTheKeyring, SavedShownAndRemovedAndNeverInAFile) {
  mk::test::TempHome home;
  mk::test::TempDir bus_dir;
  mk::test::PrivateKeyring keyring(bus_dir.path());
  if (!keyring.ready()) GTEST_SKIP() << "No real keyring for this test: " << keyring.why_not();
  if (std::system("command -v secret-tool >/dev/null") != 0) GTEST_SKIP() << "secret-tool is not installed";

  EXPECT_EQ(status(), (json{{"saved", false}, {"ending", nullptr}, {"label", nullptr}}));
  EXPECT_TRUE(call("delete_api_key").ok);  // nothing saved

  const std::string first = "AIzaSyFirst-key-0001";
  ASSERT_TRUE(save("  " + first + "\n", " Studio\u00a0").ok);
  EXPECT_EQ(lookup("gemini-api-key"), first);
  EXPECT_EQ(lookup("gemini-api-key-label"), "Studio");
  EXPECT_EQ(call("api_key_status").out, "{\n  \"saved\": true,\n  \"ending\": \"0001\",\n  \"label\": \"Studio\"\n}");

  auto blank = save(" \t ", "Other");
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.out, "Paste a key first.");
  EXPECT_EQ(lookup("gemini-api-key"), first);
  EXPECT_EQ(lookup("gemini-api-key-label"), "Studio");

  struct Case {
    std::string key, ending;
  };
  for (const Case& c : {Case{"0123456789", "6789"}, Case{"abc", "abc"}, Case{"key-\u00f1and\u00fa", "and\u00fa"}}) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(save(c.key, "   ").ok);
    EXPECT_EQ(lookup("gemini-api-key-label"), std::nullopt);
    EXPECT_EQ(status(), (json{{"saved", true}, {"ending", c.ending}, {"label", nullptr}}));
  }

  // An empty text put there by another tool is no key.
  ASSERT_EQ(std::system("printf '' | secret-tool store --label=planted service Mavikord account gemini-api-key"), 0);
  EXPECT_EQ(status(), (json{{"saved", false}, {"ending", nullptr}, {"label", nullptr}}));
  auto tested = call("test_api_key", {{"model", "gemini-2.5-flash"}});
  EXPECT_FALSE(tested.ok);
  EXPECT_EQ(tested.out, "No key is saved.");

  // A save over entries other tools made (that empty one, a key and a label of their own)
  // leaves the one saved, read back as it was saved.
  ASSERT_TRUE(save(first, "Studio").ok);
  EXPECT_EQ(status(), (json{{"saved", true}, {"ending", "0001"}, {"label", "Studio"}}));
  ASSERT_EQ(std::system("printf 'oldkey' | secret-tool store --label=k service Mavikord account gemini-api-key"), 0);
  ASSERT_EQ(std::system("printf 'old' | secret-tool store --label=l service Mavikord account gemini-api-key-label"), 0);
  auto again = save("AIzaNew", "mine");
  ASSERT_TRUE(again.ok) << again.out;
  EXPECT_EQ(again.out, "null");
  EXPECT_EQ(status(), (json{{"saved", true}, {"ending", "aNew"}, {"label", "mine"}}));
  EXPECT_EQ(lookup("gemini-api-key"), "AIzaNew");
  EXPECT_EQ(lookup("gemini-api-key-label"), "mine");
  EXPECT_TRUE(call("delete_api_key").ok);
  EXPECT_EQ(lookup("gemini-api-key"), std::nullopt);
  EXPECT_EQ(lookup("gemini-api-key-label"), std::nullopt);
  EXPECT_TRUE(call("delete_api_key").ok);

  for (const fs::path& folder : {home.path(), home.app_data(), home.support(), *mk::local_data_dir()})
    for (const std::string& secret : {first, std::string("0123456789")})
      EXPECT_EQ(mk::test::files_holding(folder, secret), std::vector<fs::path>{}) << folder;
}

TEST(GeminiKeyInTheKeyring, WithoutASessionBusNothingIsSavedAndTheSaveSaysWhy) {
  mk::test::TempHome home;
  const std::string no_bus = "DBUS_SESSION_BUS_ADDRESS=" + shell_quoted("unix:path=" + (home.path() / "no-bus").string()) + " ";
  auto shown = call("api_key_status", json::object(), no_bus);
  ASSERT_TRUE(shown.ok) << shown.out;
  EXPECT_EQ(json::parse(shown.out), (json{{"saved", false}, {"ending", nullptr}, {"label", nullptr}}));
  // And no address at all, where GLib would start a bus with dbus-launch but has no display.
  const fs::path runtime = home.path() / "runtime";
  fs::create_directories(runtime);
  const std::string no_address = "env -u DBUS_SESSION_BUS_ADDRESS DISPLAY= XDG_RUNTIME_DIR=" + shell_quoted(runtime.string()) + " ";
  for (const std::string& env : {no_bus, no_address}) {
    SCOPED_TRACE(env);
    auto saved = call("save_api_key", {{"key", "AIzaNoBus"}, {"label", ""}}, env);
    EXPECT_FALSE(saved.ok);
    EXPECT_TRUE(saved.out.starts_with("Couldn't access platform secure storage: ")) << saved.out;
    auto removed = call("delete_api_key", json::object(), env);
    EXPECT_FALSE(removed.ok);
    EXPECT_TRUE(removed.out.starts_with("Couldn't access platform secure storage: ")) << removed.out;
  }
}

}  // namespace
