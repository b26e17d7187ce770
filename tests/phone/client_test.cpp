// The phone client: typed addresses, URLs, caps, the idle limit, worded failures, the probe,
// and that no proxy ever sees a request.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes/fake_phone.h"
#include "fakes/http_fake.h"
#include "phone/phone_client.h"
#include "phone/phone_texts.h"

namespace mk {
namespace {

using test::FakePhone;
using test::PhoneAnswer;

TEST(PhoneAddress, TypedAddresses) {
  struct Case { const char* typed; const char* host; int port; const char* error; };
  for (const Case& c : {Case{"  http://192.168.1.20:8777/  ", "192.168.1.20", 8777, nullptr},
                        Case{"http://http://phone.local", "phone.local", 8777, nullptr},
                        Case{"192.168.1.20", "192.168.1.20", 8777, nullptr},
                        Case{"192.168.1.20:+80", "192.168.1.20", 80, nullptr},
                        Case{"fe80::1", "fe80::1", 8777, nullptr},
                        Case{"[fe80::1]:9000", "fe80::1", 9000, nullptr},
                        Case{"[fe80::1]junk", "fe80::1", 8777, nullptr},
                        Case{"\u3000phone-2.local\u00a0", "phone-2.local", 8777, nullptr},
                        Case{"192.168.1.20:", nullptr, 0, phone_text::kBadPort},
                        Case{"192.168.1.20:x", nullptr, 0, phone_text::kBadPort},
                        Case{"192.168.1.20:-1", nullptr, 0, phone_text::kBadPort},
                        Case{"192.168.1.20:65536", nullptr, 0, phone_text::kBadPort},
                        Case{"https://192.168.1.20", nullptr, 0, phone_text::kBadPort},
                        Case{"[fe80::1", nullptr, 0, phone_text::kAddressIncomplete},
                        Case{"  / ", nullptr, 0, phone_text::kTypeAddress},
                        Case{"", nullptr, 0, phone_text::kTypeAddress},
                        // Hosts that would aim the URL elsewhere.
                        Case{"evil.com/x", nullptr, 0, phone_text::kAddressIncomplete},
                        Case{"user@evil.com", nullptr, 0, phone_text::kAddressIncomplete},
                        Case{"a?b:80", nullptr, 0, phone_text::kAddressIncomplete},
                        Case{"a#b", nullptr, 0, phone_text::kAddressIncomplete},
                        Case{"my phone", nullptr, 0, phone_text::kAddressIncomplete},
                        Case{":80", nullptr, 0, phone_text::kAddressIncomplete},
                        Case{"[]:80", nullptr, 0, phone_text::kAddressIncomplete}}) {
    auto a = parse_phone_address(c.typed);
    if (c.error) {
      ASSERT_FALSE(a) << c.typed;
      EXPECT_EQ(a.error(), c.error) << c.typed;
    } else {
      ASSERT_TRUE(a) << c.typed << ": " << a.error();
      EXPECT_EQ(a->host, c.host) << c.typed;
      EXPECT_EQ(a->port, c.port) << c.typed;
    }
  }
}

TEST(PhoneAddress, UrlsAndPaths) {
  EXPECT_EQ(phone_base_url("fe80::1", 8777), "http://[fe80::1]:8777");
  EXPECT_EQ(phone_base_url("[fe80::1]", 8777), "http://[fe80::1]:8777");
  EXPECT_EQ(phone_base_url(" 192.168.1.5 ", 80), "http://192.168.1.5:80");
  EXPECT_EQ(escape_url_path("Photos/IMG 01#.jpg"), "Photos/IMG%2001%23.jpg");
  EXPECT_EQ(escape_url_path("a-._~/Z9"), "a-._~/Z9");
  EXPECT_EQ(escape_url_path("caf\xc3\xa9?%"), "caf%C3%A9%3F%25");
}

TEST(PhoneAddress, LocalNetworkAndHint) {
  for (const char* local : {"127.0.0.1", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.0.9", "100.64.0.1",
                            "100.127.255.255", "169.254.3.4", "::1", "fc00::1", "fd12::1", "fe80::1", "fe80::1%eth0",
                            "::ffff:192.168.1.5"})
    EXPECT_TRUE(is_local_network_address(local)) << local;
  for (const char* remote : {"8.8.8.8", "172.32.0.1", "172.15.255.255", "100.128.0.1", "192.169.0.1", "2001:db8::5",
                             "::ffff:8.8.8.8", "fec0::1", "phone.local", ""})
    EXPECT_FALSE(is_local_network_address(remote)) << remote;

  auto on = [](const char* local) { return [local](std::string_view) { return std::optional<std::string>(local); }; };
  EXPECT_EQ(network_mismatch_hint("192.168.1.20", on("192.168.5.2")),
            ". This computer is on 192.168.5.2 and the phone on 192.168.1.20: different networks. Put both on the same "
            "Wi-Fi (not a second router or extender with its own network), or join this computer to the phone's hotspot");
  EXPECT_FALSE(network_mismatch_hint("192.168.1.20", on("192.168.1.77")));
  EXPECT_FALSE(network_mismatch_hint("192.168.1.20", on("127.0.0.1")));
  EXPECT_FALSE(network_mismatch_hint("192.168.1.20", on("0.0.0.0")));
  EXPECT_FALSE(network_mismatch_hint("phone.local", on("192.168.5.2")));
  EXPECT_FALSE(network_mismatch_hint("8.8.8.8", on("192.168.5.2")));
  EXPECT_FALSE(network_mismatch_hint("192.168.1.20", [](std::string_view) { return std::optional<std::string>(); }));
}

Result<std::string> fetch(FakePhone& phone, std::uint64_t cap, std::chrono::milliseconds idle = kPhoneIdleLimit) {
  MK_ASSIGN(client, phone_http_client());
  auto answer = send_once_detailed(client, HttpRequest::get(phone_base_url(phone.address(), phone.port()) + "/v1/info"));
  if (!answer) return fail(phone_connect_error(answer.error()));
  return read_phone_answer(*answer, cap, idle);
}

TEST(PhoneAnswers, CapsAreInclusiveAndALyingLengthIsRefusedAtOnce) {
  FakePhone phone;
  phone.info({.body = std::string(65536, 'x')});
  auto whole = fetch(phone, kDefaultCap);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), 65536u);

