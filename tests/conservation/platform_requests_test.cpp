// The EarthRanger and Gundi commands against TLS fakes on 127.0.0.1 whose certificate a test
// authority signed: each request's method, path, headers and body, the answers passed on,
// the order of the steps, redirects that must not carry a secret, and the sentences for
// requests that got no answer, through the real client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "common/text.h"
#include "conservation/earthranger.h"
#include "conservation/platform_client.h"
#include "fakes/http_fake.h"
#include "support/temp_dir.h"
#include "support/test_host.h"
#include "test_ca.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* kService = "Mavikord for Conservation";
constexpr const char* kToken = "er-token-1234";
constexpr const char* kKey = "gundi-key-1234";

// A port nothing listens on.

class Platforms : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!mk::test::test_ca().ready) GTEST_SKIP() << mk::test::test_ca().why_not;
    trust = std::make_unique<mk::test::TrustTestCa>();
    fake = std::make_unique<mk::test::HttpFake>(mk::test::test_ca().server);
    host.services().credentials = store;
    site = "127.0.0.1:" + std::to_string(fake->port());
    ::setenv("MAVIKORD_URL_GUNDI", (fake->url() + "/v2").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("MAVIKORD_URL_GUNDI"); }

  void save_token() { ASSERT_TRUE(store->write(kService, "earthranger:" + site, kToken)); }
  void save_key() { ASSERT_TRUE(store->write(kService, "gundi", kKey)); }
  std::string photo(const std::string& name, const std::string& bytes) {
    mk::test::write_file(dir / name, bytes);
    return (dir / name).string();
  }

  std::unique_ptr<mk::test::TrustTestCa> trust;
  std::unique_ptr<mk::test::HttpFake> fake;
  mk::test::TestHost host;
  std::shared_ptr<mk::MemoryCredentialStore> store = std::make_shared<mk::MemoryCredentialStore>();
  mk::test::TempDir dir;
  std::string site;
};

void expect_platform_headers(const mk::test::SeenRequest& r) {
  EXPECT_EQ(r.header("user-agent"), "Mavikord-for-Conservation/0.9.1");
  EXPECT_EQ(r.header("accept"), "application/json");
}

TEST_F(Platforms, EarthRangerRequestsCarryTheirHeadersAndAnswersAreUnwrapped) {
  save_token();
  fake->push({.status = 200, .body = R"({"data":[{"value":"fire_rep","display":"Fire"}]})"});
  fake->push({.status = 200, .body = R"([{"value":"x"}])"});
  fake->push({.status = 200, .body = R"({"data":null})"});
  fake->push({.status = 201, .body = R"({"data":{"id":"e-77","serial_number":5}})"});
  // Typed with a scheme and a path, the site still reaches its https base.
  EXPECT_EQ(host.call("er_event_types", {{"site", "https://" + site + "/admin"}}).value(),
            json::parse(R"([{"value":"fire_rep","display":"Fire"}])"));
  EXPECT_EQ(host.call("er_event_types", {{"site", site}}).value(), json::parse(R"([{"value":"x"}])"));
  EXPECT_EQ(host.call("er_event_types", {{"site", site}}).value(), json(nullptr));
  json event = {{"event_type", "fire_rep"}, {"location", {{"latitude", -2.5}, {"longitude", 34.1}}}};
  EXPECT_EQ(host.call("er_post_event", {{"site", site}, {"body", event}}).value(),
            json::parse(R"({"id":"e-77","serial_number":5})"));

  auto seen = fake->requests();
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& r : seen) {
    expect_platform_headers(r);
    EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + kToken);
  }
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/api/v1.0/activity/events/eventtypes");
  EXPECT_EQ(seen[3].method, "POST");
  EXPECT_EQ(seen[3].path, "/api/v1.0/activity/events");
  EXPECT_EQ(seen[3].header("content-type"), "application/json");
  EXPECT_EQ(seen[3].body, event.dump());
}

