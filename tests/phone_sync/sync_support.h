#pragma once
// What the sync tests share: a paired phone on the stand-in app, the crew phone stand-in's
// signed folder as the files it shares, and the shoot secrets this computer holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/base64.h"
#include "crew/member_folder.h"
#include "crew/member_store.h"
#include "crew/relay_phone.h"
#include "crew/shoot_keys.h"
#include "crew/shoot_packs.h"
#include "fakes/fake_phone.h"
#include "phone/phone_registry.h"
#include "phone_sync/phone_sync.h"
#include "platform/folders.h"
#include "support/temp_dir.h"

namespace mk::test {

inline const std::string kId = "0123456789abcdef";
inline const std::string kToken = "tok-secret-0123456789";
inline const std::string kRelayId = "RELAYid_0123456789abcd";                       // 22
inline const std::string kRelayK = "KKKKsecret_0123456789abcdefghijklmnopqrstuv";  // 43

// Only the version varies: the 32 bytes run from 0xA0 to 0xBF whatever number is asked for.
inline ShootKey held_key(std::uint8_t version = 3) {
  ShootKey k;
  k.version = version;
  for (std::size_t i = 0; i < k.bytes.size(); ++i) k.bytes[i] = static_cast<unsigned char>(0xA0 + i);
  return k;
}

// The entry always carries kId, so a second phone in one list needs its identifier changed; an
// empty token stands for a phone that must be paired again.
inline Stored paired(const std::string& host, int port, const std::string& token = kToken, const std::string& name = "Anna") {
  Stored s;
  s.phone = Phone{kId, name, "Anna's Pixel", "android", host, static_cast<std::uint16_t>(port), 1, std::nullopt};
  s.token = token;
  return s;
}

class SyncFixture : public ::testing::Test {
 protected:
  TempHome home;
  MemoryCredentialStore store;
  ShootSecretPlaces secrets{store, std::nullopt};
  FakePhone phone;
  std::filesystem::path shared = home.path() / "on-the-phone";
  std::filesystem::path dir = home.support() / "field-phones" / kId;

  void SetUp() override {
    std::filesystem::create_directories(shared);
    phone.info({.body = FakePhone::info_body(kId)});
    phone.share(shared);
    phone.require_token(kToken);
    ASSERT_TRUE(save_phones(store, {paired("127.0.0.1", phone.port())}));
  }

  // The default browse finds no phone, so a run can't pick one up from the real network.
  SyncPlaces places(PhoneBrowse browse = [](float) -> Result<std::vector<FoundPhone>> { return std::vector<FoundPhone>{}; }) {
    return SyncPlaces{store, secrets, Folders{}, std::move(browse), "https://relay.test"};
  }

  // The shoot the phone reports.
  void shoot(const std::string& level, bool has_key = false, int key_version = 0, const std::string& relay = "") {
    phone.answer("GET", "/v1/shoot",
                 {.body = nlohmann::json{{"shootId", "s1"}, {"memberId", "m1"}, {"level", level}, {"hasKey", has_key},
                                         {"keyVersion", key_version}, {"relayId", relay}}
                              .dump()});
    // A test that wants a refusal sets it after calling shoot(), or these answers would replace
    // it.
    for (const char* put : {"/v1/shoot-key", "/v1/crew-relay", "/v1/pack", "/v1/offloads"})
      phone.answer("PUT", put, {.status = 204});
    phone.answer("POST", "/v1/received", {.status = 204});
  }

  void hold_secrets() {
    ASSERT_TRUE(store_shoot_key(secrets, "s1", held_key()));
    ASSERT_TRUE(save_shoot_secret(secrets, ShootSecret::crew_relay, "s1",
                                  R"({"v":1,"relayId":")" + kRelayId + R"(","K":")" + kRelayK + R"("})"));
    ASSERT_TRUE(store_shoot_pack(home.support(), "s1", base64_encode("PACK BYTES")));
  }

  // The members' states this computer keeps for the shoot.
  std::filesystem::path member_folder() const { return *member_dir(home.support(), "s1", "m1"); }

  std::vector<std::string> lines_since(std::size_t from) const {
    auto all = phone.request_lines();
    // Clamped, so a count past the end gives no lines; with five requests, from 3 gives the last
    // two.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
  std::string body_of(const std::string& line) const {
    // The first match wins: after several runs this is the oldest body, not the latest.
    for (const auto& q : phone.requests())
      if (q.method + " " + q.path == line) return q.body;
    return "<none>";
  }
};

}  // namespace mk::test
