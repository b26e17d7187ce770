// The push's decision table for a device the shoot knows: which of the key, relay and pack
// requests go out for each shoot the phone reports, and the one note each outcome leaves.
#include "phone/phone_client.h"
#include "phone_sync/phone_push.h"
#include "phone_sync/sync_texts.h"
#include "sync_support.h"

namespace mk {
namespace {

using namespace test;

class Push : public SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    hold_secrets();
    FieldPhone fp(dir);  // the hello.json a pull brought
    fp.hello();
    proven = fp.device_key();  // the phone proved its key in this run
    MemberState state;
    state.memberId = "m1";
    state.devices.push_back(Device{"d1", fp.device_key(), "Ann's phone d1", "android", "2.1", "", "", false});
    ASSERT_TRUE(save_member_state(member_folder(), state));
  }

  // The requests after GET /v1/shoot, and the notes.
  std::pair<std::vector<std::string>, std::vector<std::string>> push(PushOutcome* out = nullptr) {
    std::size_t from = phone.request_lines().size();
    std::vector<std::string> notes;
    auto client = *phone_http_client();
    PushOutcome o = push_shoot_to_phone(client, phone_base_url("127.0.0.1", static_cast<std::uint16_t>(phone.port())),
                                        kToken, PushPlaces{secrets, home.support(), dir, "https://relay.test", proven}, notes);
    if (out) *out = o;
    auto lines = lines_since(from);
    EXPECT_EQ(lines.at(0), "GET /v1/shoot");
    return {{lines.begin() + 1, lines.end()}, notes};
  }

  std::string proven;
};

TEST_F(Push, WhatGoesOutForEachShoot) {
  const std::string key = "PUT /v1/shoot-key", relay = "PUT /v1/crew-relay", pack = "PUT /v1/pack";
  const std::string key_sent = "Shoot key (version 3) sent to the phone.", relay_sent = "Crew online key sent to the phone (relay RELAYi).",
                    pack_sent = sync_text::kPackSent;
  struct Case {
    const char* level;
    bool has_key;
    int version;
    std::string relay_id;
    std::vector<std::string> requests, notes;
  };
  for (const Case& c : {
           Case{"locked", true, 3, "", {relay, pack}, {relay_sent, pack_sent}},
           Case{"locked", true, 2, kRelayId, {key, pack}, {key_sent, pack_sent}},
           Case{"locked", false, 9, kRelayId, {key, pack}, {key_sent, pack_sent}},
           Case{"open", false, 0, "", {pack}, {pack_sent}},
           Case{"needToKnow", false, 0, kRelayId, {pack}, {pack_sent}},
           Case{"needToKnow", false, 0, "older", {relay, pack}, {relay_sent, pack_sent}},
           Case{"Locked", false, 0, "", {relay, pack}, {relay_sent, pack_sent}},  // not "locked": no key step
       }) {
    shoot(c.level, c.has_key, c.version, c.relay_id);
    auto [requests, notes] = push();
    EXPECT_EQ(requests, c.requests) << c.level << " " << c.version << " " << c.relay_id;
    EXPECT_EQ(notes, c.notes) << c.level << " " << c.version << " " << c.relay_id;
  }

  // Refusals: a 404 to the relay is silent, to the key and the pack it is told.
  shoot("locked");
  for (const char* put : {"/v1/shoot-key", "/v1/crew-relay", "/v1/pack"}) phone.answer("PUT", put, {.status = 404, .body = ""});
  EXPECT_EQ(push().second, (std::vector<std::string>{"The phone didn't take the shoot key: the phone answered 404 Not Found.",
                                                     "The phone didn't take the pack: the phone answered 404 Not Found."}));

  // No key held for a Locked shoot: the sentence, and the relay and pack still go.
  shoot("locked");
  ASSERT_TRUE(forget_shoot_secret(secrets, ShootSecret::shoot_key, "s1"));
  auto [requests, notes] = push();
  EXPECT_EQ(requests, (std::vector<std::string>{relay, pack}));
  EXPECT_EQ(notes.front(), sync_text::kLockedNoKey);
}

TEST_F(Push, NoUsableShootEndsThePushSilently) {
  for (const std::string& body : {std::string(R"({"shootId":")") + std::string(65, 'a') + R"(","level":"open"})",
                                  std::string(R"({"shootId":"s.1","level":"open"})"), std::string(R"({"level":"open"})"),
                                  std::string("not json")}) {
    phone.answer("GET", "/v1/shoot", {.body = body});
    PushOutcome out;
    auto [requests, notes] = push(&out);
    EXPECT_TRUE(requests.empty()) << body;
    EXPECT_TRUE(notes.empty()) << body;
    EXPECT_FALSE(out.shoot) << body;
  }
  phone.answer("GET", "/v1/shoot", {.status = 404});
  PushOutcome out;
  EXPECT_TRUE(push(&out).first.empty());
  EXPECT_FALSE(out.shoot);
}

TEST_F(Push, ASignedHelloOfAnotherKeyIsNoKnownDevice) {
  FieldPhone impostor(home.path() / "impostor", "d1");
  write_file(dir / "hello.json", impostor.signed_text(impostor.hello_object()));
  EXPECT_EQ(phone_device_standing(home.support(), dir, "s1", proven).standing, DeviceStanding::unknown);
  shoot("locked");
  auto [requests, notes] = push();
  EXPECT_EQ(requests, std::vector<std::string>{"PUT /v1/pack"});  // the secrets wait for the intake
}

// A phone waiting to be accepted may not be the member's: it gets no key and no relay secret.
TEST_F(Push, APhoneWaitingToBeAcceptedGetsNoSecrets) {
  ASSERT_TRUE(update_member_state(member_folder(), [](MemberState& s) -> Status {
    s.devices[0].pending = true;
    return ok();
  }));
  EXPECT_EQ(phone_device_standing(home.support(), dir, "s1", proven).standing, DeviceStanding::unknown);
  shoot("locked");
  auto [requests, notes] = push();
  EXPECT_EQ(requests, std::vector<std::string>{"PUT /v1/pack"});
}

}  // namespace
}  // namespace mk