TEST_F(Platforms, EarthRangerRefusalsGiveTheirSentences) {
  save_token();
  fake->push({.status = 400, .body = std::string(1000, 'v'), .content_type = "text/plain"});
  fake->push({.status = 401, .body = "{}"});
  fake->push({.status = 404, .body = "{}"});
  EXPECT_EQ(host.call("er_post_event", {{"site", site}, {"body", json::object()}}).error(),
            "EarthRanger said 400 for the new event: " + std::string(400, 'v'));
  EXPECT_EQ(host.call("er_event_types", {{"site", site}}).error(),
            "EarthRanger refused the token (401). Check it in Settings.");
  EXPECT_EQ(host.call("er_event_types", {{"site", site}}).error(),
            "EarthRanger couldn't find the event types (404). Check the site address.");
  // A site without a token fails at the token step and sends nothing.
  EXPECT_EQ(host.call("er_event_types", {{"site", "127.0.0.1:1"}}).error(),
            "No EarthRanger token saved for this site. Add one in Settings.");
  EXPECT_EQ(fake->requests().size(), 3u);
}

TEST_F(Platforms, EarthRangerUploadSendsTheFileAsOnePart) {
  save_token();
  const std::string bytes = std::string("\xff\xd8\xff\xe0 photo \r\n--x\r\n", 18) + std::string(300000, 'p');
  std::string path = photo("IMG_0042.JPG", bytes);
  fake->push({.status = 201, .body = R"({"id":"f1"})"});
  EXPECT_EQ(host.call("er_upload_file", {{"site", site}, {"eventId", "a1b2-c3"}, {"path", path}}).value(), json(nullptr));
  auto seen = fake->requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& r = seen[0];
  expect_platform_headers(r);
  EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/v1.0/activity/event/a1b2-c3/files/");
  EXPECT_TRUE(std::regex_match(r.header("content-type").value_or(""),
                               std::regex("multipart/form-data; boundary=----mavikord[0-9]+")))
      << r.header("content-type").value_or("");
  // The length announced is that of head, file and tail exactly (nothing chunked, nothing more).
  const std::string boundary = r.header("content-type").value_or("").substr(30);
  const std::string head = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"filecontent.file\"; filename=\"IMG_0042.JPG\"\r\n"
                           "Content-Type: image/jpeg\r\n\r\n";
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(r.header("content-length"), std::to_string(head.size() + bytes.size() + tail.size()));
  ASSERT_EQ(r.parts.size(), 1u);
  EXPECT_EQ(r.parts[0].name, "filecontent.file");
  EXPECT_EQ(r.parts[0].filename, "IMG_0042.JPG");
  EXPECT_EQ(r.parts[0].content_type, "image/jpeg");
  EXPECT_TRUE(r.parts[0].content == bytes) << "the file arrived changed";

  // The subject names the file unescaped while the part's head carries the safe name.
  std::string quoted = photo("a\"b.jpg", "q");
  fake->push({.status = 500, .body = "boom", .content_type = "text/plain"});
  EXPECT_EQ(host.call("er_upload_file", {{"site", site}, {"eventId", "e1"}, {"path", quoted}}).error(),
            "EarthRanger said 500 for the photo a\"b.jpg: boom");
  EXPECT_EQ(fake->requests().at(1).parts.at(0).filename, "a_b.jpg");
}