  // Declares one byte more and then stalls: refused from the header, no byte waited for.
  phone.info({.body = "", .declared_length = 65537});
  auto start = std::chrono::steady_clock::now();
  auto lying = fetch(phone, kDefaultCap);
  ASSERT_FALSE(lying);
  EXPECT_EQ(lying.error(), "the phone's answer is too big");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  phone.info({.chunks = {std::string(40000, 'a'), std::string(25537, 'b')}});
  auto chunked = fetch(phone, kDefaultCap);
  ASSERT_FALSE(chunked);
  EXPECT_EQ(chunked.error(), "the phone's answer is too big");
}

TEST(PhoneAnswers, IdleLimitIsPerChunk) {
  FakePhone phone;
  phone.info({.chunks = {"a", "b", "c"}, .chunk_every = std::chrono::milliseconds(1500)});
  auto steady = fetch(phone, kDefaultCap, std::chrono::seconds(2));
  ASSERT_TRUE(steady) << steady.error();
  EXPECT_EQ(*steady, "abc");
  phone.info({.chunks = {"a", "b"}, .chunk_every = std::chrono::milliseconds(2500)});
  auto slow = fetch(phone, kDefaultCap, std::chrono::seconds(2));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), phone_text::kNoAnswer);
}

TEST(PhoneAnswers, TransportFailuresAreWorded) {
  auto client = phone_http_client();
  ASSERT_TRUE(client);
  test::SilentServer silent;
  HttpSendOptions quick;
  quick.total_limit = std::chrono::milliseconds(800);
  auto timed = send_once_detailed(*client, HttpRequest::get(silent.url() + "/v1/info"), quick);
  ASSERT_FALSE(timed);
  EXPECT_EQ(phone_connect_error(timed.error()), phone_text::kNoAnswer);

  int closed_port;
  { FakePhone gone; closed_port = gone.port(); }
  auto refused = probe_phone(*client, "127.0.0.1", static_cast<std::uint16_t>(closed_port));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::string("Couldn't reach the phone at 127.0.0.1: ") + phone_text::kNobodyListening);

  HttpSendFailure other{Kind::other, "Failure when receiving data from the peer", " Connection reset", "h"};
  EXPECT_EQ(phone_connect_error(other), "Connection reset");
}

