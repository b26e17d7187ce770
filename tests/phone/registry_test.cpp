// The paired phones: phones.json byte for byte, tokens only in the store, folders, and the
// promises a user relies on: no phone or token lost to a damaged file, a locked keyring or two
// commands at once.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "phone/phone_registry.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps newlines untranslated, which the byte-for-byte comparisons need. A file that
// can't be opened gives an empty string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// Parent folders come first, because an ofstream creates none. The temporary stream is flushed and
// closed at the end of its statement, so the text is on disk before the caller's next line reads
// it.
void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Only the identifier, token and host vary. synced starts empty, so a test that wants it in the
// file has to set it.
Stored phone(std::string id, std::string token, std::string host = "192.168.1.5") {
  Stored s;
  s.phone = Phone{id, "Anna", "Anna's Pixel", "android", std::move(host), 8777, 1700000000, std::nullopt};
  s.token = std::move(token);
  return s;
}

// Two valid identifiers of 16 hex digits, one in lower case and one in upper case, so both
// spellings go through the file and the token names.
const char* kA = "0123456789abcdef";
const char* kB = "FEDCBA9876543210";

struct Registry : ::testing::Test {
  test::TempHome home;
  MemoryCredentialStore store;
  // The functions under test are given the store but no path, so they have to find this file
  // through the temporary home, which the fixture keeps for the length of a test.
  fs::path file() const { return home.app_data() / "phones.json"; }
  // read returns a result around an optional. The star opens the result, so a test that makes
  // reads fail must lift that before calling this; nullopt then means the store has no such entry.
  std::optional<std::string> token(std::string_view id) {
    return *store.read("Mavikord", "phone-token-" + std::string(id));
  }
  // Goes through update_phones, the load-change-save path, and not straight to save_phones. The
  // callback appends without looking for an equal identifier, so tests pass a new one each time.
  Status add(Stored s) {
    return update_phones(store, [&](std::vector<Stored>& list) -> Result<bool> {
      list.push_back(s);
      return true;
    });
  }
};

TEST_F(Registry, FileIsPrettyInKeyOrderWithoutTokens) {
  ASSERT_TRUE(add(phone(kA, "token-aaaaaaaaaaaaaaaa")));
  Stored b = phone(kB, "token-bbbbbbbbbbbbbbbb");
  // Set on the second phone only, so the expected text shows both forms: the key is left out when
  // there is no value and comes last when there is one.
  b.phone.synced = 1700000100;
  ASSERT_TRUE(add(b));
  // The whole text is compared, so key order, the two-space indent and the missing final newline
  // are all part of the format. A token in the file would also fail here.
  EXPECT_EQ(slurp(file()),
            "[\n  {\n    \"id\": \"0123456789abcdef\",\n    \"name\": \"Anna\",\n    \"device\": \"Anna's Pixel\",\n"
            "    \"platform\": \"android\",\n    \"host\": \"192.168.1.5\",\n    \"port\": 8777,\n"
            "    \"pairedAt\": 1700000000\n  },\n  {\n    \"id\": \"FEDCBA9876543210\",\n    \"name\": \"Anna\",\n"
            "    \"device\": \"Anna's Pixel\",\n    \"platform\": \"android\",\n    \"host\": \"192.168.1.5\",\n"
            "    \"port\": 8777,\n    \"pairedAt\": 1700000000,\n    \"synced\": 1700000100\n  }\n]");
  EXPECT_EQ(token(kA), "token-aaaaaaaaaaaaaaaa");
  auto back = load_phones(store);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].token, "token-bbbbbbbbbbbbbbbb");
  EXPECT_EQ(back[1].phone.synced, 1700000100u);
}

