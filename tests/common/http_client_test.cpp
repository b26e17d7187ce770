// The shared HTTP client against loopback fakes: the busy-answer retry schedule, the daily
// quota, the sentences for every way a request ends badly, the time limits and redirects.
#include "common/http_client.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/http_fake.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::HttpFake;
using test::SilentServer;

// Short limits so that a stalled or silent server costs a second, not three minutes; the
// other tests keep roomy ones so a loaded machine doesn't make them fail.
const HttpClientSettings kQuick{.connect_limit = 500ms, .total_limit = 1500ms};
const HttpClientSettings kRoomy{.connect_limit = 10s, .total_limit = 30s};

struct Recorder {
  std::vector<std::int64_t> waits;
  RetryOptions options() {
    return {.wait = [this](std::chrono::seconds s) { waits.push_back(s.count()); }};
  }
};

HttpClient client(const HttpClientSettings& s = kRoomy) {
  auto c = shared_http_client(s);
  EXPECT_TRUE(c) << c.error();
  return *c;
}

const std::string kBusyMessage = R"({"error":{"code":429,"message":"Resource has been exhausted"}})";

TEST(SendWithRetry, AnyOtherStatusComesBackAfterOneSendWithItsBodyUnread) {
  for (int status : {200, 400, 404, 500}) {
    SCOPED_TRACE(status);
    HttpFake fake;
    fake.push({.status = status, .body = "answer " + std::to_string(status)});
    Recorder rec;
    auto answer = send_with_retry(client(), HttpRequest::get(fake.url() + "/x"), "Fake", rec.options());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status(), status);
    EXPECT_EQ(answer->header("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(fake.requests().size(), 1u);
    EXPECT_TRUE(rec.waits.empty());
    EXPECT_EQ(read_response_body(*answer).value(), "answer " + std::to_string(status));
  }
}

TEST(SendWithRetry, FiveBusyAnswersWaitThreeSixTwelveTwentyFourThenGiveUp) {
  HttpFake fake;
  fake.fallback({.status = 503, .body = "<html>busy</html>", .content_type = "text/html"});
  Recorder rec;
  auto answer = send_with_retry(client(), HttpRequest::get(fake.url() + "/"), "Fake", rec.options());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Fake kept answering that it was busy. ");  // empty message, blank stays
  EXPECT_EQ(rec.waits, (std::vector<std::int64_t>{3, 6, 12, 24}));
  EXPECT_EQ(fake.requests().size(), 5u);
}

TEST(SendWithRetry, WaitChosenFromHeaderThenBodyThenFallback) {
  const std::string delay_body = R"({"error":{"message":"slow down","details":[{"retryDelay":"1.2s"}]}})";
  const std::string second_detail = R"({"error":{"details":[{"retryDelay":"soon"},{"@type":"x"},{"retryDelay":"7s"}]}})";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::int64_t wait;
  };
  const Case cases[] = {
      {"retry-after 0 waits 1", {{"Retry-After", "0"}}, "", 1},
      {"retry-after 120 waits 60", {{"Retry-After", "120"}}, "", 60},
      {"retry-after +5", {{"Retry-After", "+5"}}, delay_body, 5},
      {"header over body", {{"Retry-After", "4"}}, delay_body, 4},
      {"an HTTP date leaves it to the body", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, delay_body, 2},
      {"a fraction is not usable", {{"Retry-After", "2.5"}}, "", 3},
      {"body 1.2s waits 2", {}, delay_body, 2},
      {"first usable detail", {}, second_detail, 7},
      {"nothing usable: fallback", {}, "not json", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpFake fake;
    fake.push({.status = 429, .body = c.body, .headers = c.headers});
    fake.push({.status = 200, .body = "fine"});
    Recorder rec;
    auto answer = send_with_retry(client(), HttpRequest::get(fake.url() + "/"), "Fake", rec.options());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status(), 200);
    EXPECT_EQ(rec.waits, std::vector<std::int64_t>{c.wait});
  }
}

