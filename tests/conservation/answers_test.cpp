// The platforms' answer checks, status by status, and the sentences for a request that got
// no answer, from made-up failures.
#include <gtest/gtest.h>

#include <string>

#include "common/http_client.h"
#include "conservation/platform_client.h"
#include "fakes/http_fake.h"

using nlohmann::ordered_json;
using mk::Kind;

namespace {

// 1,000 characters, non-ASCII among them, so a byte cut would differ from a character cut.
std::string long_body() {
  std::string s;
  // Two rounds add "ab" (2 bytes) and "éx" (3 bytes), which is 4 characters in 5 bytes. The body
  // is therefore 1,250 bytes long, and a cut at 400 bytes would keep just 320 characters.
  for (int i = 0; i < 500; ++i) s += i % 2 ? "\u00e9x" : "ab";
  return s;
}
// Built from the pattern of long_body() rather than by cutting its text, so the expected value
// doesn't lean on the code under test: 200 rounds of two characters give 400 characters in 500
// bytes. The two loops must keep the same pattern.
std::string first_400() {
  std::string s;
  for (int i = 0; i < 200; ++i) s += i % 2 ? "\u00e9x" : "ab";
  return s;
}

TEST(AnswerCheck, EachStatusGivesItsPlatformsSentence) {
  struct Case {
    int status;
    std::string body;
    // How a text is compared depends on its form: after "=" the dump must match, a text ending in
    // ": " with a status below 300 is just the start of the sentence, and any other text must
    // match in full.
    std::string earthranger;  // "=" then the JSON answer, or the sentence
    std::string gundi;
  };
  const std::string subject = "the photo IMG_0042.JPG";
  // The first row has "b" before "a" on purpose: the dump must keep the order of the body, so a
  // parser that sorted its keys would fail here. Bodies that are empty or all white space, the
  // no-break space included, count as null when the status is a success.
  const Case cases[] = {
      {200, R"({"data":{"id":"e1","b":1,"a":2}})", R"(={"data":{"id":"e1","b":1,"a":2}})",
       R"(={"data":{"id":"e1","b":1,"a":2}})"},
      {200, "", "=null", "=null"},
      {201, " \r\n\t\u00a0", "=null", "=null"},
      {204, "", "=null", "=null"},
      {200, "<html><body>Sign in</body></html>", "EarthRanger's answer for the photo IMG_0042.JPG couldn't be read: ",
       "Gundi's answer for the photo IMG_0042.JPG couldn't be read: "},
      {200, "[1] [2]", "EarthRanger's answer for the photo IMG_0042.JPG couldn't be read: ",
       "Gundi's answer for the photo IMG_0042.JPG couldn't be read: "},
      {400, long_body(), "EarthRanger said 400 for the photo IMG_0042.JPG: " + first_400(),
       "Gundi didn't accept the photo IMG_0042.JPG: " + first_400()},
      {401, "no", "EarthRanger refused the token (401). Check it in Settings.",
       "Gundi refused the API key (401). Check it in Settings, and that its route is turned on."},
      {403, "", "EarthRanger refused the token (403). Check it in Settings.",
       "Gundi refused the API key (403). Check it in Settings, and that its route is turned on."},
      {402, "pay", "EarthRanger said 402 for the photo IMG_0042.JPG: pay", "Gundi said 402 for the photo IMG_0042.JPG: pay"},
      {404, "gone", "EarthRanger couldn't find the photo IMG_0042.JPG (404). Check the site address.",
       "Gundi couldn't find the photo IMG_0042.JPG (404)."},
      {500, "\n  Internal error  \n", "EarthRanger said 500 for the photo IMG_0042.JPG: \n  Internal error  \n",
       "Gundi said 500 for the photo IMG_0042.JPG: \n  Internal error  \n"},
      {302, "", "EarthRanger said 302 for the photo IMG_0042.JPG: ", "Gundi said 302 for the photo IMG_0042.JPG: "},
  };
  mk::test::HttpFake fake;
  auto client = mk::shared_http_client().value();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 20));
    // Queued before the request is sent, one answer for one request, so each round gets its own
    // row's status and body.
    fake.push({.status = c.status, .body = c.body, .content_type = "text/plain"});
    auto answer = mk::send_once_detailed(client, mk::HttpRequest::get(fake.url() + "/x"));
    // A 404 or a 500 is still an answer at this level: the send succeeds, and turning the status
    // into a sentence is left to the two checks below.
    ASSERT_TRUE(answer);
    auto er = mk::earthranger_answer_check(*answer, subject);
    // This check takes the status and body by themselves, so it gets them straight from the row,
    // while the EarthRanger check reads the answer that came over HTTP.
    auto gundi = mk::gundi_answer_check(static_cast<std::uint16_t>(c.status), c.body, subject);
    // The braced list needs one element type, so both checks have to return the same result type.
    // Pointers spare copying the results.
    for (auto [got, want] : {std::pair{&er, &c.earthranger}, std::pair{&gundi, &c.gundi}}) {
      if (want->starts_with("=")) {
        ASSERT_TRUE(*got) << got->error();
        EXPECT_EQ((*got)->dump(), want->substr(1));
      } else if (want->ends_with(": ") && c.status < 300) {
        // The status test in this branch's condition matters for the 302 row: its sentence also
        // ends in ": " because the body is empty, yet it has to match exactly below.
        ASSERT_FALSE(*got);
        EXPECT_TRUE(got->error().starts_with(*want)) << got->error();
        // The parser's own wording isn't pinned, just that something follows the prefix.
        EXPECT_GT(got->error().size(), want->size()) << "the parser's text is missing";
      } else {
        ASSERT_FALSE(*got);
        EXPECT_EQ(got->error(), *want);
      }
    }
  }
}

