// The key settings and the key test as the page calls them, on an in-memory store whose
// operations can be made to fail one by one.
#include <cstdlib>

#include <gtest/gtest.h>

#include "cloud_ai/gemini_key.h"
#include "cloud_ai/key_test.h"
#include "fakes/http_fake.h"
#include "support/keyring_faults.h"
#include "support/test_host.h"

namespace mk {
namespace {

using nlohmann::json;
using test::HttpFake;
using Op = MemoryCredentialStore::Op;

class KeyCommands : public ::testing::Test {
 protected:
  KeyCommands() { host.services().credentials = store; }
  std::string status() { return host.call_text("api_key_status"); }
  Result<json> save(const std::string& key, const std::string& label) {
    return host.call("save_api_key", {{"key", key}, {"label", label}});
  }
  std::optional<std::string> entry(const char* account) { return store->read(kGeminiKeyService, account).value(); }

  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  test::TestHost host;
};

TEST_F(KeyCommands, SaveShowAndRemoveTheKeyAndItsLabel) {
  EXPECT_EQ(status(), R"({"ok":{"saved":false,"ending":null,"label":null}})");
  EXPECT_EQ(host.call("delete_api_key").value(), json(nullptr));  // nothing saved is no failure

  ASSERT_TRUE(save("  AIzaSy0123\u00a0\n", " Studio key\t"));
  EXPECT_EQ(entry(kGeminiKeyAccount), "AIzaSy0123");
  EXPECT_EQ(entry(kGeminiLabelAccount), "Studio key");
  EXPECT_EQ(status(), R"({"ok":{"saved":true,"ending":"0123","label":"Studio key"}})");

  // Only white space: refused, the earlier pair stays.
  EXPECT_EQ(save(" \u3000\t", "other").error(), "Paste a key first.");
  EXPECT_EQ(status(), R"({"ok":{"saved":true,"ending":"0123","label":"Studio key"}})");

  struct Case {
    std::string key, ending;
  };
  for (const Case& c : {Case{"abc", "abc"}, Case{"key with space inside", "side"}, Case{"k-\u00e9\u00e8\u00ea\u00eb", "\u00e9\u00e8\u00ea\u00eb"},
                        Case{"wxyz\U0001F511", "xyz\U0001F511"}}) {
    ASSERT_TRUE(save(c.key, "   "));  // a label of spaces removes the label
    EXPECT_EQ(entry(kGeminiKeyAccount), c.key);
    EXPECT_EQ(entry(kGeminiLabelAccount), std::nullopt);
    EXPECT_EQ(host.call("api_key_status").value(), (json{{"saved", true}, {"ending", c.ending}, {"label", nullptr}}));
  }

  ASSERT_TRUE(save("AIzaSy9999", "mine"));
  EXPECT_EQ(host.call("delete_api_key").value(), json(nullptr));
  EXPECT_EQ(store->size(), 0u);
  EXPECT_EQ(status(), R"({"ok":{"saved":false,"ending":null,"label":null}})");
}

TEST_F(KeyCommands, StoreFailuresKeepWhatWasWrittenBefore) {
  ASSERT_TRUE(save("old-key-1111", "old label"));

  // The label's write fails: the new key is saved, the old label stays.
  store->fail_on(Op::write, "Platform secure storage failure: disk full", kGeminiLabelAccount);
  EXPECT_EQ(save("new-key-2222", "new label").error(), "Platform secure storage failure: disk full");
  EXPECT_EQ(entry(kGeminiKeyAccount), "new-key-2222");
  EXPECT_EQ(entry(kGeminiLabelAccount), "old label");
  // Removing a label that can't be removed is ignored.
  store->fail_on(Op::remove, "Platform secure storage failure: busy", kGeminiLabelAccount);
  EXPECT_TRUE(save("new-key-3333", ""));
  store->fail_on(Op::write, std::nullopt, kGeminiLabelAccount);

  // The key's write fails: nothing changes.
  store->fail_on(Op::write, "Couldn't access platform secure storage: locked", kGeminiKeyAccount);
  EXPECT_EQ(save("newer-key-4444", "x").error(), "Couldn't access platform secure storage: locked");
  EXPECT_EQ(entry(kGeminiKeyAccount), "new-key-3333");
  EXPECT_EQ(entry(kGeminiLabelAccount), "old label");
  store->fail_on(Op::write, std::nullopt, kGeminiKeyAccount);

  // An unreadable label is no label; an unreadable key is no key, never a sentence.
  store->fail_on(Op::read, credential_texts::kNotUtf8, kGeminiLabelAccount);
  EXPECT_EQ(status(), R"({"ok":{"saved":true,"ending":"3333","label":null}})");
  store->fail_on(Op::read, credential_texts::ambiguous(2, "a, b"), kGeminiKeyAccount);
  EXPECT_EQ(status(), R"({"ok":{"saved":false,"ending":null,"label":null}})");
  EXPECT_EQ(host.call("test_api_key", {{"model", "gemini-2.5-flash"}}).error(), "No key is saved.");

  store->fail_on(Op::read, std::nullopt, kGeminiKeyAccount);
  store->fail_on(Op::read, std::nullopt, kGeminiLabelAccount);

  // Removal reports the key's failure only.
  store->fail_on(Op::remove, "Platform secure storage failure: no", kGeminiKeyAccount);
  EXPECT_EQ(host.call("delete_api_key").error(), "Platform secure storage failure: no");
  store->fail_on(Op::remove, std::nullopt, kGeminiKeyAccount);
  EXPECT_TRUE(host.call("delete_api_key"));
  EXPECT_EQ(store->read(kGeminiKeyService, kGeminiKeyAccount).value(), std::nullopt);

  // An empty stored text is no key.
  ASSERT_TRUE(store->write(kGeminiKeyService, kGeminiKeyAccount, ""));
  EXPECT_EQ(gemini_key(*store), std::nullopt);
}

// A key that would split the request header it travels in, or that the keyring can't hold, is
// refused at the save and leaves the saved key as it was.
TEST_F(KeyCommands, AKeyHoldingALineBreakOrANulIsRefusedAtTheSave) {
  ASSERT_TRUE(save("AIza-good-1111", "mine"));
  struct Case {
    std::string key, sentence;
  };
  const Case cases[] = {
      {"abc\r\nX-Evil: 1", kKeyHoldsLineBreak},
      {"abc\nX-Evil: 1", kKeyHoldsLineBreak},
      {"AIza\rrest", kKeyHoldsLineBreak},
      {std::string("AIza\0rest", 9), kKeyHoldsNul},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json(c.key).dump());
    EXPECT_EQ(save(c.key, "other").error(), c.sentence);
    EXPECT_EQ(entry(kGeminiKeyAccount), "AIza-good-1111");
    EXPECT_EQ(entry(kGeminiLabelAccount), "mine");
  }
  // Line breaks around the key are trimmed, as any white space there.
  ASSERT_TRUE(save("\r\nAIza-good-2222\r\n", "mine"));
  EXPECT_EQ(entry(kGeminiKeyAccount), "AIza-good-2222");
}

// A keyring that dies during the save: a key it kept is saved (and in use), one it didn't keep
// leaves the earlier key and label.
TEST_F(KeyCommands, AKeyringDyingDuringTheSaveSaysWhatItHolds) {
  ASSERT_TRUE(save("AIza-old-1111", "old"));
  host.services().credentials = std::make_shared<test::SaveAnswerLost>(*store, false);
  EXPECT_EQ(save("AIza-new-2222", "new").error(), test::SaveAnswerLost::kSentence);
  EXPECT_EQ(entry(kGeminiKeyAccount), "AIza-old-1111");
  EXPECT_EQ(entry(kGeminiLabelAccount), "old");
  host.services().credentials = std::make_shared<test::SaveAnswerLost>(*store, true);
  auto kept = save("AIza-new-2222", "");
  EXPECT_TRUE(kept) << kept.error();
  EXPECT_EQ(entry(kGeminiKeyAccount), "AIza-new-2222");
  EXPECT_EQ(entry(kGeminiLabelAccount), std::nullopt);
}

class KeyTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("MAVIKORD_URL_GEMINI", fake.url().c_str(), 1); }
  void TearDown() override { ::unsetenv("MAVIKORD_URL_GEMINI"); }
  Result<std::string> run(const std::string& model) {
    GeminiOptions o;
    o.retry.wait = [this](std::chrono::seconds s) { waits.push_back(s.count()); };
    return test_api_key(store, model, o);
  }
  MemoryCredentialStore store;
  HttpFake fake;
  std::vector<std::int64_t> waits;
};