TEST(SendWithRetry, FallbackDoublesEvenAfterWaitsTheServerChose) {
  HttpFake fake;
  fake.push({.status = 429, .headers = {{"Retry-After", "10"}}});
  fake.push({.status = 503});
  fake.push({.status = 503});
  fake.push({.status = 200});
  Recorder rec;
  auto answer = send_with_retry(client(), HttpRequest::get(fake.url() + "/"), "Fake", rec.options());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(rec.waits, (std::vector<std::int64_t>{10, 6, 12}));
}

std::string quota_body(const std::string& quota_id, const std::string& extra = "") {
  return R"({"error":{"code":429,"message":"You exceeded your current quota.","details":[)"
         R"({"@type":"type.googleapis.com/google.rpc.QuotaFailure","violations":[{"quotaMetric":"generativelanguage.googleapis.com/generate_content_requests","quotaId":")" +
         quota_id + R"("}]}]}, "note":")" + extra + R"("})";
}

TEST(SendWithRetry, DailyQuotaEndsAtOnceOnlyFor429) {
  {
    HttpFake fake;
    fake.fallback({.status = 429, .body = quota_body("GenerateRequestsPerDayPerProjectPerModel-FreeTier")});
    Recorder rec;
    auto answer = send_with_retry(client(), HttpRequest::get(fake.url() + "/"), "Gemini", rec.options());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "Gemini's daily limit for this key is used up. [free tier] You exceeded your current quota.");
    EXPECT_EQ(fake.requests().size(), 1u);
    EXPECT_TRUE(rec.waits.empty());
  }
  {
    // The same sentence whatever the label; without the free tier there is no mark.
    HttpFake fake;
    fake.fallback({.status = 429, .body = R"({"error":{"details":[{"violations":[{"quotaId":"x","quotaMetric":"requests_per_day"}]}]}})"});
    auto answer = send_with_retry(client(), HttpRequest::get(fake.url() + "/"), "Other", Recorder().options());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Gemini's daily limit for this key is used up. ");
  }
  {
    // A per-minute quota is busy like any other answer.
    HttpFake fake;
    fake.push({.status = 429, .body = quota_body("GenerateRequestsPerMinutePerProjectPerModel", "FreeTier")});
    fake.push({.status = 200});
    Recorder rec;
    auto answer = send_with_retry(client(), HttpRequest::get(fake.url() + "/"), "Gemini", rec.options());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(rec.waits, std::vector<std::int64_t>{3});
  }
  {
    // The daily test is made for 429 only: a 503 with the same body is retried.
    HttpFake fake;
    fake.push({.status = 503, .body = quota_body("GenerateRequestsPerDayPerProjectPerModel-FreeTier")});
    fake.push({.status = 200});
    auto answer = send_with_retry(client(), HttpRequest::get(fake.url() + "/"), "Gemini", Recorder().options());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(fake.requests().size(), 2u);
  }
}

TEST(SendWithRetry, BusyMessageComesFromTheLastBody) {
  HttpFake fake;
  fake.fallback({.status = 429, .body = kBusyMessage});
  auto answer = send_with_retry(client(), HttpRequest::get(fake.url() + "/"), "Gemini", Recorder().options());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Gemini kept answering that it was busy. Resource has been exhausted");
}

TEST(SendWithRetry, RequestsThatCannotBeCopiedAreNeverSent) {
  HttpFake fake;
  auto stream = HttpRequest::post(fake.url() + "/upload").body_stream([](char*, std::size_t) { return std::size_t{0}; }, 0);
  EXPECT_EQ(send_with_retry(client(), stream, "Fake").error(), "Request couldn't be retried");
  EXPECT_EQ(send_with_retry(client(), HttpRequest::get("not a url"), "Fake").error(), "Request couldn't be retried");
  EXPECT_EQ(send_with_retry(client(), HttpRequest::get("ftp://127.0.0.1/x"), "Fake").error(), "Request couldn't be retried");
  EXPECT_EQ(send_with_retry(client(), HttpRequest::get(fake.url()).header("X-Bad", "a\r\nInjected: 1"), "Fake").error(),
            "Request couldn't be retried");
  EXPECT_TRUE(fake.requests().empty());

  // Sent once, a one-time body arrives whole.
  std::string data = "0123456789";
  std::size_t at = 0;
  auto once = HttpRequest::post(fake.url() + "/upload").body_stream(
      [&](char* buf, std::size_t room) {
        std::size_t n = std::min(room, data.size() - at);
        std::copy_n(data.data() + at, n, buf);
        at += n;
        return n;
      },
      data.size());
  auto answer = send_once(client(), std::move(once), "Fake");
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].body, data);
}