TEST_F(Platforms, EarthRangerUploadStepsComeInTheirOrder) {
  std::string good = photo("IMG_1.JPG", "x");
  std::string missing = (dir / "missing.jpg").string();
  struct Case {
    std::string site, event_id, path, want;
  };
  const std::string bad_site = "That isn't an EarthRanger site address (https://yourpark.pamdas.org).";
  const Case cases[] = {
      // A relative path is refused before anything else: it would send a file nobody chose.
      {site, "bad id", "IMG_1.JPG", "Not a full file path: IMG_1.JPG"},
      {site, "a1b2 c3", missing, "Bad event id."},
      {site, "a1/b2", missing, "Bad event id."},
      {site, "caf\u00e9", missing, "Bad event id."},
      {site, "", missing, "Bad event id."},
      // The file is opened before the site is looked at.
      {"bad site", "e1", missing, "Couldn't read missing.jpg: No such file or directory (os error 2)"},
      {"bad site", "e1", good, bad_site},
      {site, "e1", good, "No EarthRanger token saved for this site. Add one in Settings."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto got = host.call("er_upload_file", {{"site", c.site}, {"eventId", c.event_id}, {"path", c.path}});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
  }
  EXPECT_TRUE(fake->requests().empty());
}

TEST_F(Platforms, ARedirectIsNotFollowedWithASecret) {
  mk::test::HttpFake elsewhere(mk::test::test_ca().server);
  elsewhere.fallback({.status = 200, .body = "{}"});
  save_token();
  save_key();
  const std::string to = elsewhere.url() + "/stolen";
  fake->push({.status = 302, .body = "", .headers = {{"Location", to}}});
  fake->push({.status = 302, .body = "", .headers = {{"Location", to}}});
  EXPECT_EQ(host.call("er_event_types", {{"site", site}}).error(), "EarthRanger said 302 for the event types: ");
  EXPECT_EQ(host.call("gundi_post_event", {{"body", json::object()}}).error(), "Gundi said 302 for the event: ");
  EXPECT_EQ(fake->requests().size(), 2u);
  EXPECT_TRUE(elsewhere.requests().empty()) << "a token travelled to the host a redirect named";
}

TEST_F(Platforms, GundiRequestsCarryTheKeyAndNoAuthorization) {
  save_key();
  std::string path = photo("IMG_0042.JPG", "jpeg bytes");
  fake->push({.status = 200, .body = R"({"object_id":"0f3c-11","created_at":"2026-12-17"})"});
  fake->push({.status = 201, .body = "{}"});
  json event = {{"title", "Snare found"}, {"event_type", "snare"}};
  EXPECT_EQ(host.call("gundi_post_event", {{"body", event}}).value(), json("0f3c-11"));
  EXPECT_EQ(host.call("gundi_upload", {{"objectId", "0f3c-11"}, {"path", path}}).value(), json(nullptr));
  auto seen = fake->requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    expect_platform_headers(r);
    EXPECT_EQ(r.header("apikey"), kKey);
    EXPECT_EQ(r.header("authorization"), std::nullopt);
    EXPECT_EQ(r.method, "POST");
  }
  EXPECT_EQ(seen[0].path, "/v2/events/");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body, event.dump());
  EXPECT_EQ(seen[1].path, "/v2/events/0f3c-11/attachments/");
  ASSERT_EQ(seen[1].parts.size(), 1u);
  EXPECT_EQ(seen[1].parts[0].name, "file1");
  EXPECT_EQ(seen[1].parts[0].content_type, "image/jpeg");
  EXPECT_EQ(seen[1].parts[0].content, "jpeg bytes");
}

