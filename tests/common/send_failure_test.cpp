// A send that hands over the parts of its failure: the kind, the client's description, the
// detail behind it with its leading blank, and the address's host; secrets stay out of all.
#include <gtest/gtest.h>

#include "common/http_client.h"
#include "fakes/http_fake.h"

using namespace std::chrono_literals;
using mk::Kind;

namespace {

TEST(SendOnceDetailed, EachFailureComesWithItsKindAndHost) {
  auto client = mk::shared_http_client({.connect_limit = 500ms, .total_limit = 500ms}).value();

  auto refused = mk::send_once_detailed(
      client, mk::HttpRequest::get("http://127.0.0.1:" + std::to_string(mk::test::closed_loopback_port()) + "/").secret_header(
                  "Authorization", "Bearer 127.0.0.1-secret"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::notConnected);
  EXPECT_EQ(refused.error().host, "127.0.0.1");
  EXPECT_EQ(refused.error().description, "Couldn't connect to server");
  EXPECT_TRUE(refused.error().cause.starts_with(" ") && refused.error().cause.size() > 1) << refused.error().cause;

  mk::test::SilentServer silent;
  auto hung = mk::send_once_detailed(client, mk::HttpRequest::get(silent.url() + "/"));
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().kind, Kind::timedOut);

  auto unparsed = mk::send_once_detailed(client, mk::HttpRequest::get("ftp://files.example.org/x"));
  ASSERT_FALSE(unparsed);
  EXPECT_EQ(unparsed.error().kind, Kind::other);
  EXPECT_EQ(unparsed.error().description, "only http and https addresses can be reached");
  EXPECT_EQ(unparsed.error().cause, "");
}

TEST(SendOnceDetailed, SecretsAreBlankedOutOfTheParts) {
  mk::test::SilentServer silent;
  auto client = mk::shared_http_client({.connect_limit = 300ms, .total_limit = 300ms}).value();
  // curl's detail names the address; a secret that happens to read like it must not show.
  auto req = mk::HttpRequest::get(silent.url() + "/");
  req.secret_header("apikey", "127.0.0.1");
  auto failed = mk::send_once_detailed(client, std::move(req));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().cause.find("127.0.0.1"), std::string::npos) << failed.error().cause;
  EXPECT_EQ(failed.error().description.find("127.0.0.1"), std::string::npos);
}

}  // namespace
