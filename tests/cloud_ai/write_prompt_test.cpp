// Tagging instructions from a shoot brief as the page calls it: the text sent around the
// trimmed brief, the checks' order, and what is kept of each kind of answer.
#include "cloud_ai/write_prompt.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "cloud_ai/gemini_key.h"
#include "fakes/http_fake.h"
#include "support/test_host.h"

namespace mk {
namespace {

using nlohmann::json;
using test::HttpFake;

std::string parts_answer(const json& parts) {
  return json{{"candidates", {{{"content", {{"parts", parts}}}}}}}.dump();
}

class WritePrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MAVIKORD_URL_GEMINI", fake.url().c_str(), 1);
    host.services().credentials = store;
    ASSERT_TRUE(store_api_key(*store, "AIza-brief-key", ""));
  }
  void TearDown() override { ::unsetenv("MAVIKORD_URL_GEMINI"); }
  Result<json> call(const std::string& brief) {
    return host.call("write_prompt", {{"brief", brief}, {"model", "gemini-2.5-flash"}});
  }

  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  test::TestHost host;
  HttpFake fake;
};

TEST_F(WritePrompt, TheBriefIsSentTrimmedInsideTheFixedAsk) {
  const std::string brief = "Harvest at Kaguru estate for Acme Tea.\n\n  Pickers, withering sheds, the factory line.";
  fake.push({.status = 200, .body = parts_answer({{{"text", "Instructions long enough to be kept by the command."}}})});
  EXPECT_EQ(call("\n \u3000\r\n" + brief + "  \n\n").value(), "Instructions long enough to be kept by the command.");
  ASSERT_EQ(fake.requests().size(), 1u);
  json body = json::parse(fake.requests().back().body);
  EXPECT_EQ(body["generationConfig"].dump(), R"({"temperature":0.3})");
  ASSERT_EQ(body["contents"][0]["parts"].size(), 1u);
  std::string text = body["contents"][0]["parts"][0]["text"];
  ASSERT_EQ(text.size(), 249 + brief.size() + 1116);
  EXPECT_EQ(text.substr(249, brief.size()), brief);
  EXPECT_EQ(text, write_prompt_text(brief));
  EXPECT_TRUE(text.starts_with("You write instructions for an assistant that looks at one photograph"));
  EXPECT_TRUE(text.substr(0, 249).ends_with("archive.\n\nA photographer describes the shoot like this:\n\"\"\"\n"));
  EXPECT_TRUE(text.substr(249 + brief.size()).starts_with("\n\"\"\"\n\nWrite the instructions"));
  EXPECT_TRUE(text.ends_with("no preamble. Output the instructions only."));
}

TEST_F(WritePrompt, TheKeyIsAskedForBeforeTheBrief) {
  ASSERT_TRUE(store->remove(kGeminiKeyService, kGeminiKeyAccount));
  EXPECT_EQ(call("").error(), "No Gemini key is saved. Add one in Gemini key settings.");
  ASSERT_TRUE(store_api_key(*store, "AIza-brief-key", ""));
  EXPECT_EQ(call(" \n\t\u00a0\r\n ").error(), "Describe the shoot first.");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(WritePrompt, WhatIsKeptOfEachAnswer) {
  const std::string forty(40, 'x');
  std::string e_acute20;
  for (int i = 0; i < 20; ++i) e_acute20 += "\u00e9";
  struct Case {
    const char* what;
    std::string answer;
    std::optional<std::string> kept;  // none: the unusable-answer sentence
  };
  const Case cases[] = {
      {"39 bytes after cleaning", parts_answer({{{"text", " ``" + forty.substr(1) + "`\n"}}}), std::nullopt},
      {"40 bytes after cleaning", parts_answer({{{"text", "\n```" + forty + "``` "}}}), forty},
      {"40 bytes of two-byte letters", parts_answer({{{"text", " " + e_acute20}}}), e_acute20},
      {"a fence keeps its language word", parts_answer({{{"text", "```markdown\nName the pickers' tasks and the tea stages.\n```"}}}),
       "markdown\nName the pickers' tasks and the tea stages."},
      {"parts joined with nothing between, thoughts too",
       parts_answer({{{"text", "Thinking about tea. "}, {"thought", true}},
                     {{"text", "Name every stage "}},
                     {{"inlineData", {{"mimeType", "image/png"}, {"data", ""}}}},
                     {{"text", "of the withering line."}}}),
       "Thinking about tea. Name every stage of the withering line."},
      {"no candidates", R"({"promptFeedback":{"blockReason":"OTHER"}})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.push({.status = 200, .body = c.answer});
    auto got = call("Tea harvest.");
    if (c.kept) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.kept);
    } else {
      EXPECT_EQ(got.error(), "Gemini didn't return usable instructions. Try again, or write them by hand.");
    }
  }
  fake.push({.status = 500, .body = "upstream broke"});
  EXPECT_EQ(call("Tea harvest.").error(), "Gemini returned 500 Internal Server Error: upstream broke");
}

}  // namespace
}  // namespace mk
