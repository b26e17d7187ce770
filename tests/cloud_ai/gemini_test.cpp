// One Gemini call against a loopback fake: the request byte for byte, every status sentence,
// the retries through the real client, refused model names, and the answer readers.
#include "cloud_ai/gemini.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "fakes/http_fake.h"

namespace mk {
namespace {

using namespace std::chrono_literals;
using test::HttpFake;
using nlohmann::json;

// One case of EveryStatusGivesItsSentence spells this key out again inside a server message and
// expects it blanked to "…", so change the two together.
const std::string kKey = "AIza-test-key-0123";

std::string data_file(const std::string& name) {
  // Binary mode hands back the bytes as they lie on disk, which the JPEG files and the
  // byte-for-byte comparison both need.
  std::ifstream in(std::string(MAVIKORD_SOURCE_DIR) + "/tests/cloud_ai/data/" + name, std::ios::binary);
  // ASSERT can't be used in a function that returns a value. A missing file therefore fails the
  // test here, but the caller carries on with an empty string.
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The request as it went over the wire: request line, headers sorted by name (the port of
// Host left out), a blank line and the body. The fake's own bookkeeping entries are no headers.
std::string wire_text(const test::SeenRequest& r) {
  // These names describe the connection, and its ports can't be fixed in a kept file.
  static const std::set<std::string> bookkeeping = {"remote_addr", "remote_port", "local_addr", "local_port"};
  std::string out = r.method + " " + r.path + "\n";
  for (const auto& [name, value] : r.headers) {
    if (bookkeeping.contains(name)) continue;
    // The kept files hold the literal text {port}, since the real port belongs to the running
    // fake. The comparison is with lower-case "host", so the fake has to give header names in
    // lower case for this to match.
    out += name + ": " + (name == "host" ? std::string("127.0.0.1:{port}") : value) + "\n";
  }
  // Each header line has already ended with a line feed, so this one makes the blank line. Nothing
  // is added after the body, so a line feed at the end of a kept file would count as a difference.
  return out + "\n" + r.body;
}

// Takes the place of real sleeping between retries: the wait hook notes the seconds asked for and
// returns at once. The hook holds a pointer to this Recorder, so the Recorder must outlive every
// options object it hands out and must not move.
struct Recorder {
  std::vector<std::int64_t> waits;
  GeminiOptions options() {
    GeminiOptions o;
    o.client = {.connect_limit = 10s, .total_limit = 30s};
    o.retry.wait = [this](std::chrono::seconds s) { waits.push_back(s.count()); };
    return o;
  }
};

// Each test points the service at its own fake.
class Gemini : public ::testing::Test {
 protected:
  // The fake is a member, so it is already built when its address is read here.
  void SetUp() override { ::setenv("MAVIKORD_URL_GEMINI", fake.url().c_str(), 1); }
  // Without this, later tests in the same process would still be sent to a fake that is gone.
  void TearDown() override { ::unsetenv("MAVIKORD_URL_GEMINI"); }
  // The options are built afresh for each call, but the waits of all calls in one test gather in
  // the same rec.
  Result<json> call(const GeminiCall& c) { return generate_content(kKey, c, rec.options()); }
  HttpFake fake;
  Recorder rec;
};

const std::string kAnswer = R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})";

TEST_F(Gemini, RequestsAreByteEqualToTheKeptOnes) {
  // Array, string, integer, number and enum each appear once as a property, so one kept request
  // covers how each of them is written out.
  json schema = gemini_schema::object({{"keywords", gemini_schema::array(gemini_schema::string())},
                                       {"caption", gemini_schema::string()},
                                       {"count", gemini_schema::integer()},
                                       {"score", gemini_schema::number()},
                                       {"confidence", gemini_schema::string_enum({"low", "medium", "high"})}},
                                      {"keywords", "caption", "count", "score", "confidence"});
  struct Case {
    const char* golden;
    GeminiCall call;
  };
  // The first case puts a space, an ideographic space and a line feed around the model name, and
  // quotes, a line feed and non-ASCII letters in the text, so that trimming and escaping both show
  // in the compared bytes.
  const Case cases[] = {
      {"text_only.request",
       {.model = " gemini-2.5-flash\u3000\n",
        .text = "Describe this \"shot\" in one line.\nKeep it short \u2014 caf\u00e9 rules apply.",
        .temperature = 0.3}},
      {"two_jpegs.request",
       {.model = "gemini-2.5-flash",
        .media = {{"image/jpeg", data_file("leaf.jpg")}, {"image/jpeg", data_file("pattern.jpg")}},
        .text = "Tag these.",
        .temperature = 0.2}},
      {"schema.request", {.model = "gemini-2.5-flash", .text = "Tag it.", .temperature = 0.0, .schema = schema}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    fake.push({.status = 200, .body = kAnswer});
    // The fake keeps the requests of earlier cases, so the count is taken first. One more
    // afterwards means this call sent exactly one request, and back() is that one.
    auto before = fake.requests().size();
    auto answer = call(c.call);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, json::parse(kAnswer));
    ASSERT_EQ(fake.requests().size(), before + 1);
    EXPECT_EQ(wire_text(fake.requests().back()), data_file(c.golden));
  }
}

TEST_F(Gemini, EveryStatusGivesItsSentence) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::string sentence;
  };
  // With an empty message there is nothing to quote, so the sentence is expected to show the whole
  // body instead.
  const std::string empty_message = R"({"error":{"code":500,"message":"","status":"INTERNAL"}})";
  // A 400 is read by its content: the one about an invalid key gives the same sentence as 401 and
  // 403, the others the general one. Plain-text bodies are quoted as they are, JSON ones by their
  // error message. 599 has no standard reason phrase, and a 200 that isn't JSON gives the parser's
  // own sentence.
  const Case cases[] = {
      {401, R"({"error":{"message":"Request had invalid authentication credentials."}})", "application/json",
       "Google refused the Gemini key. Request had invalid authentication credentials."},
      {403, "Forbidden here", "text/plain", "Google refused the Gemini key. Forbidden here"},
      {400,
       R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","details":[{"reason":"API_KEY_INVALID"}]}})",
       "application/json", "Google refused the Gemini key. API key not valid. Please pass a valid API key."},
      {400, R"({"error":{"code":400,"message":"Invalid JSON payload received."}})", "application/json",
       "Gemini returned 400 Bad Request: Invalid JSON payload received."},
      {404, "models/nope is not found", "text/plain", "Gemini returned 404 Not Found: models/nope is not found"},
      {500, empty_message, "application/json", "Gemini returned 500 Internal Server Error: " + empty_message},
      {599, R"({"error":{"message":"odd"}})", "application/json", "Gemini returned 599 <unknown status code>: odd"},
      {200, "<html>hello</html>", "text/html", "expected value at line 1 column 1"},
      // A server that repeats the key doesn't get it shown to the user.
      {400, R"({"error":{"message":"Key AIza-test-key-0123 is malformed"}})", "application/json",
       "Gemini returned 400 Bad Request: Key … is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    fake.push({.status = c.status, .body = c.body, .content_type = c.content_type});
    auto answer = call({.model = "gemini-2.5-flash", .text = "hi", .temperature = 0.2});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.sentence);
  }
  // One request per case shows that none of these statuses, 500 and 599 included, is tried again.
  EXPECT_EQ(fake.requests().size(), std::size(cases));
}

