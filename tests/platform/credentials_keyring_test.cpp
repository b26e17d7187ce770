// The Secret Service store against a real gnome-keyring on a bus of the test's own: entries
// that other tools made (two for one pair, a secret that isn't text, an empty one), and each
// way the service can be out of reach (locked, not on the bus, no bus), each with the store's
// own sentence.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/credentials.h"
#include "support/private_keyring.h"
#include "support/temp_dir.h"

namespace {

using mk::test::shell_quoted;

const std::string kUnreachable = "Couldn't access platform secure storage: ";

// Stores `secret` (bytes as they are) with secret-tool under service, account and more attributes.
bool plant(const std::string& secret, const std::string& attributes, const std::string& label = "planted") {
  std::string command = "printf '%s' " + shell_quoted(secret) + " | secret-tool store --label=" + shell_quoted(label) +
                        " " + attributes + " 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

class RealKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyring.ready()) GTEST_SKIP() << "No real keyring for this test: " << keyring.why_not();
    if (std::system("command -v secret-tool >/dev/null") != 0) GTEST_SKIP() << "secret-tool is not installed";
  }
  // The service connection libsecret keeps belongs to this test's bus.
  void TearDown() override { secret_service_disconnect(); }
  mk::test::TempHome home;
  mk::test::TempDir bus_dir;
  mk::test::PrivateKeyring keyring{bus_dir.path()};
  std::shared_ptr<mk::CredentialStore> store = mk::secret_service_store(std::chrono::seconds(20));
};

TEST_F(RealKeyring, EntriesOtherToolsMadeAndALockedKeyringReadAsWhatTheyAre) {
  ASSERT_TRUE(store->write("Mavikord", "round-trip", "s3cr\u00e9t"));
  EXPECT_EQ(store->read("Mavikord", "round-trip").value(), "s3cr\u00e9t");
  ASSERT_TRUE(store->write("Mavikord", "round-trip", "second"));
  EXPECT_EQ(store->read("Mavikord", "round-trip").value(), "second");
  ASSERT_TRUE(store->remove("Mavikord", "round-trip"));
  EXPECT_EQ(store->read("Mavikord", "round-trip").value(), std::nullopt);
  EXPECT_TRUE(store->remove("Mavikord", "round-trip"));  // nothing there is no failure

  ASSERT_TRUE(plant("\xff\xfe" "ab", "service Mavikord account not-text"));
  EXPECT_EQ(store->read("Mavikord", "not-text").error(), mk::credential_texts::kNotUtf8);

  ASSERT_TRUE(plant("", "service Mavikord account empty"));
  EXPECT_EQ(store->read("Mavikord", "empty").value(), std::string());

  ASSERT_TRUE(plant("one", "service Mavikord account twice extra 1", "first copy"));
  ASSERT_TRUE(plant("two", "service Mavikord account twice extra 2", "second copy"));
  auto two = store->read("Mavikord", "twice");
  ASSERT_FALSE(two);
  EXPECT_TRUE(two.error().starts_with("Entry is matched by 2 credentials: ")) << two.error();
  EXPECT_NE(two.error().find("first copy"), std::string::npos) << two.error();
  EXPECT_NE(two.error().find("second copy"), std::string::npos) << two.error();

  // Locked, with no prompt that could ask for the password (nothing on this bus shows one).
  // One keyring per process: libsecret keeps its first bus for good.
  ASSERT_TRUE(store->write("Mavikord", "locked-away", "value"));
  std::string lock =
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" >/dev/null";
  ASSERT_EQ(std::system(lock.c_str()), 0);
  auto read = store->read("Mavikord", "locked-away");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with(kUnreachable)) << read.error();
  auto write = store->write("Mavikord", "locked-away", "other");
  ASSERT_FALSE(write);
  EXPECT_TRUE(write.error().starts_with(kUnreachable)) << write.error();
}

