// Pack keys through the credential store, the shoot's stored briefing pack and pack attachments,
// called as the page calls them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "common/base64.h"
#include "platform/credentials.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace fs = std::filesystem;
using mk::test::read_file;
using mk::test::TempDir;
using mk::test::write_file;
using nlohmann::json;

namespace {

// Fixture that drives page commands by name through a test host and then checks the answer against
// what really landed in the credential store or the support folder. Each test gets a fresh store,
// folder and host, so the ids reused across tests don't collide. Answers are dereferenced for the
// value or asked for error(), and a null JSON value means success with nothing to return or
// nothing found.
class PackCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture and the host share this one store, so a test can read entries behind the
    // commands' backs, plant odd ones or make the store fail.
    store = std::make_shared<mk::MemoryCredentialStore>();
    host.services().credentials = store;
    host.services().folders.support = support.path();
  }
  // Spells out the on-disk layout independently of the commands, so a change of folder or file
  // name shows up as a failing test. It only builds the path and creates nothing.
  fs::path pack_file(const std::string& shoot) { return support.path() / "field-shoots" / shoot / "pack.mkpack"; }

  // Declared before the host, so it is destroyed after it: the folder outlives the services that
  // point at it.
  TempDir support;
  std::shared_ptr<mk::MemoryCredentialStore> store;
  mk::test::TestHost host;
};

TEST_F(PackCommands, PackKeysAreKeptInTheStoreUnderTheProductionAndReplaced) {
  EXPECT_EQ(*host.call("pack_key_load", {{"production", "prod-1"}}), json(nullptr));
  const std::string key = R"({"kid":"k1","pub":"x","priv":"y"})";
  EXPECT_EQ(*host.call("pack_key_save", {{"production", "prod-1"}, {"key", "first"}}), json(nullptr));
  EXPECT_EQ(*host.call("pack_key_save", {{"production", "prod-1"}, {"key", key}}), json(nullptr));
  // The key comes back as one JSON string holding the saved text, not as a parsed object, though
  // the text is itself JSON.
  EXPECT_EQ(*host.call("pack_key_load", {{"production", "prod-1"}}), json(key));
  EXPECT_EQ(*store->read("Mavikord shoot packs", "prod-1"), key);
  // Two saves for one production leave a single entry, so the second replaced the first.
  EXPECT_EQ(store->size(), 1u);
  // Nothing about a production's key touches the support folder.
  EXPECT_FALSE(fs::exists(support.path() / "keys"));
  EXPECT_EQ(*host.call("pack_key_load", {{"production", "prod-2"}}), json(nullptr));
}

TEST_F(PackCommands, AStoreFailureIsAnsweredWithTheStoresSentence) {
  // Has to succeed, because the last check relies on "old" surviving the failed save.
  ASSERT_TRUE(host.call("pack_key_save", {{"production", "p"}, {"key", "old"}}));
  store->fail_with("Couldn't access platform secure storage: no keyring");
  EXPECT_EQ(host.call("pack_key_save", {{"production", "p"}, {"key", "new"}}).error(),
            "Couldn't access platform secure storage: no keyring");
  // A failing store gives an error, not null. Null would tell the page that no key exists.
  EXPECT_EQ(host.call("pack_key_load", {{"production", "p"}}).error(),
            "Couldn't access platform secure storage: no keyring");
  store->fail_with(std::nullopt);
  EXPECT_EQ(*host.call("pack_key_load", {{"production", "p"}}), json("old"));
}

TEST_F(PackCommands, AStoredPackComesBackByteForByte) {
  EXPECT_EQ(*host.call("shoot_pack_load", {{"shootId", "s-1"}}), json(nullptr));
  // The explicit length is needed because the text starts with a zero byte, where the plain
  // constructor would stop and give an empty string. Twelve counts the literal's own closing zero:
  // 2 + 8 + 1 + 1. In the same way the 14 below is 13 written bytes plus the closing zero, so zero
  // bytes are covered at the start, middle and end.
  std::string first("\x00\x01pack one\xff", 12);
  std::string second("MKPACK\n\x00\x80 two", 14);
  ASSERT_EQ(*host.call("shoot_pack_save", {{"shootId", "s-1"}, {"base64", mk::base64_encode(first)}}), json(nullptr));
  ASSERT_TRUE(host.call("shoot_pack_save", {{"shootId", "s-1"}, {"base64", mk::base64_encode(second)}}));
  EXPECT_EQ(read_file(pack_file("s-1")), second);
  EXPECT_EQ(*host.call("shoot_pack_load", {{"shootId", "s-1"}}), json(mk::base64_encode(second)));
  // An empty pack is a pack: the empty text, not null.
  ASSERT_TRUE(host.call("shoot_pack_save", {{"shootId", "s_2"}, {"base64", ""}}));
  EXPECT_EQ(*host.call("shoot_pack_load", {{"shootId", "s_2"}}), json(""));
}