TEST_F(Registry, ReadingRules) {
  // Holds six members but no pairedAt and no braces, so that each case can close the object itself
  // after adding, repeating or spoiling a member.
  const std::string rec = R"("id":"0123456789abcdef","name":"","device":"D","platform":"ios","host":"h","port":1)";
  struct Case { std::string text; size_t phones; };
  // Unknown keys, a null synced, an empty name and outer blanks are accepted. A repeated key is
  // refused even when it is unknown, as with "extra" twice, and so are a fraction in synced, a
  // port above 65535, a key in the wrong case and a record written as an array.
  for (const Case& c : std::vector<Case>{
           {"[{" + rec + R"(,"pairedAt":5}])", 1},
           {" [{" + rec + R"(,"pairedAt":5,"synced":null,"extra":[1,{}]}] )", 1},
           {"[]", 0},
           {"[{" + rec + R"(,"pairedAt":-1}])", 0},
           {"[{" + rec + R"(,"pairedAt":5,"port":2}])", 0},
           {"[{" + rec + R"(,"pairedAt":5}] x)", 0},
           {"[{" + rec + R"(,"pairedAt":5,"extra":1,"extra":2}])", 0},
           {"[{" + rec + R"(,"pairedAt":5,"name":"again"}])", 0},
           {"[{" + rec + R"(,"pairedAt":5,"synced":1.5}])", 0},
           {R"([{"id":"0123456789abcdef","name":"","device":"D","platform":"ios","host":"h","port":70000,"pairedAt":5}])", 0},
           {R"([{"ID":"0123456789abcdef","name":"","device":"D","platform":"ios","host":"h","port":1,"pairedAt":5}])", 0},
           {"[[\"0123456789abcdef\",\"\",\"D\",\"ios\",\"h\",1,5]]", 0},
           {"{}", 0}}) {
    put(file(), c.text);
    // load_phones reports no error to its caller: a refused file looks the same as an empty list,
    // so the count is all there is to check.
    EXPECT_EQ(load_phones(store).size(), c.phones) << c.text;
  }
}

TEST_F(Registry, LegacyTokensMoveToTheStoreAndNullSyncedIsDropped) {
  put(file(), R"([{"id":"0123456789abcdef","name":"n","device":"D","platform":"ios","host":"h","port":1,)"
              R"("pairedAt":5,"synced":null,"token":"legacy-token-0123456","color":"red"}])");
  // Nothing was written to the store first, so this token can only have come from the file.
  auto list = load_phones(store);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].token, "legacy-token-0123456");
  ASSERT_TRUE(save_phones(store, list));
  std::string text = slurp(file());
  // The old token's value contains the word "token" as well, so this search would catch either the
  // key or the value left behind.
  EXPECT_EQ(text.find("token"), std::string::npos) << text;
  EXPECT_EQ(text.find("synced"), std::string::npos);
  EXPECT_EQ(text.find("color"), std::string::npos);
  EXPECT_EQ(token(kA), "legacy-token-0123456");
}

TEST_F(Registry, SaveSweepsTokensOfPhonesNoLongerListed) {
  ASSERT_TRUE(add(phone(kA, "token-aaaaaaaaaaaaaaaa")));
  // Written straight to the store with no matching record, which makes it an orphan for the sweep
  // to find.
  ASSERT_TRUE(store.write("Mavikord", "phone-token-" + std::string(kB), "stale-token-bbbbbbbb"));
  // Shares the service name but not the "phone-token-" prefix, so a sweep that went by service
  // alone would destroy it.
  ASSERT_TRUE(store.write("Mavikord", "crew-key-x", "other secret"));
  // Saving an unchanged list is enough to set off the sweep.
  ASSERT_TRUE(save_phones(store, load_phones(store)));
  EXPECT_FALSE(token(kB));
  EXPECT_EQ(token(kA), "token-aaaaaaaaaaaaaaaa");
  EXPECT_TRUE(*store.read("Mavikord", "crew-key-x"));
  // An empty token is a dropped pairing: its entry goes.
  auto list = load_phones(store);
  list[0].token.clear();
  ASSERT_TRUE(save_phones(store, list));
  EXPECT_FALSE(token(kA));
}

TEST_F(Registry, ADamagedFileIsSetAsideAndOtherPhonesKeepTheirTokens) {
  ASSERT_TRUE(add(phone(kA, "token-aaaaaaaaaaaaaaaa")));
  std::string before = slurp(file());
  // The last three characters are the closing brace, a newline and the closing bracket, so both
  // the record and the array are left open and the text no longer parses.
  put(file(), before.substr(0, before.size() - 3));  // cut short
  // The first phone can't be read from the damaged file and so is missing from the new list. The
  // usual sweep would take its token for an orphan, so it must not run on that basis here.
  ASSERT_TRUE(add(phone(kB, "token-bbbbbbbbbbbbbbbb")));
  EXPECT_EQ(token(kA), "token-aaaaaaaaaaaaaaaa") << "the damaged file's phone lost its token";
  int aside = 0;
  for (const auto& e : fs::directory_iterator(home.app_data())) {
    std::string name = e.path().filename().string();
    if (name.starts_with("phones.json.damaged-")) {
      ++aside;
      // The copy set aside has to hold the damaged text unchanged, so that the lost record can
      // still be recovered from it.
      EXPECT_EQ(slurp(e.path()), before.substr(0, before.size() - 3));
    }
  }
  EXPECT_EQ(aside, 1);
  ASSERT_EQ(load_phones(store).size(), 1u);
}