TEST(SendWithRetry, RequestArrivesAsPrepared) {
  HttpFake fake;
  fake.push({.status = 200, .body = "{}"});
  auto req = HttpRequest::post(fake.url() + "/v1/models:generate?alt=json");
  req.header("Content-Type", "application/json").header("User-Agent", "Mavikord/test").body(R"({"a":1})");
  ASSERT_TRUE(send_with_retry(client(), req, "Fake"));
  auto seen = fake.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/v1/models:generate?alt=json");
  EXPECT_EQ(seen.body, R"({"a":1})");
  EXPECT_EQ(seen.header("user-agent"), "Mavikord/test");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_FALSE(HttpFake().requests().size());

  // No User-Agent unless the caller sets one.
  HttpFake plain;
  plain.push({.status = 200});
  ASSERT_TRUE(send_with_retry(client(), HttpRequest::get(plain.url() + "/"), "Fake"));
  EXPECT_FALSE(plain.requests().at(0).header("user-agent"));
}

TEST(TimeLimits, StalledBodyFailsTheReadNotTheSend) {
  HttpFake fake;
  fake.push({.status = 200, .body = std::string(100, 'x'), .stall_body = true});
  auto started = std::chrono::steady_clock::now();
  auto answer = send_with_retry(client(kQuick), HttpRequest::get(fake.url() + "/"), "Fake", Recorder().options());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status(), 200);
  auto body = read_response_body(*answer);
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().find("timed out"), std::string::npos) << body.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(TimeLimits, BusyAnswerWithAStalledBodyCountsAsEmptyAndIsRetried) {
  HttpFake fake;
  fake.push({.status = 503, .body = kBusyMessage, .stall_body = true});
  fake.push({.status = 200, .body = "ok"});
  Recorder rec;
  auto answer = send_with_retry(client(kQuick), HttpRequest::get(fake.url() + "/"), "Fake", rec.options());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(rec.waits, std::vector<std::int64_t>{3});
  EXPECT_EQ(read_response_body(*answer).value(), "ok");
}

TEST(TimeLimits, SilentServerEndsTheSendWithoutRetry) {
  SilentServer silent;
  auto started = std::chrono::steady_clock::now();
  auto answer = send_with_retry(client(kQuick), HttpRequest::get(silent.url() + "/"), "OpenStreetMap");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Couldn't reach OpenStreetMap: ")) << answer.error();
  EXPECT_NE(answer.error().find("timed out"), std::string::npos) << answer.error();
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 4s);
}

TEST(TimeLimits, ConnectLimitEndsAConnectionThatNeverCompletes) {
  SilentServer full(false);
  auto started = std::chrono::steady_clock::now();
  auto answer = send_with_retry(client({.connect_limit = 300ms, .total_limit = 5s}),
                                HttpRequest::get(full.url() + "/"), "Fake");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Couldn't reach Fake: ")) << answer.error();
  EXPECT_LT(took, 3s) << answer.error();
  EXPECT_GE(took, 250ms) << "refused rather than left waiting";
}

TEST(TimeLimits, NobodyListeningIsASentence) {
  int port;
  { SilentServer gone; port = gone.port(); }  // closed again: the port refuses
  auto answer = send_with_retry(client(), HttpRequest::get("http://127.0.0.1:" + std::to_string(port) + "/"), "Fake");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Couldn't reach Fake: ")) << answer.error();
}