TEST_F(PackCommands, ABadIdOrBadBytesStoreNothingAndKeepTheEarlierPack) {
  ASSERT_TRUE(host.call("shoot_pack_save", {{"shootId", "s1"}, {"base64", "QUJD"}}));
  for (const char* bad : {"QU\nJD", "QUI", "QUI=x", "-_-_", "QUJ=", "QUJD ", "QQ"}) {
    EXPECT_EQ(host.call("shoot_pack_save", {{"shootId", "s1"}, {"base64", bad}}).error(), "Bad pack bytes.") << bad;
  }
  EXPECT_EQ(read_file(pack_file("s1")), "ABC");
  // The bytes sent with these ids are bad too, so the answer shows the id is checked first.
  // Loading with a bad id answers null, unlike crew_relay_load, which answers an error.
  for (const std::string& id : {std::string(), std::string("a.b"), std::string("../s1"), std::string("s 1"), std::string(65, 'a')}) {
    EXPECT_EQ(host.call("shoot_pack_save", {{"shootId", id}, {"base64", "not base64!"}}).error(), "Bad shoot id.") << id;
    EXPECT_EQ(*host.call("shoot_pack_load", {{"shootId", id}}), json(nullptr)) << id;
  }
  // 64 characters is the longest id accepted; the 65 above is one too many.
  EXPECT_TRUE(host.call("shoot_pack_save", {{"shootId", std::string(64, 'a')}, {"base64", "QQ=="}}));
}

