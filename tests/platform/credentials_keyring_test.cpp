// The Secret Service store against a real gnome-keyring on a bus of the test's own: entries
// that other tools made (two for one pair, a secret that isn't text, an empty one), each way
// the service can be out of reach (locked, not on the bus, no bus) with the store's own
// sentence, saves that can't finish, and a daemon restarted or killed under a running store.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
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

// The object paths of every item the Secret Service finds for the pair ("Mavikord", account),
// unlocked and locked; gdbus prints them as "objectpath '/org/freedesktop/secrets/…'".
std::vector<std::string> item_paths(const std::string& account) {
  auto found = mk::test::run_shell(
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service.SearchItems " +
      shell_quoted("{'service': 'Mavikord', 'account': '" + account + "'}"));
  std::vector<std::string> paths;
  const std::string mark = "objectpath '";
  for (auto at = found.out.find(mark); at != std::string::npos; at = found.out.find(mark, at)) {
    at += mark.size();
    paths.push_back(found.out.substr(at, found.out.find('\'', at) - at));
  }
  return paths;
}

// Runs `act` once, on GDBus's worker thread, when the Secret Service answers a call whose
// answer has `signature`, and before libsecret sees that answer: a CreateItem ("oo", the one
// call answered with two object paths), the moment a save has been kept and nobody has been
// told; a SearchItems ("aoao"), the moment a read knows its matches. The hook sits on the
// session bus connection libsecret shares, so it must not itself call anything over D-Bus in
// this process.
class AfterAnswer {
 public:
  AfterAnswer(std::string signature, std::function<void()> act) : signature_(std::move(signature)), act_(std::move(act)) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_) id_ = g_dbus_connection_add_filter(bus_, &filter, this, nullptr);
  }
  ~AfterAnswer() {
    if (bus_) {
      g_dbus_connection_remove_filter(bus_, id_);
      g_object_unref(bus_);
    }
  }
  bool ready() const { return bus_ != nullptr; }
  bool happened() const { return done_; }

 private:
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    auto* self = static_cast<AfterAnswer*>(data);
    if (incoming && !self->done_ && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
      const char* signature = g_dbus_message_get_signature(message);
      if (signature && std::string_view(signature) == self->signature_) {
        self->act_();
        self->done_ = true;
      }
    }
    return message;
  }
  std::string signature_;
  std::function<void()> act_;
  GDBusConnection* bus_ = nullptr;
  guint id_ = 0;
  std::atomic<bool> done_ = false;
};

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
      [](const std::string& account) { return static_cast<int>(item_paths(account).size()); });
}

// A save that can't finish (another tool's entry that won't go, the entry rewritten by another
// tool midway) fails with the store's sentence, and what could be read before still reads.
TEST_F(RealKeyring, ASaveThatCantFinishFailsAndTheEarlierTextStillReads) {
  ASSERT_TRUE(plant("earlier", "service Mavikord account undeletable", "another tool"));
  auto theirs = item_paths("undeletable");
  ASSERT_EQ(theirs.size(), 1u);
  ASSERT_TRUE(keyring.set_extra_policy(R"(<deny send_destination="org.freedesktop.secrets" )"
                                       R"(send_interface="org.freedesktop.Secret.Item" send_member="Delete" send_path=")" +
                                       theirs[0] + R"("/>)"));
  auto refused = store->write("Mavikord", "undeletable", "new");
  ASSERT_FALSE(refused) << "saved beside an entry that is still there";
  EXPECT_TRUE(refused.error().starts_with(kUnreachable)) << refused.error();
  EXPECT_NE(refused.error().find("member=\"Delete\""), std::string::npos) << refused.error();
  EXPECT_EQ(store->read("Mavikord", "undeletable").value(), "earlier");
  EXPECT_EQ(item_paths("undeletable"), theirs);
  ASSERT_TRUE(keyring.set_extra_policy(""));
  ASSERT_TRUE(store->write("Mavikord", "undeletable", "new"));
  EXPECT_EQ(store->read("Mavikord", "undeletable").value(), "new");

  // Another tool writes the pair, under our very attributes, just as our entry is made.
  ASSERT_TRUE(plant("earlier", "service Mavikord account rewritten", "another tool"));
  {
    AfterAnswer rewrite("oo", [] {
      (void)plant("other", "xdg:schema com.querbalt.mavikord.Credential service Mavikord account rewritten", "rewritten");
    });
    ASSERT_TRUE(rewrite.ready());
    auto mismatched = store->write("Mavikord", "rewritten", "new");
    ASSERT_TRUE(rewrite.happened());
    ASSERT_FALSE(mismatched) << "saved, though the entry reads otherwise";
    EXPECT_EQ(mismatched.error(), mk::credential_texts::store_failed("the saved entry didn't read back as saved"));
  }
  EXPECT_EQ(store->read("Mavikord", "rewritten").value(), "earlier");
  EXPECT_EQ(item_paths("rewritten").size(), 1u);
}

// The keyring daemon restarted under a running program (a session restart, a crash): the next
// call of each kind reaches the new daemon instead of failing until the program restarts.
TEST_F(RealKeyring, AKeyringRestartedUnderTheProgramIsReachedAgain) {
  ASSERT_TRUE(store->write("Mavikord", "restarted", "before"));
  auto restart = [&] {
    keyring.kill_daemon();
    return keyring.start_daemon();
  };
  ASSERT_TRUE(restart());
  auto read = store->read("Mavikord", "restarted");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "before");
  ASSERT_TRUE(restart());
  auto written = store->write("Mavikord", "restarted", "after");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(store->read("Mavikord", "restarted").value(), "after");
  ASSERT_TRUE(restart());
  auto listed = store->accounts("Mavikord", "restart");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, std::vector<std::string>{"restarted"});
  ASSERT_TRUE(restart());
  auto removed = store->remove("Mavikord", "restarted");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(store->read("Mavikord", "restarted").value(), std::nullopt);
}