TEST_F(Registry, ALockedKeyringNeverCostsAPairing) {
  ASSERT_TRUE(add(phone(kA, "token-aaaaaaaaaaaaaaaa")));
  store.fail_on(MemoryCredentialStore::Op::read, "Couldn't access platform secure storage: locked");
  // The change has to fail as a whole. Saving an unreadable token as an empty one would delete its
  // entry, just as a dropped pairing does.
  EXPECT_FALSE(add(phone(kB, "token-bbbbbbbbbbbbbbbb")));
  store.fail_on(MemoryCredentialStore::Op::read, std::nullopt);
  EXPECT_EQ(token(kA), "token-aaaaaaaaaaaaaaaa");
  // A store that refuses the write fails the save before the file changes.
  std::string before = slurp(file());
  store.fail_on(MemoryCredentialStore::Op::write, "Platform secure storage failure: full");
  auto st = add(phone(kB, "token-bbbbbbbbbbbbbbbb"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Platform secure storage failure: full");
  // Tokens go to the store before the file is replaced; the other order could leave a phone listed
  // with no token behind it.
  EXPECT_EQ(slurp(file()), before);
}

// A token the keyring won't give is not one the phone took back: the row stays paired (Sync
// stays) and says why its token couldn't be read; a phone with no token at all is unpaired.
TEST_F(Registry, ARowBehindALockedKeyringStaysPairedAndSaysSo) {
  ASSERT_TRUE(save_phones(store, {phone(kA, "token-aaaaaaaaaaaaaaaa"), phone(kB, "")}));
  const std::string locked = "Couldn't access platform secure storage: the keyring is locked and wasn't unlocked";
  // The third argument limits the failure to one entry, so the second phone's read still answers
  // that there is no token.
  store.fail_on(MemoryCredentialStore::Op::read, locked, std::string("phone-token-") + kA);
  auto rows = phone_rows(store, home.support());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].paired);
  EXPECT_EQ(rows[0].keyring, locked);
  const auto j = phone_row_json(rows[0]);
  // Cutting the text at "paired" checks the order of the last keys without repeating the record
  // before them.
  EXPECT_EQ(j.dump().substr(j.dump().find("\"paired\"")), R"("paired":true,"days":0,"keyring":")" + locked + R"("})");
  EXPECT_FALSE(rows[1].paired);
  EXPECT_FALSE(rows[1].keyring);
  EXPECT_FALSE(phone_row_json(rows[1]).contains("keyring"));
  store.fail_on(MemoryCredentialStore::Op::read, std::nullopt, std::string("phone-token-") + kA);
  // Nothing was saved in between, so the row's state comes from a fresh read of the store.
  rows = phone_rows(store, home.support());
  EXPECT_TRUE(rows[0].paired);
  EXPECT_FALSE(rows[0].keyring);
}

TEST_F(Registry, ConcurrentChangesLoseNothing) {
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Each thread adds its own identifier, from 0000000000000001 for i = 0 to 0000000000000008
      // for i = 7.
      std::string id = fmt::format("{:016x}", i + 1);
      EXPECT_TRUE(add(phone(id, "token-" + id)));
      // Odd threads also forget a phone that was never added: i = 1 asks for 101, written
      // 0000000000000065. This mixes a second kind of change into the race while the expected
      // count stays at 8.
      if (i % 2) {
        EXPECT_TRUE(phone_forget(store, home.support(), fmt::format("{:016x}", 100 + i)));
      }
    });
  // Destroying a jthread joins it, so every change has finished before the list is loaded.
  threads.clear();
  auto list = load_phones(store);
  EXPECT_EQ(list.size(), 8u);
  // Tokens are checked too, since a sweep working from an outdated list could delete one that
  // another thread had just stored.
  for (const Stored& s : list) EXPECT_EQ(s.token, "token-" + s.phone.id);
}