TEST_F(PackCommands, AShootFolderThatCantBeMadeAnswersTheSystemsWords) {
  // A plain file holding the folder's name makes creating the shoot folder fail without relying on
  // permissions.
  write_file(support.path() / "field-shoots", "a file where the folder should be");
  auto saved = host.call("shoot_pack_save", {{"shootId", "s1"}, {"base64", "QUJD"}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().find("Couldn't"), std::string::npos) << saved.error();
  EXPECT_NE(saved.error().find("os error"), std::string::npos) << saved.error();
  EXPECT_EQ(*host.call("shoot_pack_load", {{"shootId", "s1"}}), json(nullptr));
}

TEST_F(PackCommands, AttachmentsAreReadUpTo40MiB) {
  TempDir dir;
  auto sized = [&](const std::string& name, std::uintmax_t size) {
    auto p = dir / name;
    // The temporary stream closes at the end of this statement, so the file exists with its byte
    // written before resize_file, which can't create one, stretches it.
    std::ofstream(p, std::ios::binary).put('x');
    fs::resize_file(p, size);
    return p.string();
  };
  // 40 × 1024 × 1024 bytes, the largest size accepted; one byte more is refused below. Base64
  // turns each started group of three bytes into four characters: 13,981,014 groups give
  // 55,924,056.
  const std::string exact = sized("exact.pdf", 41'943'040);
  auto answer = host.call("read_file_base64", {{"path", exact}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->get<std::string>().size(), 55'924'056u);
  EXPECT_EQ(host.call("read_file_base64", {{"path", sized("over.pdf", 41'943'041)}}).error(),
            "That file is over 40 MB: attach a smaller copy (crews download packs on phone signal).");

  write_file(dir / "risk.txt", "signed\n");
  EXPECT_EQ(*host.call("read_file_base64", {{"path", (dir / "risk.txt").string()}}), json("c2lnbmVkCg=="));
  EXPECT_EQ(host.call("read_file_base64", {{"path", "risk.txt"}}).error(), "Not a full file path: risk.txt");
  const std::string missing = (dir / "missing.pdf").string();
  EXPECT_EQ(host.call("read_file_base64", {{"path", missing}}).error(),
            "Couldn't read " + missing + ": No such file or directory (os error 2)");
  auto folder = host.call("read_file_base64", {{"path", dir.str()}});
  // Only the start of the message is fixed here; the system's reason for refusing a folder is left
  // open.
  EXPECT_EQ(folder.error().rfind("Couldn't read " + dir.str() + ": ", 0), 0u) << folder.error();
}

TEST_F(PackCommands, CrewRelaySecretsAreCheckedKeptExactlyAndForgotten) {
  const std::string id22(22, 'r'), k43(43, 'k');
  // The uneven spacing is deliberate: parsing and writing the JSON out again would change it, and
  // the exact comparisons below would fail.
  const std::string secret = "{ \"v\":1, \"K\":\"" + k43 + "\",\n \"relayId\":\"" + id22 + "\", \"boxD\":\"d\" }";
  EXPECT_EQ(*host.call("crew_relay_load", {{"shootId", "s-1"}}), json(nullptr));
  ASSERT_EQ(*host.call("crew_relay_save", {{"shootId", "s-1"}, {"secret", secret}}), json(nullptr));
  // Byte for byte, whitespace and member order included, and only in the store.
  EXPECT_EQ(*host.call("crew_relay_load", {{"shootId", "s-1"}}), json(secret));
  EXPECT_EQ(*store->read("Mavikord", "crew-relay-s-1"), secret);
  EXPECT_FALSE(fs::exists(support.path() / "keys"));

  // Covers text that isn't JSON, an array, a missing K, a relayId one character short at 21, a K
  // one too long at 44, and a relayId that is a number.
  const std::string bad_keys[] = {
      "not json", "[1]", "{\"relayId\":\"" + id22 + "\"}",
      "{\"relayId\":\"" + std::string(21, 'r') + "\",\"K\":\"" + k43 + "\"}",
      "{\"relayId\":\"" + id22 + "\",\"K\":\"" + std::string(44, 'k') + "\"}",
      "{\"relayId\":22,\"K\":\"" + k43 + "\"}"};
  for (const auto& bad : bad_keys) {
    // A bad secret is named before a bad id.
    EXPECT_EQ(host.call("crew_relay_save", {{"shootId", std::string(65, 'a')}, {"secret", bad}}).error(), "Bad crew key.")
        << bad;
  }
  EXPECT_EQ(host.call("crew_relay_save", {{"shootId", std::string(65, 'a')}, {"secret", secret}}).error(), "Bad shoot id.");
  EXPECT_EQ(host.call("crew_relay_load", {{"shootId", "../s-1"}}).error(), "Bad shoot id.");

  store->fail_with("Couldn't access platform secure storage: no keyring");
  // Saving puts its own words before the store's sentence, while loading passes the sentence on
  // unchanged.
  EXPECT_EQ(host.call("crew_relay_save", {{"shootId", "s-1"}, {"secret", secret}}).error(),
            "Couldn't keep the crew key in the keychain: Couldn't access platform secure storage: no keyring");
  EXPECT_EQ(host.call("crew_relay_load", {{"shootId", "s-1"}}).error(),
            "Couldn't access platform secure storage: no keyring");
  store->fail_with(std::nullopt);

  EXPECT_EQ(*host.call("crew_relay_forget", {{"shootId", "s-1"}}), json(nullptr));
  EXPECT_EQ(*host.call("crew_relay_load", {{"shootId", "s-1"}}), json(nullptr));
  // Forgetting an id that was never saved succeeds, so callers needn't check first.
  EXPECT_EQ(*host.call("crew_relay_forget", {{"shootId", "never"}}), json(nullptr));
}

TEST_F(PackCommands, ShootKeysAreMadeVersionedRestoredFromTheirCodeAndForgotten) {
  EXPECT_EQ(*host.call("shoot_key_status", {{"shootId", "s-1"}}), json(nullptr));
  auto first = host.call("shoot_key_new", {{"shootId", "s-1"}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["keyVersion"], 1);
  const std::string code = (*first)["recoveryCode"];
  // 32 key bytes are 256 bits, which takes 52 letters at five bits each; split into fours with 12
  // spaces between, that makes 64. The last letter carries a single key bit followed by four zero
  // bits, so it can only be A (0) or Q (16).
  EXPECT_EQ(code.size(), 64u);
  EXPECT_TRUE(code.back() == 'A' || code.back() == 'Q') << code;
  std::string stored = *store->read("Mavikord", "shoot-key-s-1").value();
  EXPECT_EQ(stored.substr(0, 2), "1:");
  // The version and colon take 2 characters, and 32 bytes in padded base64 take 44.
  EXPECT_EQ(stored.size(), 46u);

  auto second = host.call("shoot_key_new", {{"shootId", "s-1"}});
  EXPECT_EQ((*second)["keyVersion"], 2);
  EXPECT_NE((*second)["recoveryCode"], code);
  EXPECT_EQ(*host.call("shoot_key_status", {{"shootId", "s-1"}}), (json{{"shootId", "s-1"}, {"keyVersion", 2}}));

  // The first key comes back from its code typed loosely, under the version given.
  std::string loose;
  for (char c : code) loose += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Restoring may go back to a lower version: the stored key is at version 2 here and returns to
  // 1, with the entry identical to the first one.
  EXPECT_EQ(*host.call("shoot_key_restore", {{"shootId", "s-1"}, {"code", loose}, {"keyVersion", 1}}),
            (json{{"shootId", "s-1"}, {"keyVersion", 1}}));
  EXPECT_EQ(*store->read("Mavikord", "shoot-key-s-1").value(), stored);

  std::string last_changed = code;
  // B and R differ from A and Q only in the spare zero bits, so the key bits are unchanged. The
  // code must still be refused, not quietly accepted with those bits ignored.
  last_changed.back() = last_changed.back() == 'A' ? 'B' : 'R';
  // The version sent is 0, also invalid, so the answer shows the code is checked before the
  // version. Cutting at 59 drops the last space and group of four.
  for (const std::string& bad : {last_changed, code + " AAAA", code.substr(0, 59), std::string("not a code")}) {
    EXPECT_EQ(host.call("shoot_key_restore", {{"shootId", "s-1"}, {"code", bad}, {"keyVersion", 0}}).error(),
              "That isn't a Mavikord recovery code.") << bad;
  }
  EXPECT_EQ(host.call("shoot_key_restore", {{"shootId", "s-1"}, {"code", code}, {"keyVersion", 0}}).error(),
            "The key version is a number from 1 up (it's shown beside the recovery code).");
  EXPECT_FALSE(host.call("shoot_key_restore", {{"shootId", "s-1"}, {"code", code}, {"keyVersion", 256}}));

  // Stored values that aren't what the writer writes read as no key; 255 stays 255.
  for (const char* odd : {"no colon", "256:AAAA", "1:AAAA", "+7:", "3:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n"}) {
    ASSERT_TRUE(store->write("Mavikord", "shoot-key-s-1", odd));
    EXPECT_EQ(*host.call("shoot_key_status", {{"shootId", "s-1"}}), json(nullptr)) << odd;
  }
  // Leading zeros are tolerated when reading, so 007 counts as 7. substr(2) drops the "1:" and
  // keeps the real key text.
  ASSERT_TRUE(store->write("Mavikord", "shoot-key-s-1", "007:" + stored.substr(2)));
  EXPECT_EQ((*host.call("shoot_key_status", {{"shootId", "s-1"}}))["keyVersion"], 7);
  ASSERT_TRUE(store->write("Mavikord", "shoot-key-s-1", "255:" + stored.substr(2)));
  // A new key normally takes the stored version plus one, but 255 is the ceiling, so the version
  // stays there instead of reaching 256, which reads as no key.
  EXPECT_EQ((*host.call("shoot_key_new", {{"shootId", "s-1"}}))["keyVersion"], 255);

  EXPECT_EQ(host.call("shoot_key_new", {{"shootId", std::string(65, 'a')}}).error(), "Bad shoot id.");
  // For an id that isn't allowed, status answers null where making a key answers an error.
  EXPECT_EQ(*host.call("shoot_key_status", {{"shootId", std::string(65, 'a')}}), json(nullptr));
  EXPECT_EQ(*host.call("shoot_key_forget", {{"shootId", "s-1"}}), json(nullptr));
  EXPECT_EQ(*host.call("shoot_key_status", {{"shootId", "s-1"}}), json(nullptr));
  EXPECT_EQ(*host.call("shoot_key_forget", {{"shootId", "never"}}), json(nullptr));
  EXPECT_FALSE(fs::exists(support.path() / "keys"));
}

}  // namespace