TEST_F(Gemini, BusyAnswersAreRetriedThroughTheClient) {
  fake.push({.status = 429, .body = "{}", .headers = {{"Retry-After", "2"}}});
  fake.push({.status = 200, .body = kAnswer});
  auto answer = call({.model = "gemini-2.5-flash", .text = "hi"});
  ASSERT_TRUE(answer) << answer.error();
  // The wait is the Retry-After value of the 429, in seconds.
  EXPECT_EQ(rec.waits, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(fake.requests().size(), 2u);

  // Five busy answers are one first try and four retries. With the two requests from above that
  // makes 7, so a sixth try would show in the count.
  for (int i = 0; i < 5; ++i) fake.push({.status = 503, .body = R"({"error":{"message":"The model is overloaded."}})"});
  auto busy = call({.model = "gemini-2.5-flash", .text = "hi"});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "Gemini kept answering that it was busy. The model is overloaded.");
  EXPECT_EQ(fake.requests().size(), 7u);

  // This is a 429 like the first, but its quota names a daily limit, which a short wait can't
  // lift. It is sent once, taking the count from 7 to 8, and the FreeTier in the quotaId brings
  // the "[free tier]" mark.
  fake.push({.status = 429, .body = R"({"error":{"message":"Quota exceeded.","details":[{"violations":[
    {"quotaMetric":"generativelanguage.googleapis.com/generate_content_free_tier_requests",
     "quotaId":"GenerateRequestsPerDayPerProjectPerModel-FreeTier"}]}]}})"});
  auto spent = call({.model = "gemini-2.5-flash", .text = "hi"});
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error(), "Gemini's daily limit for this key is used up. [free tier] Quota exceeded.");
  EXPECT_EQ(fake.requests().size(), 8u);
}