TEST(Redirects, FollowedWithoutKeysNeverToAnotherHostWithOne) {
  HttpFake target;
  target.fallback({.status = 200, .body = "moved here"});
  HttpFake origin;
  origin.fallback({.status = 302, .headers = {{"Location", target.url() + "/new"}}});

  auto plain = send_with_retry(client(), HttpRequest::get(origin.url() + "/old"), "Fake");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->status(), 200);
  EXPECT_EQ(read_response_body(*plain).value(), "moved here");
  EXPECT_EQ(target.requests().size(), 1u);

  for (auto [name, secret] : {std::pair{"x-goog-api-key", false}, {"Authorization", false}, {"X-Anything", true}}) {
    SCOPED_TRACE(name);
    auto req = HttpRequest::get(origin.url() + "/old");
    if (secret) req.secret_header(name, "sekret-123");
    else req.header(name, "sekret-123");
    auto keyed = send_with_retry(client(), req, "Fake");
    ASSERT_TRUE(keyed) << keyed.error();
    EXPECT_EQ(keyed->status(), 302);
    EXPECT_EQ(target.requests().size(), 1u) << "the key travelled to another host";
  }

  // Only http and https are followed.
  HttpFake to_file;
  to_file.fallback({.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
  auto file = send_with_retry(client(), HttpRequest::get(to_file.url() + "/"), "Fake");
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().starts_with("Couldn't reach Fake: ")) << file.error();
}

TEST(Tls, CertificatesAreVerified) {
  test::TempDir dir;
  test::FakeTls tls{(dir / "cert.pem").string(), (dir / "key.pem").string()};
  auto made = run_process({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                           "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout", tls.key_file,
                           "-out", tls.cert_file},
                          {.time_limit = 30s});
  if (!made || !made->succeeded()) GTEST_SKIP() << "openssl could not make a test certificate";
  HttpFake fake(tls);
  fake.fallback({.status = 200, .body = "should not be read"});
  auto answer = send_with_retry(client(), HttpRequest::get(fake.url() + "/"), "Fake");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Couldn't reach Fake: ")) << answer.error();
  EXPECT_NE(answer.error().find("certificate"), std::string::npos) << answer.error();
}

TEST(Secrets, NeverInASentence) {
  SilentServer silent;
  auto req = HttpRequest::get(silent.url() + "/v1/models");
  req.secret_header("x-goog-api-key", "AIzaSecretValue");
  auto answer = send_with_retry(client({.connect_limit = 300ms, .total_limit = 400ms}), req, "Gemini");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().find("AIzaSecretValue"), std::string::npos);
  EXPECT_TRUE(req.has_secret());
  EXPECT_TRUE(HttpRequest::get("https://x.example/").header("Authorization", "Bearer t").has_secret());
  EXPECT_TRUE(HttpRequest::get("https://x.example/").header("X-Api-Token", "t").has_secret());
  EXPECT_FALSE(HttpRequest::get("https://x.example/").header("User-Agent", "Mavikord").has_secret());
}

TEST(ResponseBody, InvalidUtf8BecomesReplacementAndCapsHold) {
  HttpFake fake;
  fake.push({.status = 200, .body = "caf\xE9", .content_type = "text/plain"});
  fake.push({.status = 200, .body = std::string(5000, 'x'), .content_type = "text/plain"});
  fake.push({.status = 200, .body = "streamed body", .content_type = "text/plain"});
  auto c = client();
  auto a = send_with_retry(c, HttpRequest::get(fake.url() + "/a"), "Fake");
  EXPECT_EQ(read_response_body(*a).value(), "caf\xEF\xBF\xBD");
  auto b = send_with_retry(c, HttpRequest::get(fake.url() + "/b"), "Fake");
  EXPECT_EQ(read_response_bytes(*b, 1000).error(), "the answer is larger than 1000 bytes");
  auto s = send_with_retry(c, HttpRequest::get(fake.url() + "/s"), "Fake");
  std::string got;
  ASSERT_TRUE(read_response_to(*s, [&](std::string_view piece) { got += piece; return ok(); }));
  EXPECT_EQ(got, "streamed body");
}