TEST(AnswerExcerpt, CountsCharactersNotBytes) {
  EXPECT_EQ(mk::answer_excerpt(long_body()), first_400());
  // The elephant is character 400 and takes four bytes, so the excerpt is 403 bytes long: it must
  // be kept whole and the "z" after it dropped.
  EXPECT_EQ(mk::answer_excerpt(std::string(399, 'a') + "\U0001F418z"), std::string(399, 'a') + "\U0001F418");
  EXPECT_EQ(mk::answer_excerpt("short"), "short");
}

TEST(ReachErrorText, TheFirstMatchingRuleWords) {
  struct Case {
    mk::HttpSendFailure failure;
    const char* platform;
    std::string want;
  };
  // The rows show the order of the rules: a time-out first, then a resolver's words in the cause
  // whatever the kind or the case of the letters, then a failed connect, and last the summary
  // itself. There the cause goes in brackets with its outer spaces removed, or is left out with
  // its brackets when empty.
  const Case cases[] = {
      {{Kind::timedOut, "Timeout was reached", " Operation timed out after 120001 milliseconds", "park.org"},
       "EarthRanger", "Couldn't reach EarthRanger: park.org didn't answer in time (a slow or dropped connection)."},
      // A time-out wins over a resolver's words and over a connect failure.
      {{Kind::timedOut, "Timeout was reached", " Resolving timed out after 20000 milliseconds", "park.org"}, "Gundi",
       "Couldn't reach Gundi: park.org didn't answer in time (a slow or dropped connection)."},
      // The resolver's words in capitals, with a connect failure, still mean the host can't be found.
      {{Kind::notConnected, "Couldn't resolve host name", " NO SUCH HOST is known", "park.org"}, "EarthRanger",
       "Couldn't reach EarthRanger: park.org can't be found. Check the site address in Settings, or there's no "
       "internet here."},
      {{Kind::other, "x", " getaddrinfo: Name or service not known", "api.org"}, "Gundi",
       "Couldn't reach Gundi: api.org can't be found. Check the site address in Settings, or there's no internet here."},
      {{Kind::notConnected, "Couldn't connect to server", " Failed to connect to park.org port 443: Connection refused",
        "park.org"},
       "EarthRanger",
       "Couldn't reach EarthRanger: no connection to park.org (no internet, or the site is down). Details: Failed to "
       "connect to park.org port 443: Connection refused"},
      // An empty cause chain ends the sentence at its full stop.
      {{Kind::notConnected, "Couldn't connect to server", "", "park.org"}, "EarthRanger",
       "Couldn't reach EarthRanger: no connection to park.org (no internet, or the site is down)."},
      {{Kind::other, "SSL peer certificate or SSH remote key was not OK",
        " SSL certificate problem: self-signed certificate ", "park.org"},
       "EarthRanger",
       "Couldn't reach EarthRanger: SSL peer certificate or SSH remote key was not OK (SSL certificate problem: "
       "self-signed certificate)"},
      {{Kind::other, "the server's answer ended early", "", "park.org"}, "Gundi",
       "Couldn't reach Gundi: the server's answer ended early"},
      // No address: the host is "the site".
      {{Kind::timedOut, "Timeout was reached", "", ""}, "Gundi",
       "Couldn't reach Gundi: the site didn't answer in time (a slow or dropped connection)."},
      {{Kind::notConnected, "Couldn't connect to server", "", ""}, "EarthRanger",
       "Couldn't reach EarthRanger: no connection to the site (no internet, or the site is down)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(mk::reach_error_text(c.failure, c.platform), c.want);
  }
}

}  // namespace