// An answer lost part-way reads as a sentence the user can act on, not as the library's
// "Operation timed out after 180001 milliseconds with 1800 out of 3096 bytes received".
TEST_F(Gemini, AnAnswerLostPartWayIsSaidInWords) {
  GeminiOptions quick = rec.options();
  // The stalled answer is given up only when this limit runs out, so one second keeps the test
  // from waiting the usual 30.
  quick.client.total_limit = 1s;
  fake.push({.status = 200, .body = kAnswer, .stall_after = 10});
  auto stalled = generate_content(kKey, {.model = "gemini-2.5-flash", .text = "hi"}, quick);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "Gemini's answer stopped coming in before it was complete (a slow or dropped connection). Try again.");

  // Here the connection is dropped rather than left hanging, which has a sentence of its own.
  fake.push({.status = 200, .body = kAnswer, .stall_after = 10, .cut_off = true});
  auto cut = call({.model = "gemini-2.5-flash", .text = "hi"});
  ASSERT_FALSE(cut);
  // Only the two ends are compared, because the reason in the brackets may vary.
  EXPECT_TRUE(cut.error().starts_with("Gemini's answer broke off before it was complete (")) << cut.error();
  EXPECT_TRUE(cut.error().ends_with("). Check the connection and try again.")) << cut.error();
  EXPECT_EQ(fake.requests().size(), 2u) << "a lost answer was asked for again";

  // An answer past the cap is refused, not held in memory, whether its length is declared or not.
  const std::string huge = R"({"candidates":[],"pad":")" + std::string(16u << 20, 'x') + R"("})";
  // The padding alone is 16 × 1,048,576 = 16,777,216 bytes, and the JSON around it adds 26, so the
  // body is only just over the cap.
  fake.push({.status = 200, .body = huge});
  auto big = call({.model = "gemini-2.5-flash", .text = "hi"});
  ASSERT_FALSE(big) << "an answer of " << huge.size() << " bytes was read whole";
  EXPECT_EQ(big.error(), "Gemini's answer was over 16 MB, so it wasn't read. Try again.");
}

TEST_F(Gemini, ModelNamesThatLeaveTheMethodAreRefusedBeforeSending) {
  // Each name holds something that could change the address or has no place in it: a colon, query
  // or fragment, dot segments, a space, a non-ASCII letter or a percent escape.
  for (std::string name : {"x:streamGenerateContent?alt=sse#", "../../v1beta/files", "gemini-2.5-flash/../..", ".",
                           "..", "gemini 2.5", "mod\u00e8le", "a%2F.."}) {
    // The second form has white space around it, and the sentence must still quote the trimmed
    // name.
    for (std::string sent : {name, " " + name + "\t"}) {
      auto answer = call({.model = sent, .text = "hi"});
      ASSERT_FALSE(answer) << sent;
      EXPECT_EQ(answer.error(), "Not a Gemini model name: " + name);
    }
  }
  // Eight names in two forms make 16 calls, and not one reached the fake.
  EXPECT_TRUE(fake.requests().empty());

  // The empty name goes out as it is; the service answers for it.
  fake.push({.status = 404, .body = "no model", .content_type = "text/plain"});
  auto empty = call({.model = "  ", .text = "hi"});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Gemini returned 404 Not Found: no model");
  ASSERT_EQ(fake.requests().size(), 1u);
  // The two spaces are trimmed away, so nothing stands between the slash and the colon.
  EXPECT_EQ(fake.requests()[0].path, "/v1beta/models/:generateContent");
}