TEST(PhoneAnswers, RefusalsBecomeOneSentence) {
  FakePhone phone;
  auto client = phone_http_client();
  ASSERT_TRUE(client);
  struct Case { int status; std::string body; std::string sentence; };
  std::string long_error(500, 'e');
  for (const Case& c : std::vector<Case>{
           {403, R"({"error":"Link screen closed"})", "S: Link screen closed"},
           {400, R"({"error":")" + long_error + R"("})", "S: " + std::string(300, 'e')},
           {400, R"({"error":"   "})", "S: the phone answered 400 Bad Request."},
           {500, "not json", "S: the phone answered 500 Internal Server Error."},
           {404, R"({"error":5})", "S: the phone answered 404 Not Found."},
           {599, "", "S: the phone answered 599 <unknown status code>."}}) {
    phone.info({.status = c.status, .body = c.body});
    auto answer = send_once_detailed(*client, HttpRequest::get(phone_base_url("127.0.0.1", phone.port()) + "/v1/info"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(phone_answer_error(*answer, "S"), c.sentence) << c.body;
  }
  // 300 characters, not bytes.
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "\xc3\xa9";
  phone.info({.status = 400, .body = R"({"error":")" + wide + R"("})"});
  auto answer = send_once_detailed(*client, HttpRequest::get(phone_base_url("127.0.0.1", phone.port()) + "/v1/info"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(phone_answer_error(*answer, "S"), "S: " + wide.substr(0, 600));
}

TEST(PhoneProbe, ChecksTheApp) {
  FakePhone phone;
  auto client = phone_http_client();
  ASSERT_TRUE(client);
  auto port = static_cast<std::uint16_t>(phone.port());
  struct Case { std::string body; int status; const char* error; };
  for (const Case& c : std::vector<Case>{
           {FakePhone::info_body(), 200, nullptr},
           {FakePhone::info_body("0123456789abcdef", "Anna's Pixel", 0), 200, nullptr},
           {FakePhone::info_body("0123456789abcdef", "Pixel", 3), 200, "Pixel runs a newer Mavikord Field; update Mavikord."},
           {FakePhone::info_body("bad", "Pixel", 3), 200, "Pixel runs a newer Mavikord Field; update Mavikord."},
           {FakePhone::info_body("0123456789abcdeg"), 200, phone_text::kBadId},
           {R"({"id":"0123456789abcdef","device":"D","platform":"ios","app":"Other"})", 200, phone_text::kNotTheApp},
           {R"({"id":"0123456789abcdef","device":"D","platform":"ios","app":"Mavikord Field","v":2.5})", 200, phone_text::kNotTheApp},
           {"[]", 200, phone_text::kNotTheApp},
           {R"({"error":"busy"})", 503, "Couldn't read the phone's details: busy"}}) {
    phone.info({.status = c.status, .body = c.body});
    auto info = probe_phone(*client, "127.0.0.1", port);
    if (c.error) {
      ASSERT_FALSE(info) << c.body;
      EXPECT_EQ(info.error(), c.error) << c.body;
    } else {
      ASSERT_TRUE(info) << c.body << ": " << info.error();
      EXPECT_EQ(info->id, "0123456789abcdef");
    }
  }
  auto seen = phone.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].path, "/v1/info");
  EXPECT_EQ(seen[0].headers.count("authorization"), 0u);
  EXPECT_EQ(seen[0].headers.count("user-agent"), 0u);
}

TEST(PhoneProbe, NoProxyWhateverTheEnvironmentSays) {
  test::HttpFake proxy;
  proxy.fallback({.status = 200, .body = FakePhone::info_body()});
  FakePhone phone("127.0.0.2");  // outside the client's loopback no-proxy list
  phone.info({.body = FakePhone::info_body()});
  for (const char* var : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) ::setenv(var, proxy.url().c_str(), 1);
  auto client = phone_http_client();
  ASSERT_TRUE(client);
  auto info = probe_phone(*client, "127.0.0.2", static_cast<std::uint16_t>(phone.port()));
  for (const char* var : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) ::unsetenv(var);
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(proxy.requests().empty());
  EXPECT_EQ(phone.requests().size(), 1u);
}

TEST(PhoneProbe, LocalOnlyRequestsStopBeforeSending) {
  FakePhone phone;
  phone.info({.body = FakePhone::info_body()});
  auto client = phone_http_client();
  ASSERT_TRUE(client);
  HttpSendOptions options = phone_local_only(kPhoneRequestLimit);
  auto local = options.check_peer;
  options.check_peer = [local](const std::string&) { return local("203.0.113.7"); };  // as if it had connected there
  HttpRequest r = HttpRequest::post(phone_base_url("127.0.0.1", phone.port()) + "/v1/pair");
  r.secret_header("Authorization", "Bearer secret-token-0123456789");
  auto sent = send_once_detailed(*client, std::move(r), options);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, Kind::refusedPeer);
  EXPECT_EQ(phone_connect_error(sent.error()),
            "Mavikord talks to phones only on the local network, and 203.0.113.7 isn't on it.");
  EXPECT_TRUE(phone.requests().empty());
  // The real check lets loopback through, with the token over plain http.
  HttpRequest ok = HttpRequest::get(phone_base_url("127.0.0.1", phone.port()) + "/v1/info");
  ok.secret_header("Authorization", "Bearer secret-token-0123456789");
  EXPECT_TRUE(send_once_detailed(*client, std::move(ok), phone_local_only(kPhoneRequestLimit)));
  ASSERT_EQ(phone.requests().size(), 1u);
  EXPECT_EQ(phone.requests()[0].headers.find("authorization")->second, "Bearer secret-token-0123456789");
}

}  // namespace
}  // namespace mk