// Answers that can't be passed on to the page: nested past the reader's limit (a hundred
// thousand levels, or one past 128) or larger than the answer limit couldn't be read.
TEST_F(Platforms, AnswersNestedTooDeepOrTooLargeCouldntBeRead) {
  save_token();
  save_key();
  auto nested = [](int levels) {
    return "{\"data\":" + std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']') + "}";
  };
  // The 129th level opens at byte 136 of the line.
  const std::string too_deep = "recursion limit exceeded at line 1 column 136";
  fake->push({.status = 200, .body = nested(100'000)});
  fake->push({.status = 201, .body = nested(128)});
  fake->push({.status = 200, .body = nested(127)});
  fake->push({.status = 200, .body = "[" + std::string(mk::kPlatformAnswerLimit, ' ') + "]"});
  fake->push({.status = 200, .body = nested(100'000)});
  EXPECT_EQ(host.call("er_event_types", {{"site", site}}).error(), "EarthRanger's answer for the event types couldn't be read: " + too_deep);
  EXPECT_EQ(host.call("er_post_event", {{"site", site}, {"body", json::object()}}).error(),
            "EarthRanger's answer for the new event couldn't be read: " + too_deep);
  EXPECT_EQ(host.call("er_event_types", {{"site", site}}).value(), json::parse(nested(127))["data"]);
  EXPECT_EQ(host.call("er_event_types", {{"site", site}}).error(),
            "EarthRanger's answer for the event types couldn't be read: the answer is larger than 16777216 bytes");
  auto gundi = host.call("gundi_post_event", {{"body", {{"a", 1}}}});
  ASSERT_FALSE(gundi);
  EXPECT_TRUE(gundi.error().starts_with("Gundi's answer for ")) << gundi.error();
  EXPECT_TRUE(gundi.error().ends_with(" couldn't be read: " + too_deep)) << gundi.error();
}

TEST_F(Platforms, GundiEventIdsAndRefusals) {
  save_key();
  const std::string no_id = "Gundi didn't return an id for the event.";
  struct Case {
    int status;
    std::string body, want;  // want: "=" then the id, or the sentence
  };
  const Case cases[] = {
      {200, R"({"object_id":"0f3c-11"})", "=0f3c-11"},
      {201, R"([{"object_id":"first"},{"object_id":"second"}])", "=first"},
      {200, "[]", no_id},
      {200, R"({"id":"x"})", no_id},
      {200, R"({"object_id":42})", no_id},
      {200, R"({"object_id":""})", no_id},
      {200, "", no_id},
      {400, std::string(1000, 'g'), "Gundi didn't accept the event: " + std::string(400, 'g')},
      {403, "", "Gundi refused the API key (403). Check it in Settings, and that its route is turned on."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 30));
    fake->push({.status = c.status, .body = c.body});
    auto got = host.call("gundi_post_event", {{"body", {{"a", 1}}}});
    if (c.want.starts_with("=")) EXPECT_EQ(got.value(), json(c.want.substr(1)));
    else EXPECT_EQ(got.error(), c.want);
  }
}

TEST_F(Platforms, GundiUploadStepsComeInTheirOrder) {
  std::string missing = (dir / "missing.jpg").string();
  EXPECT_EQ(host.call("gundi_upload", {{"objectId", "a/b"}, {"path", missing}}).error(), "Bad event id.");
  EXPECT_EQ(host.call("gundi_upload", {{"objectId", "a b"}, {"path", missing}}).error(), "Bad event id.");
  EXPECT_EQ(host.call("gundi_upload", {{"objectId", "e1"}, {"path", missing}}).error(),
            "No Gundi API key saved. Add one in Settings.");
  EXPECT_EQ(host.call("gundi_post_event", {{"body", json::object()}}).error(),
            "No Gundi API key saved. Add one in Settings.");
  save_key();
  EXPECT_EQ(host.call("gundi_upload", {{"objectId", "e1"}, {"path", missing}}).error(),
            "Couldn't read missing.jpg: No such file or directory (os error 2)");
  EXPECT_EQ(host.call("gundi_upload", {{"objectId", "e1"}, {"path", "missing.jpg"}}).error(),
            "Not a full file path: missing.jpg");
  EXPECT_TRUE(fake->requests().empty());
  // The key never travels over plain http, whatever the setting says.
  ::setenv("MAVIKORD_URL_GUNDI", ("http://127.0.0.1:" + std::to_string(fake->port()) + "/v2").c_str(), 1);
  EXPECT_EQ(host.call("gundi_post_event", {{"body", json::object()}}).error(),
            "The Gundi address in MAVIKORD_URL_GUNDI must be an https address.");
  EXPECT_TRUE(fake->requests().empty());
}

// A 2xx answer whose body never arrives whole isn't known to be a success: the event may or
// may not exist, and the user is told so instead of reading null.
TEST_F(Platforms, ASuccessWhoseAnswerIsLostIsAFailure) {
  save_token();
  save_key();
  const std::string broke = "it broke off (";
  const std::string look = "so the site may have taken the request; look there before sending it again";
  fake->push({.status = 201, .body = R"({"id":"e1","title":"x"})", .stall_after = 5, .cut_off = true});
  auto er = host.call("er_post_event", {{"site", site}, {"body", json::object()}});
  ASSERT_FALSE(er) << "a cut-off answer read as success";
  EXPECT_TRUE(er.error().starts_with("EarthRanger's answer for the new event couldn't be read: " + broke)) << er.error();
  EXPECT_TRUE(er.error().ends_with(look)) << er.error();

  fake->push({.status = 201, .body = R"({"object_id":"o1"})", .stall_after = 5, .cut_off = true});
  auto gundi = host.call("gundi_upload", {{"objectId", "o1"}, {"path", photo("IMG_2.JPG", "y")}});
  ASSERT_FALSE(gundi) << "a cut-off answer read as success";
  EXPECT_TRUE(gundi.error().starts_with("Gundi's answer for the photo IMG_2.JPG couldn't be read: " + broke)) << gundi.error();

  // A body that stalls past the client's limit says so in words, not in the library's.
  fake->push({.status = 200, .body = R"({"data":[]})", .stall_after = 3});
  mk::EarthRangerReach quick{*store, {.connect_limit = 5s, .total_limit = 1s, .body_idle_limit = 1s}};
  auto stalled = mk::er_event_types(quick, site);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "EarthRanger's answer for the event types couldn't be read: it stopped coming in (a slow or "
                             "dropped connection), " + look);

  // An empty success stays null, and another status with a lost body keeps its own sentence.
  fake->push({.status = 201, .body = ""});
  EXPECT_EQ(host.call("er_post_event", {{"site", site}, {"body", json::object()}}).value(), json(nullptr));
  fake->push({.status = 500, .body = "boom", .stall_after = 1, .cut_off = true});
  EXPECT_EQ(host.call("er_post_event", {{"site", site}, {"body", json::object()}}).error(),
            "EarthRanger said 500 for the new event: ");
}

// A site that refuses an upload by its size answers before the body goes and closes the
// connection: the user reads the site's status, not "Broken pipe".
TEST_F(Platforms, AnUploadRefusedBeforeItsBodyKeepsTheSitesAnswer) {
  std::atomic<bool> asked_first{false};
  mk::test::ScriptedServer refusing(
      [&](mk::test::RawConnection& c, int) {
        std::string head = mk::ascii_lower(c.read_head());
        if (head.empty()) return;
        // Without the question the body is already on its way, and the reset below lands on a
        // client still writing it ("Broken pipe"), or not, as the timing falls.
        asked_first = head.find("\r\nexpect: 100-continue\r\n") != std::string::npos;
        c.write("HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n"
                "Connection: close\r\n\r\ntoo big");
        c.reset();  // what closing with the body unread does
      },
      mk::test::test_ca().server);
  const std::string at = "127.0.0.1:" + std::to_string(refusing.port());
  ASSERT_TRUE(store->write(kService, "earthranger:" + at, kToken));
  std::string big = photo("BIG.JPG", std::string(8 << 20, 'b'));
  auto got = host.call("er_upload_file", {{"site", at}, {"eventId", "e1"}, {"path", big}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "EarthRanger said 413 for the photo BIG.JPG: too big");
  EXPECT_TRUE(asked_first.load()) << "the photo went without asking whether the site takes it";
}

// An upload that keeps moving is never cut short by the time it takes; one that stops is.
TEST_F(Platforms, AnUploadIsLimitedByIdlenessNotByItsLength) {
  save_token();
  // The site reads the photo slowly: about 2 s for the whole, past a 1 s total limit.
  mk::test::ScriptedServer slow(
      [](mk::test::RawConnection& c, int) {
        std::string head = c.read_head();
        if (head.empty()) return;
        if (head.find("100-continue") != std::string::npos) c.write("HTTP/1.1 100 Continue\r\n\r\n");
        auto at = head.find("Content-Length: ");
        std::size_t left = std::stoul(head.substr(at + 16));
        while (left > 0) {
          std::string got = c.read(std::min<std::size_t>(left, 16 << 10));
          if (got.empty()) return;
          left -= got.size();
          std::this_thread::sleep_for(10ms);
        }
        c.write("HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"id\":\"f1\"}");
      },
      mk::test::test_ca().server);
  const std::string at = "127.0.0.1:" + std::to_string(slow.port());
  ASSERT_TRUE(store->write(kService, "earthranger:" + at, kToken));
  std::string path = photo("SLOW.JPG", std::string(3 << 20, 's'));
  mk::EarthRangerReach quick{*store, {.connect_limit = 5s, .total_limit = 1s, .body_idle_limit = 3s}};
  auto sent = mk::er_upload_file(quick, at, "e1", path);
  EXPECT_TRUE(sent) << sent.error();
}

TEST_F(Platforms, NoAnswerGivesTheSentenceOfItsKind) {
  save_token();
  // Nothing listens: a connect failure, with the client's detail behind it.
  const std::string closed = "127.0.0.1:" + std::to_string(mk::test::closed_loopback_port());
  ASSERT_TRUE(store->write(kService, "earthranger:" + closed, kToken));
  auto refused = host.call("er_event_types", {{"site", closed}});
  EXPECT_TRUE(refused.error().starts_with(
      "Couldn't reach EarthRanger: no connection to 127.0.0.1 (no internet, or the site is down). Details: "))
      << refused.error();
  EXPECT_EQ(refused.error().find(kToken), std::string::npos);

  // A certificate nobody vouches for: the client's own text, and the server sees no request.
  mk::test::HttpFake impostor(mk::test::test_ca().untrusted);
  impostor.fallback({.status = 200, .body = "{}"});
  const std::string impostor_site = "127.0.0.1:" + std::to_string(impostor.port());
  ASSERT_TRUE(store->write(kService, "earthranger:" + impostor_site, kToken));
  auto untrusted = host.call("er_event_types", {{"site", impostor_site}});
  EXPECT_TRUE(untrusted.error().starts_with("Couldn't reach EarthRanger: SSL peer certificate or SSH remote key was not OK ("))
      << untrusted.error();
  EXPECT_TRUE(impostor.requests().empty());

  auto client = mk::conservation_http_client({.connect_limit = 400ms, .total_limit = 400ms}).value();
  // A server that takes the connection and never speaks: a time-out.
  mk::test::SilentServer silent;
  auto hung = client.send(mk::HttpRequest::get("https://127.0.0.1:" + std::to_string(silent.port()) + "/api"));
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().kind, mk::Kind::timedOut);
  EXPECT_EQ(mk::reach_error_text(hung.error(), "Gundi"),
            "Couldn't reach Gundi: 127.0.0.1 didn't answer in time (a slow or dropped connection).");

  // A name no resolver knows.
  auto nowhere = mk::conservation_http_client({.connect_limit = 20s, .total_limit = 20s})
                     .value()
                     .send(mk::HttpRequest::get("https://park.example.invalid/api/v1.0"));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(mk::reach_error_text(nowhere.error(), "EarthRanger"),
            "Couldn't reach EarthRanger: park.example.invalid can't be found. Check the site address in Settings, or "
            "there's no internet here.")
      << nowhere.error().description << " /" << nowhere.error().cause;
}

}  // namespace