// What any store promises for a pair other tools wrote to as well: a save leaves exactly one
// entry, holding the new text, whatever was there before; while several are there a read says
// so. `plant(account, label, value, attribute)` puts an entry there as another tool would, with
// one more attribute of its own when `attribute` isn't empty; `entries(account)` counts them.
using Plant = std::function<void(const std::string&, const std::string&, const std::string&, const std::string&)>;
void one_entry_per_pair(mk::CredentialStore& store, const Plant& plant, const std::function<int(const std::string&)>& entries) {
  struct Planted {
    std::string label, value, attribute;
  };
  struct Case {
    std::string account;
    std::vector<Planted> planted;
  };
  const std::vector<Case> cases = {
      {"gemini-api-key", {{"k", "oldkey", ""}}},
      {"gemini-api-key-label", {{"k", "", ""}}},
      {"shoot-key-S1", {{"x", "7:AAAA\n", "extra 1"}}},
      {"shoot-key-S2", {{"first copy", "1:AAAA", "extra 1"}, {"second copy", "2:BBBB", "extra 2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    for (const Planted& p : c.planted) plant(c.account, p.label, p.value, p.attribute);
    if (c.planted.size() > 1) {
      auto several = store.read("Mavikord", c.account);
      ASSERT_FALSE(several);
      EXPECT_TRUE(several.error().starts_with("Entry is matched by 2 credentials: ")) << several.error();
    }
    for (const std::string& value : {std::string("AIzaNew"), std::string("AIzaNewer")}) {
      auto written = store.write("Mavikord", c.account, value);
      ASSERT_TRUE(written) << written.error();
      auto read = store.read("Mavikord", c.account);
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, value);
      EXPECT_EQ(entries(c.account), 1);
    }
    EXPECT_EQ(store.accounts("Mavikord", c.account).value(), std::vector<std::string>{c.account});
    ASSERT_TRUE(store.remove("Mavikord", c.account));
    EXPECT_EQ(store.read("Mavikord", c.account).value(), std::nullopt);
  }
}

TEST_F(RealKeyring, ASaveReplacesEntriesOtherToolsMadeAndLeavesOne) {
  one_entry_per_pair(
      *store,
      [](const std::string& account, const std::string& label, const std::string& value, const std::string& attribute) {
        ASSERT_TRUE(plant(value, "service Mavikord account " + account + " " + attribute, label));
      },
      [](const std::string& account) {
        // secret-tool starts each item it finds with a line "[/org/freedesktop/secrets/…]".
        auto found = mk::test::run_shell("secret-tool search --all service Mavikord account " + account);
        int count = 0;
        for (std::size_t at = 0; at < found.out.size(); at = found.out.find('\n', at) + 1) {
          if (found.out.compare(at, 2, "[/") == 0) ++count;
          if (found.out.find('\n', at) == std::string::npos) break;
        }
        return count;
      });
}

TEST(MemoryCredentialStore, ASaveReplacesEntriesOtherToolsMadeAndLeavesOne) {
  mk::MemoryCredentialStore store;
  one_entry_per_pair(
      store,
      [&](const std::string& account, const std::string& label, const std::string& value, const std::string&) {
        store.add_foreign_entry("Mavikord", account, label, value);
      },
      [&](const std::string&) { return static_cast<int>(store.size()); });
}

// Nothing read is kept: what another tool puts in or takes out shows in the very next read.
// And a service that takes the call and then stops answering runs into the deadline rather
// than holding the command.
TEST_F(RealKeyring, ChangesMadeElsewhereShowAtOnceAndAStalledServiceRunsOutOfTime) {
  ASSERT_TRUE(plant("first", "service Mavikord account from-elsewhere"));
  EXPECT_EQ(store->read("Mavikord", "from-elsewhere").value(), "first");
  ASSERT_TRUE(plant("second", "service Mavikord account from-elsewhere"));  // replaces it
  EXPECT_EQ(store->read("Mavikord", "from-elsewhere").value(), "second");
  ASSERT_EQ(std::system("secret-tool clear service Mavikord account from-elsewhere"), 0);
  EXPECT_EQ(store->read("Mavikord", "from-elsewhere").value(), std::nullopt);

  auto owner = mk::test::run_shell(
      "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
      "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets");
  // The answer reads "(uint32 1234,)"; only this test's own keyring daemon is ever stopped.
  auto digits = owner.out.find("uint32 ");
  ASSERT_TRUE(owner.status == 0 && digits != std::string::npos) << owner.out;
  digits += 7;
  std::string pid = owner.out.substr(digits, owner.out.find_first_not_of("0123456789", digits) - digits);
  std::ifstream comm("/proc/" + pid + "/comm");
  std::string name;
  ASSERT_TRUE(std::getline(comm, name) && name.starts_with("gnome-keyring")) << pid << ": " << name;
  ASSERT_EQ(std::system(("kill -STOP " + pid).c_str()), 0);
  struct Resume {
    std::string pid;
    ~Resume() { (void)std::system(("kill -CONT " + pid).c_str()); }
  } resume{pid};
  auto hasty = mk::secret_service_store(std::chrono::milliseconds(400));
  auto started = std::chrono::steady_clock::now();
  auto read = hasty->read("Mavikord", "from-elsewhere");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), kUnreachable + "the Secret Service didn't answer within 1 second");
  EXPECT_LT(took, std::chrono::seconds(3));
}

// A bus with nobody on it that could be the Secret Service, and no bus at all.
TEST(SecretServiceStore, NoServiceOrNoBusIsOutOfReach) {
  mk::test::TempDir dir;
  std::ofstream(dir / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=)" << dir.str() << R"(</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>)";
  std::string start = "dbus-daemon --config-file=" + shell_quoted((dir / "bus.conf").string()) +
                      " --fork --print-address=1 --print-pid=1 2>/dev/null | tr '\\n' ' '";
  FILE* p = popen(start.c_str(), "r");
  char line[1024] = {};
  bool started = p && fgets(line, sizeof line, p);
  if (p) pclose(p);
  std::string address(line), pid;
  if (!started || address.find(' ') == std::string::npos) GTEST_SKIP() << "dbus-daemon didn't start";
  pid = address.substr(address.find(' ') + 1);
  address.resize(address.find(' '));

  // No address at all: GLib then looks in XDG_RUNTIME_DIR and asks dbus-launch, which finds
  // no display to start a bus for (or isn't installed).
  const std::string no_address;
  std::filesystem::create_directory(dir / "runtime");
  auto store = mk::secret_service_store(std::chrono::seconds(20));
  for (const std::string& bus : {address, "unix:path=" + (dir / "no-such-bus").string(), no_address}) {
    SCOPED_TRACE(bus);
    if (bus.empty()) {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
      setenv("DISPLAY", "", 1);
      setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    } else {
      setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    }
    auto read = store->read("Mavikord", "gemini-api-key");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with(kUnreachable)) << read.error();
    auto write = store->write("Mavikord", "gemini-api-key", "k");
    ASSERT_FALSE(write);
    EXPECT_TRUE(write.error().starts_with(kUnreachable)) << write.error();
    auto removed = store->remove("Mavikord", "gemini-api-key");
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().starts_with(kUnreachable)) << removed.error();
    auto listed = store->accounts("Mavikord", "shoot-key-");
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().starts_with(kUnreachable)) << listed.error();
    secret_service_disconnect();
  }
  if (std::system(("kill " + pid + " 2>/dev/null").c_str()) != 0) ADD_FAILURE() << "the test bus was gone";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