TEST_F(Registry, ForgetRemovesRecordTokenAndFolderButNothingOutside) {
  ASSERT_TRUE(add(phone(kA, "token-aaaaaaaaaaaaaaaa")));
  ASSERT_TRUE(add(phone("phone-1", "token-pppppppppppppppp")));
  fs::path dir = home.support() / "field-phones" / kA;
  put(dir / "Days" / "2024-05-01.gpx", "gpx");
  test::TempDir outside;
  put(outside / "keep.jpg", "mine");
  // The link stands inside the folder to be deleted. Removal must take the link itself and not
  // follow it, or keep.jpg would go too.
  fs::create_directory_symlink(outside.path(), dir / "Photos");
  ASSERT_TRUE(phone_forget(store, home.support(), kA));
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::exists(outside / "keep.jpg"));
  EXPECT_FALSE(token(kA));
  // An identifier that isn't one names no folder, but leaves the list all the same.
  put(home.support() / "field-phones" / "phone-1" / "x", "x");
  ASSERT_TRUE(phone_forget(store, home.support(), "phone-1"));
  EXPECT_TRUE(load_phones(store).empty());
  EXPECT_TRUE(fs::exists(home.support() / "field-phones" / "phone-1" / "x"));
}

TEST_F(Registry, PhoneFolders) {
  EXPECT_EQ(phone_phones_dir(fs::path("/s"), "0123456789ABCDEF"), fs::path("/s/field-phones/0123456789ABCDEF"));
  // This text is also 16 characters long, so the length check alone would let it through; the dots
  // and the slash have to rule it out.
  EXPECT_FALSE(phone_phones_dir(fs::path("/s"), "../0123456789abc"));
  EXPECT_FALSE(phone_phones_dir(std::nullopt, kA));
}

TEST_F(Registry, SyncedStateAndRemovedPaths) {
  test::TempDir dir;
  SyncedState s{{"Days/1.gpx", {10, 20}}, {"Places/c.geojson", {1, 2}}, {"Photos/p.jpg", {3, 4}}};
  ASSERT_TRUE(save_synced_state(dir.path(), s));
  EXPECT_EQ(load_synced_state(dir.path()), s);
  // Three numbers, a negative, a fraction, text after the object and a non-object: each gives an
  // empty state, not a partly read one.
  for (const char* bad : {R"({"a":[1,2,3]})", R"({"a":[1,-2]})", R"({"a":[1,2.5]})", R"({"a":[1,2]} [])", "[]"}) {
    put(dir / ".synced.json", bad);
    EXPECT_TRUE(load_synced_state(dir.path()).empty()) << bad;
  }
  // Places/c.geojson is missing from both listings and is reported in neither, while Days and
  // Photos paths are.
  EXPECT_EQ(removed_phone_paths(s, {ListingEntry{"Photos/p.jpg", 3, 4}}), (std::vector<std::string>{"Days/1.gpx"}));
  EXPECT_EQ(removed_phone_paths(s, {}), (std::vector<std::string>{"Days/1.gpx", "Photos/p.jpg"}));
}

TEST(PhoneCommands, ListAndForget) {
  // Declared before the host, so the temporary home is in place when the host starts and outlasts
  // it.
  test::TempHome home;
  test::TestHost host;
  EXPECT_EQ(host.call_text("phone_list"), R"({"ok":[]})");
  // Forgetting an unknown phone succeeds, and it still writes the file, which the next check finds
  // as an empty array.
  EXPECT_EQ(host.call_text("phone_forget", {{"id", kA}}), R"({"ok":null})");
  EXPECT_EQ(slurp(home.app_data() / "phones.json"), "[]");
  // The host's own store, so what is saved here is what the commands read.
  auto& store = *host.services().credentials;
  std::vector<Stored> list{phone(kA, "token-aaaaaaaaaaaaaaaa"), phone(kB, "")};
  list[0].phone.synced = 9;
  ASSERT_TRUE(save_phones(store, list));
  put(home.support() / "field-phones" / kA / "Days" / "2024-05-01.gpx", "x");
  EXPECT_EQ(host.call_text("phone_list"),
            R"({"ok":[{"id":"0123456789abcdef","name":"Anna","device":"Anna's Pixel","platform":"android",)"
            R"("host":"192.168.1.5","port":8777,"pairedAt":1700000000,"synced":9,"paired":true,"days":1},)"
            R"({"id":"FEDCBA9876543210","name":"Anna","device":"Anna's Pixel","platform":"android",)"
            R"("host":"192.168.1.5","port":8777,"pairedAt":1700000000,"paired":false,"days":0}]})");
}

}  // namespace
}  // namespace mk
