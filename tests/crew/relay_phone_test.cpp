// The relay secret a paired phone is sent: its four members in order, the https address or the
// setting's, and nothing at all when anything is wrong.
#include "crew/relay_phone.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/credentials.h"

namespace {

// Writes relay secrets as JSON text into an in-memory credential store and checks the body built
// from them for a phone. The two constants have the accepted lengths, 22 and 43 characters; the
// refusals use 21 and 44.
const std::string kRelayId(22, 'r');
const std::string kK(43, 'k');

// The text in more is pasted in raw after K, so it must be empty or begin with a comma. The stored
// shootId and owner are there to prove they don't reach the body.
std::string secret(const std::string& more, const std::string& relay = kRelayId, const std::string& k = kK) {
  return R"({"v":1,"relayId":")" + relay + R"(","K":")" + k + "\"" + more + R"(,"shootId":"elsewhere","owner":"o"})";
}

TEST(RelayPhoneBody, TheFourMembersInOrderWithTheRightAddress) {
  mk::MemoryCredentialStore store;
  mk::ShootSecretPlaces places{store, std::nullopt};
  const std::string fallback = "https://relay.setting.test";
  auto body_for = [&](const std::string& stored) {
    EXPECT_TRUE(store.write("Mavikord", "crew-relay-s1", stored));
    return mk::crew_relay_phone_body(places, "s1", fallback);
  };
  auto https = body_for(secret(R"(,"url":"https://relay.crew.test/v1")"));
  ASSERT_TRUE(https);
  EXPECT_EQ(https->relayId, kRelayId);
  // The shootId is the one asked for, s1, not the stored "elsewhere".
  EXPECT_EQ(https->body.dump(), R"({"K":")" + kK + R"(","relayId":")" + kRelayId +
                                    R"(","shootId":"s1","url":"https://relay.crew.test/v1"})");
  for (const char* url : {R"(,"url":"http://relay.crew.test")", R"(,"url":"HTTPS://relay.crew.test")", R"(,"url":"https:/")",
                          R"(,"url":5)", R"(,"url":null)", ""}) {
    auto b = body_for(secret(url));
    ASSERT_TRUE(b) << url;
    EXPECT_EQ(b->body["url"], fallback) << url;
  }
  for (const std::string& bad : {secret("", std::string(21, 'r')), secret("", kRelayId, std::string(44, 'k')),
                                 std::string("[1]"), std::string("not json"), std::string(R"({"relayId":")") + kRelayId + "\"}",
                                 std::string(R"({"relayId":")") + kRelayId + R"(","K":43})"})
    EXPECT_FALSE(body_for(bad)) << bad;
  // The last bad secret is still stored, so a good one goes back first; otherwise the refusals
  // below would prove nothing.
  ASSERT_TRUE(store.write("Mavikord", "crew-relay-s1", secret("")));
  EXPECT_FALSE(mk::crew_relay_phone_body(places, "s.1", fallback));
  // The two-argument form is checked against the built-in address, which a value set in the
  // environment could replace.
  unsetenv("MAVIKORD_URL_CREW_RELAY");
  EXPECT_EQ(mk::crew_relay_phone_body(places, "s1")->body["url"], "https://relay.querbalt.com");
  EXPECT_FALSE(mk::crew_relay_phone_body(places, "nothing-stored", fallback));
  store.fail_with("Couldn't access platform secure storage: locked");
  EXPECT_FALSE(mk::crew_relay_phone_body(places, "s1", fallback));
}

}  // namespace