// The daemon killed the moment it has kept a save, before it answers: once a daemon is back
// the save ends saved, and the entry holds the new text. Told "not saved" here, a user would
// hold a key with no code for it.
TEST_F(RealKeyring, AKeyringKilledDuringTheSaveEndsWithTheSaveAndTheEntryAgreeing) {
  ASSERT_TRUE(store->write("Mavikord", "killed", "earlier"));
  std::atomic<bool> killed = false;
  mk::Status saved;
  {
    AfterAnswer kill("oo", [&] {
      keyring.kill_daemon();
      killed = true;
    });
    ASSERT_TRUE(kill.ready());
    std::jthread saving([&] { saved = store->write("Mavikord", "killed", "new"); });
    for (int i = 0; i < 6000 && !killed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(killed) << "the save never reached the keyring";
    ASSERT_TRUE(keyring.start_daemon());
  }
  // As another program sees it.
  auto held = mk::test::run_shell("secret-tool lookup service Mavikord account killed");
  ASSERT_TRUE(saved) << saved.error() << "; the keyring holds \"" << held.out << "\"";
  EXPECT_EQ(held.out, "new");
  EXPECT_EQ(store->read("Mavikord", "killed").value_or(std::nullopt), "new");
  EXPECT_EQ(item_paths("killed").size(), 1u);
}

// A save the keyring answers only after the store's limit (a keyring waiting for its
// password): the keyring kept it, and the save, reading the entry once more, says so itself
// rather than "didn't answer" about a key that is there.
TEST_F(RealKeyring, ASaveAnsweredAfterItsLimitIsFoundKeptByTheSave) {
  ASSERT_TRUE(store->write("Mavikord", "late", "earlier"));
  auto hasty = mk::secret_service_store(std::chrono::milliseconds(1000));
  mk::Status saved;
  {
    AfterAnswer late("oo", [] { std::this_thread::sleep_for(std::chrono::milliseconds(1600)); });
    ASSERT_TRUE(late.ready());
    saved = hasty->write("Mavikord", "late", "new");
    ASSERT_TRUE(late.happened());
  }
  EXPECT_TRUE(saved) << saved.error();
  EXPECT_EQ(store->read("Mavikord", "late").value_or(std::nullopt), "new");
  EXPECT_EQ(item_paths("late").size(), 1u);
}

// The same late answer, where the entry reads the earlier text by the time the save reads it
// (another tool put it back just as ours was made): a save is confirmed only by the text it
// wrote, so it fails and the earlier text still reads.
TEST_F(RealKeyring, ASaveAnsweredAfterItsLimitThatReadsTheEarlierTextFails) {
  ASSERT_TRUE(store->write("Mavikord", "late-undone", "earlier"));
  auto hasty = mk::secret_service_store(std::chrono::milliseconds(1000));
  mk::Status saved;
  {
    // Answered a moment past the save's limit, and no later: the read after it has its own
    // limit, which this hook holds up too.
    const auto started = std::chrono::steady_clock::now();
    AfterAnswer late("oo", [started] {
      (void)plant("earlier", "xdg:schema com.querbalt.mavikord.Credential service Mavikord account late-undone", "put back");
      std::this_thread::sleep_until(started + std::chrono::milliseconds(1200));
    });
    ASSERT_TRUE(late.ready());
    saved = hasty->write("Mavikord", "late-undone", "new");
    ASSERT_TRUE(late.happened());
  }
  ASSERT_FALSE(saved) << "taken as saved, though the entry reads the earlier text";
  EXPECT_TRUE(saved.error().starts_with(kUnreachable)) << saved.error();
  EXPECT_EQ(store->read("Mavikord", "late-undone").value_or(std::nullopt), "earlier");
  EXPECT_EQ(item_paths("late-undone").size(), 1u);
}

// The daemon killed once a read knows its two matches, before it asks for their labels: the
// read says the keyring went away, not that the pair has two entries without labels, and
// once a daemon is back the same read names both entries.
TEST_F(RealKeyring, AKeyringKilledDuringAReadIsNoAnswerAboutTheEntries) {
  ASSERT_TRUE(plant("one", "service Mavikord account twice extra 1", "first copy"));
  ASSERT_TRUE(plant("two", "service Mavikord account twice extra 2", "second copy"));
  mk::Result<std::optional<std::string>> read;
  {
    AfterAnswer kill("aoao", [&] { keyring.kill_daemon(); });
    ASSERT_TRUE(kill.ready());
    read = store->read("Mavikord", "twice");
    ASSERT_TRUE(kill.happened()) << "the read never searched the keyring";
  }
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with(kUnreachable)) << read.error();
  ASSERT_TRUE(keyring.start_daemon());
  auto again = store->read("Mavikord", "twice");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("Entry is matched by 2 credentials: ")) << again.error();
  EXPECT_NE(again.error().find("first copy"), std::string::npos) << again.error();
  EXPECT_NE(again.error().find("second copy"), std::string::npos) << again.error();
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