TEST(ErrorBodies, Readers) {
  EXPECT_EQ(api_error_message(kBusyMessage), "Resource has been exhausted");
  EXPECT_EQ(api_error_message(R"({"error":{"message":5}})"), "");
  EXPECT_EQ(api_error_message(R"({"message":"top"})"), "");
  EXPECT_EQ(api_error_message("<html>"), "");

  EXPECT_TRUE(gemini_quota_error(quota_body("PerDay")));
  EXPECT_TRUE(gemini_quota_error(R"({"error":{"details":[{},{"violations":[{"quotaMetric":"x_per_day"}]}]}})"));
  EXPECT_FALSE(gemini_quota_error(R"({"error":{"details":[{"violations":[{"quotaId":"perday"}]}]}})"));
  EXPECT_FALSE(gemini_quota_error(R"({"error":{"details":{"violations":[{"quotaId":"PerDay"}]}}})"));
  EXPECT_FALSE(gemini_quota_error("PerDay"));

  auto delay = [](const std::string& text) {
    return retry_delay_seconds(R"({"error":{"details":[{"retryDelay":")" + text + R"("}]}})");
  };
  EXPECT_EQ(delay("1.2s"), 2u);
  EXPECT_EQ(delay("7s"), 7u);
  EXPECT_EQ(delay("3"), 3u);
  EXPECT_EQ(delay("2.0sss"), 2u);
  EXPECT_EQ(delay("-4s"), 0u);
  EXPECT_EQ(delay("NaN"), 0u);
  EXPECT_EQ(delay("1e30s"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(delay("infinity"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(delay("soon"), std::nullopt);
  EXPECT_EQ(delay(" 5s"), std::nullopt);
  EXPECT_EQ(delay("0x10s"), std::nullopt);
  EXPECT_EQ(retry_delay_seconds(R"({"error":{"details":[{"retryDelay":5}]}})"), std::nullopt);

  EXPECT_EQ(retry_after_seconds("0"), 0u);
  EXPECT_EQ(retry_after_seconds("+7"), 7u);
  EXPECT_EQ(retry_after_seconds("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(retry_after_seconds("18446744073709551616"), std::nullopt);
  for (const char* bad : {"", "+", "-1", "1.5", " 5", "Wed, 21 Oct 2026 07:28:00 GMT", "5\xC3\xA9"})
    EXPECT_EQ(retry_after_seconds(bad), std::nullopt) << bad;
}

TEST(Secrets, KeysGoOnlyOverHttpsOrToThisComputer) {
  struct Case {
    std::string url;
    bool plain_remote;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/v1", false}, {"http://127.9.8.7/", false},  {"http://localhost:1/", false},
      {"http://LOCALHOST/", false},        {"http://[::1]:9/", false},    {"https://192.0.2.7/", false},
      {"http://192.0.2.7/", true},         {"http://127.0.0.1.example/", true},
      {"http://10.0.0.2:8080/", true},     {"http://example.com/", true}, {"http://[::2]/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(HttpRequest::get(c.url).plain_remote(), c.plain_remote) << c.url;

  // Refused before connecting. A loopback proxy stands in the way, so a request that did go
  // out would land there and never leave this computer.
  HttpFake proxy;
  proxy.fallback({.status = 200, .body = "{}"});
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  auto keyed = HttpRequest::post("http://192.0.2.7/v1beta/models/x:generateContent");
  keyed.secret_header("x-goog-api-key", "AIzaRemoteKey");
  auto refused = send_with_retry(client(kQuick), keyed, "Gemini");
  auto unkeyed = send_with_retry(client(kQuick), HttpRequest::get("http://192.0.2.7/open"), "Fake");
  ::unsetenv("http_proxy");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Couldn't reach Gemini: keys are only sent over https.");
  ASSERT_TRUE(unkeyed) << unkeyed.error();  // the rule is for keys only
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].header("x-goog-api-key"), std::nullopt);

  // Over loopback the key goes as it is; a busy server that echoes it doesn't get it shown.
  HttpFake fake;
  fake.fallback({.status = 503, .body = R"({"error":{"message":"key AIzaLoopKey is over its rate"}})"});
  auto req = HttpRequest::get(fake.url() + "/v1beta/models");
  req.secret_header("x-goog-api-key", "AIzaLoopKey");
  Recorder rec;
  auto busy = send_with_retry(client(), req, "Google", rec.options());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "Google kept answering that it was busy. key … is over its rate");
  ASSERT_EQ(fake.requests().size(), 5u);
  EXPECT_EQ(fake.requests()[0].header("x-goog-api-key"), "AIzaLoopKey");
}

TEST(ServiceUrl, EnvironmentOverTheBuiltInAddress) {
  ::unsetenv("MAVIKORD_URL_NOMINATIM");
  EXPECT_EQ(service_url("NOMINATIM", "https://nominatim.openstreetmap.org/"), "https://nominatim.openstreetmap.org");
  ::setenv("MAVIKORD_URL_NOMINATIM", "http://127.0.0.1:4567/", 1);
  EXPECT_EQ(service_url("NOMINATIM", "https://nominatim.openstreetmap.org"), "http://127.0.0.1:4567");
  ::setenv("MAVIKORD_URL_NOMINATIM", "", 1);
  EXPECT_EQ(service_url("NOMINATIM", "https://nominatim.openstreetmap.org"), "https://nominatim.openstreetmap.org");
  ::unsetenv("MAVIKORD_URL_NOMINATIM");
}

}  // namespace
}  // namespace mk

namespace mk {
namespace {

using test::RawConnection;
using test::ScriptedServer;

std::string head_only(int status, const std::string& reason, std::size_t length) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

// The request line of a head ("PUT /v1/shoot-key HTTP/1.1").
std::string request_line(const std::string& head) { return head.substr(0, head.find("\r\n")); }

// The library resends a request whose kept connection turned out closed before any answer
// came. A request that may change something (a key handed to a phone, an event posted) must
// reach the server once: the second copy could make the server act twice.
TEST(SentOnce, AChangeIsNotSentAgainWhenItsKeptConnectionIsReset) {
  std::mutex m;
  std::vector<std::string> lines;
  ScriptedServer server([&](RawConnection& c, int) {
    for (;;) {
      std::string head = c.read_head();
      if (head.empty()) return;
      std::size_t seen = 0;
      {
        std::lock_guard lock(m);
        lines.push_back(request_line(head));
        seen = lines.size();
      }
      if (head.starts_with("PUT")) {
        (void)c.read(2);  // the body, "{}"
        if (seen == 2) return c.reset();  // taken, then the connection dies
        c.write(head_only(200, "OK", 0));
        continue;
      }
      c.write(head_only(200, "OK", 2) + "{}");
    }
  });
  auto http = client();
  auto first = send_once_detailed(http, HttpRequest::get(server.url() + "/v1/shoot"));
  ASSERT_TRUE(first);
  ASSERT_TRUE(read_response_body(*first));
  HttpRequest put("PUT", server.url() + "/v1/shoot-key");
  put.secret_header("Authorization", "Bearer token-1234");
  put.header("Content-Type", "application/json");
  put.body("{}");
  auto second = send_once_detailed(http, std::move(put));
  EXPECT_FALSE(second) << "the answer of a resent copy came back";
  std::lock_guard lock(m);
  EXPECT_EQ(lines, (std::vector<std::string>{"GET /v1/shoot HTTP/1.1", "PUT /v1/shoot-key HTTP/1.1"}));
}

// A request with a body is held to idleness, not to a total: an upload that keeps moving takes
// as long as it needs, and one that stops ends once nothing moved for the limit.
TEST(TimeLimits, ABodyIsCutOffByIdlenessNotByItsTotal) {
  const HttpClientSettings idle_two{.connect_limit = 5s, .total_limit = 1s, .body_idle_limit = 2s};
  // The answer trickles in over 2.5 s, well past the total limit, never idle for long.
  ScriptedServer trickling([](RawConnection& c, int) {
    std::string head = c.read_head();
    if (head.empty()) return;
    if (head.starts_with("POST")) (void)c.read(5);
    const std::string body = "0123456789";
    c.write(head_only(201, "Created", body.size()));
    for (char ch : body) {
      std::this_thread::sleep_for(250ms);
      if (!c.write(std::string(1, ch))) return;
    }
  });
  HttpRequest post = HttpRequest::post(trickling.url() + "/events");
  post.body("hello");
  auto answer = send_once_detailed(client(idle_two), std::move(post));
  ASSERT_TRUE(answer) << answer.error().detail();
  auto body = read_response_body(*answer);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, "0123456789");

  // The same request held to the total alone is cut off: the total still rules what has no body.
  auto get = send_once_detailed(client(idle_two), HttpRequest::get(trickling.url() + "/events"));
  ASSERT_TRUE(get);
  EXPECT_FALSE(read_response_body(*get)) << "a request without a body outlived its total limit";
}

// A server that keeps a trickle going is never idle, yet a request with a body still ends by
// the ceiling its size gives (here one second and a body that takes no time at the rate),
// with a sentence naming that ceiling: whether the trickle is the answer's head or its body.
// It stops trickling after ten seconds, so a client without the ceiling gets an answer.
TEST(TimeLimits, ABodyThatKeepsTricklingEndsByTheCeilingOfItsSize) {
  const HttpClientSettings ceiling{.connect_limit = 5s, .total_limit = 1s, .body_idle_limit = 3s,
                                   .body_min_rate = 1000000000, .body_grace = 1s};
  const std::string expected = "it went on past the 1 seconds allowed for sending 5 bytes (1 seconds, and one more for every 1000000000 bytes)";
  for (bool in_head : {true, false}) {
    SCOPED_TRACE(in_head ? "a trickled head" : "a trickled body");
    ScriptedServer trickling([in_head](RawConnection& c, int) {
      if (c.read_head().empty()) return;
      (void)c.read(5);
      const std::string body(50, 'x');
      if (in_head) {
        if (!c.write("HTTP/1.1 200 OK\r\n")) return;
        for (int i = 0; i < 50; ++i) {
          std::this_thread::sleep_for(200ms);
          if (!c.write("X-Slow: " + std::to_string(i) + "\r\n")) return;
        }
        c.write("Content-Length: 50\r\n\r\n" + body);
        return;
      }
      c.write(head_only(200, "OK", body.size()));
      for (char ch : body) {
        std::this_thread::sleep_for(200ms);
        if (!c.write(std::string(1, ch))) return;
      }
    });
    HttpRequest post = HttpRequest::post(trickling.url() + "/events");
    post.body("hello");
    const auto t0 = std::chrono::steady_clock::now();
    auto answer = send_once_detailed(client(ceiling), std::move(post));
    if (in_head) {
      ASSERT_FALSE(answer) << "the trickled head outlived the ceiling";
      EXPECT_EQ(answer.error().kind, Kind::tooSlow);
      EXPECT_EQ(answer.error().detail(), expected);
    } else {
      ASSERT_TRUE(answer) << answer.error().detail();
      auto body = read_answer_text(*answer, 1000);
      ASSERT_FALSE(body) << "the trickled body outlived the ceiling";
      EXPECT_EQ(body.error().kind, Kind::tooSlow);
      EXPECT_EQ(body.error().words(), expected);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
  }
  // The ceiling grows with the body: 5 bytes at 1 byte a second and one second more is six.
  const HttpClientSettings by_size{.connect_limit = 5s, .total_limit = 1s, .body_idle_limit = 3s,
                                   .body_min_rate = 1, .body_grace = 1s};
  ScriptedServer slow([](RawConnection& c, int) {
    if (c.read_head().empty()) return;
    (void)c.read(5);
    c.write(head_only(200, "OK", 10));
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(300ms);  // 3 s in all: within six
      if (!c.write("y")) return;
    }
  });
  HttpRequest post = HttpRequest::post(slow.url() + "/events");
  post.body("hello");
  auto answer = send_once_detailed(client(by_size), std::move(post));
  ASSERT_TRUE(answer) << answer.error().detail();
  auto body = read_answer_text(*answer, 1000);
  ASSERT_TRUE(body) << body.error().words();
  EXPECT_EQ(*body, std::string(10, 'y'));
}

// A server that takes the body and goes quiet: the idle limit ends it, as a time-out. (The
// library averages over the last few seconds, so this takes some 5 s past the last byte.)
TEST(TimeLimits, ABodyToAServerThatGoesQuietEndsByTheIdleLimit) {
  const HttpClientSettings idle_one{.connect_limit = 5s, .total_limit = 1s, .body_idle_limit = 1s};
  SilentServer silent;
  HttpRequest stalled = HttpRequest::post(silent.url() + "/events");
  stalled.body("hello");
  const auto t0 = std::chrono::steady_clock::now();
  auto quiet = send_once_detailed(client(idle_one), std::move(stalled));
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().kind, Kind::timedOut) << quiet.error().detail();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 900ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
}

}  // namespace
}  // namespace mk