TEST_F(KeyTest, AsksForTheListThenTheModelAndNeverGenerates) {
  EXPECT_EQ(run("gemini-2.5-flash").error(), "No key is saved.");
  EXPECT_TRUE(fake.requests().empty());
  ASSERT_TRUE(store.write(kGeminiKeyService, kGeminiKeyAccount, "AIza-key-77"));

  struct Case {
    std::vector<test::FakeAnswer> answers;
    std::string model;
    std::string sentence;
    bool ok = false;
  };
  const Case cases[] = {
      {{{.status = 400, .body = R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key."}})"}},
       "gemini-2.5-flash",
       "Google rejected the key (400 Bad Request). API key not valid. Please pass a valid API key."},
      {{{.status = 400, .body = "<html>nope</html>", .content_type = "text/html"}}, "gemini-2.5-flash",
       "Google rejected the key (400 Bad Request). "},
      {{{.status = 200, .body = R"({"models":[]})"}, {.status = 500, .body = "{}"}}, " gemini-2.5-flash ",
       "The key works, but the model \"gemini-2.5-flash\" wasn't found. Check the model name."},
      {{{.status = 200, .body = R"({"models":[]})"}, {.status = 200, .body = R"({"name":"models/x"})"}}, "\tgemini-2.5-flash\n",
       "The key works and gemini-2.5-flash is available.", true},
      {{{.status = 401, .body = R"({"error":{"message":"key AIza-key-77 refused"}})"}}, "m",
       "Google rejected the key (401 Unauthorized). key … refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    auto before = fake.requests().size();
    for (const auto& a : c.answers) fake.push(a);
    auto answer = run(c.model);
    EXPECT_EQ(answer ? *answer : answer.error(), c.sentence);
    EXPECT_EQ(answer.has_value(), c.ok);
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), before + c.answers.size());
    EXPECT_EQ(seen[before].method, "GET");
    EXPECT_EQ(seen[before].path, "/v1beta/models?pageSize=1");
    if (c.answers.size() == 2) {
      EXPECT_EQ(seen[before + 1].path, "/v1beta/models/gemini-2.5-flash");
    }
    for (auto i = before; i < seen.size(); ++i) EXPECT_EQ(seen[i].header("x-goog-api-key"), "AIza-key-77");
  }
  for (const auto& r : fake.requests()) EXPECT_EQ(r.path.find("generateContent"), std::string::npos);

  // Busy and spent answers are the retrying client's, under the label "Google".
  fake.push({.status = 503, .body = "{}", .headers = {{"Retry-After", "1"}}});
  fake.push({.status = 200, .body = "{}"});
  fake.push({.status = 429, .body = R"({"error":{"message":"Daily quota.","details":[{"violations":[{"quotaId":"RequestsPerDay-FreeTier"}]}]}})"});
  EXPECT_EQ(run("gemini-2.5-flash").error(), "Gemini's daily limit for this key is used up. [free tier] Daily quota.");
  EXPECT_EQ(waits, (std::vector<std::int64_t>{1}));

  // A refused name sends nothing, and comes after the missing key.
  auto sent = fake.requests().size();
  EXPECT_EQ(run("gemini-2.5-flash/../../files").error(), "Not a Gemini model name: gemini-2.5-flash/../../files");
  EXPECT_EQ(fake.requests().size(), sent);
  ASSERT_TRUE(store.remove(kGeminiKeyService, kGeminiKeyAccount));
  EXPECT_EQ(run("../x").error(), "No key is saved.");
}

}  // namespace
}  // namespace mk