TEST(GeminiReaders, ReplyTextTakesTheFirstUsablePartOfTheFirstCandidate) {
  struct Case {
    const char* name;
    std::string answer;
    std::optional<std::string> text;
  };
  // A part is skipped as a thought only when the flag is the boolean true; the string "true"
  // doesn't count. When the first candidate has nothing usable the result is nullopt, even if a
  // later candidate has text.
  const Case cases[] = {
      {"thought skipped", R"({"candidates":[{"content":{"parts":[{"thought":true,"text":"hmm"},{"text":"real"}]}}]})", "real"},
      {"thought as a string counts",
       R"({"candidates":[{"content":{"parts":[{"thought":"true","text":"kept"},{"text":"later"}]}}]})", "kept"},
      {"part without text passed over", R"({"candidates":[{"content":{"parts":[{"inlineData":{}},{"text":"b"}]}}]})", "b"},
      {"non-string text passed over", R"({"candidates":[{"content":{"parts":[{"text":5},{"text":"c"}]}}]})", "c"},
      {"later candidate never read",
       R"({"candidates":[{"content":{"parts":[{"thought":true,"text":"t"}]}},{"content":{"parts":[{"text":"x"}]}}]})",
       std::nullopt},
      {"no candidates", R"({"candidates":[]})", std::nullopt},
      {"parts empty", R"({"candidates":[{"content":{"parts":[]}}]})", std::nullopt},
      {"not an object", R"([1,2])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_text(json::parse(c.answer)), c.text) << c.name;

  // Unlike reply_text, answer_text gives one entry for each part: thoughts stay in, a part without
  // text becomes "", and the number 7 becomes "7".
  auto all = answer_text(json::parse(
      R"({"candidates":[{"content":{"parts":[{"thought":true,"text":"plan "},{"inlineData":{}},{"text":7},{"text":"done"}]}}]})"));
  EXPECT_EQ(all, (std::vector<std::string>{"plan ", "", "7", "done"}));
  // Parts of the wrong type give an empty list, not an exception.
  EXPECT_TRUE(answer_text(json::parse(R"({"candidates":[{"content":{"parts":"x"}}]})")).empty());
}

TEST(GeminiReaders, ReplyJsonDropsFencesAndNamesTheReaderError) {
  const json want = {{"a", 1}};
  // Fences may be repeated, share a line with the JSON or stand on their own, with white space
  // around them.
  for (const char* text : {R"({"a":1})", "```json\n{\"a\":1}\n```", "  ```json```json\n{\"a\":1}``````  ",
                           "``````{\"a\":1}``````", "\n```\n{\"a\":1}\n```\n"}) {
    auto v = reply_json(text);
    ASSERT_TRUE(v) << text << ": " << v.error();
    EXPECT_EQ(*v, want) << text;
  }
  // Fences come off only at the very ends: one left inside is part of the text.
  auto inner = reply_json("```json\n{\"a\":1}```\n```");
  ASSERT_FALSE(inner);
  // Once the outer fences are off, the text starts with {"a":1}, which is 7 characters long, so
  // the first leftover backtick is at column 8.
  EXPECT_EQ(inner.error(), "Unreadable reply from Gemini: trailing characters at line 1 column 8");
  auto bad = reply_json("```json\nSure! {\"a\":1}\n```");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Unreadable reply from Gemini: expected value at line 1 column 1");
}

TEST(GeminiReaders, UsageCountsReadAsZeroUnlessWholeAndNotNegative) {
  struct Case {
    const char* answer;
    std::optional<GeminiUsage> usage;
  };
  // 18446744073709551615 is the largest 64-bit unsigned value and must come through exactly, so it
  // can't pass through a signed or floating type. 1e3 is whole, but JSON reads it as a floating
  // number, so it counts as 0. Metadata of the wrong type gives zeros, while null or missing
  // metadata gives no usage at all.
  const Case cases[] = {
      {R"({"usageMetadata":{"promptTokenCount":12,"totalTokenCount":20}})", GeminiUsage{12, 0, 20}},
      {R"({"usageMetadata":{"promptTokenCount":-3,"candidatesTokenCount":2.5,"totalTokenCount":"9"}})", GeminiUsage{0, 0, 0}},
      {R"({"usageMetadata":{"promptTokenCount":18446744073709551615,"candidatesTokenCount":1,"totalTokenCount":1e3}})",
       GeminiUsage{18446744073709551615ull, 1, 0}},
      {R"({"usageMetadata":"lots"})", GeminiUsage{0, 0, 0}},
      {R"({"usageMetadata":null})", std::nullopt},
      {R"({"candidates":[]})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gemini_usage(json::parse(c.answer)), c.usage) << c.answer;
  // An ordered_json keeps the fields in the order they were written; a plain json would sort them
  // and put candidatesTokens first.
  nlohmann::ordered_json j = GeminiUsage{1, 2, 3};
  EXPECT_EQ(j.dump(), R"({"promptTokens":1,"candidatesTokens":2,"totalTokens":3})");
}

}  // namespace
}  // namespace mk
