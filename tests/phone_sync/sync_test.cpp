// The sync run end to end against the stand-in app: the order of its requests and their bodies,
// a new and a blocked device, the intake's receipt, and the faults of a phone that moved or was
// replaced at its address.
#include <thread>

#include <fmt/format.h>

#include "phone/phone_find.h"
#include "crew/field_services.h"
#include "crew/member_intake.h"
#include "crew/shoot_members.h"
#include "offload/hashes.h"
#include "history/history_index.h"
#include "history/report_fixture.h"
#include "phone/phone_texts.h"
#include "phone_sync/sync_texts.h"
#include "support/test_host.h"
#include "sync_support.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using namespace test;

class Sync : public SyncFixture {};

// A crew phone's folder as the app shares it: sealed files under their own names.
void share_shoot_files(const FieldPhone& fp, const ShootKeyBytes& key) {
  fp.hello();
  nlohmann::json list = nlohmann::json::array();
  list.push_back(FieldPhone::entry({"Days/2024-06-01.gpx", "<gpx>day</gpx>"}));
  list.push_back(FieldPhone::entry({"Photos/sealed.jpg", "sealed picture", true}));
  list.push_back(FieldPhone::entry({"Photos/unflagged.jpg", "unflagged picture", false}));
  list.push_back(FieldPhone::entry({"Photos/tampered.jpg", "what was signed"}));
  fp.index({{"shootId", "s1"}, {"memberId", "m1"}, {"deviceId", fp.device_id()}, {"seq", 1}, {"files", list}});
  fp.put("Days/2024-06-01.gpx", "<gpx>day</gpx>");
  fp.put("Photos/sealed.jpg", fp.sealed("sealed picture", key));
  fp.put("Photos/unflagged.jpg", fp.sealed("unflagged picture", key));
  fp.put("Photos/tampered.jpg", "something else");
}

TEST_F(Sync, ANewDeviceGetsItsSecretsAfterTheIntakeAndABlockedOneNothing) {
  hold_secrets();
  shoot("locked");
  FieldPhone fp(shared);
  phone.device_key(fp.pem());
  share_shoot_files(fp, held_key().bytes);

  auto r = run_phone_sync(places(), kId);
  ASSERT_TRUE(r) << r.error();
  auto lines = phone.request_lines();
  std::vector<std::string> head(lines.begin(), lines.begin() + 5), tail(lines.end() - 3, lines.end());
  EXPECT_EQ(head, (std::vector<std::string>{"GET /v1/info", "POST /v1/prove", "GET /v1/shoot", "PUT /v1/pack", "GET /v1/files"}));
  EXPECT_EQ(tail, (std::vector<std::string>{"PUT /v1/shoot-key", "PUT /v1/crew-relay", "POST /v1/received"}));
  EXPECT_EQ(lines.size(), 5u + 6u + 3u);  // six shared files
  for (const auto& q : phone.requests()) {
    if (q.path != "/v1/info" && q.path != "/v1/prove") {
      EXPECT_EQ(q.headers.find("authorization")->second, "Bearer " + kToken) << q.path;
    } else {
      EXPECT_FALSE(q.headers.contains("authorization"));
    }
  }

  EXPECT_EQ(body_of("PUT /v1/pack"), "PACK BYTES");
  const std::string key_b64 = base64_encode(std::string_view(reinterpret_cast<const char*>(held_key().bytes.data()), 32));
  ASSERT_EQ(key_b64.size(), 44u);
  EXPECT_EQ(body_of("PUT /v1/shoot-key"), R"({"key":")" + key_b64 + R"(","keyVersion":3,"shootId":"s1"})");
  EXPECT_EQ(body_of("PUT /v1/crew-relay"),
            R"({"K":")" + kRelayK + R"(","relayId":")" + kRelayId + R"(","shootId":"s1","url":"https://relay.test"})");
  for (const auto& q : phone.requests()) {
    if (q.path == "/v1/pack") {
      EXPECT_EQ(q.headers.find("content-type")->second, "application/vnd.mavikord.pack+json");
    }
  }

  // The receipt names what the intake took, by path.
  auto received = nlohmann::json::parse(body_of("POST /v1/received"));
  std::vector<std::string> keys, paths;
  for (auto it = received.begin(); it != received.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "deviceId", "memberId", "paths", "shootId", "v"}));
  EXPECT_EQ(received["deviceId"], fp.device_id());
  EXPECT_EQ(received["memberId"], "m1");
  for (const auto& p : received["paths"]) paths.push_back(p["path"]);
  EXPECT_EQ(received["paths"][0]["sha256"], sha256_hex("<gpx>day</gpx>"));
  EXPECT_EQ(paths, (std::vector<std::string>{"Days/2024-06-01.gpx", "Photos/sealed.jpg", "Photos/unflagged.jpg"}));

  auto answer = phone_sync_json(*r);
  std::vector<std::string> order;
  for (auto it = answer.begin(); it != answer.end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<std::string>{"folder", "copied", "removed", "total", "days", "shoot", "shootNotes"}));
  EXPECT_EQ(answer["shoot"]["copied"], 3);
  EXPECT_EQ(answer["shoot"]["refused"].size(), 1u);
  EXPECT_EQ(answer["shootNotes"], nlohmann::json({"Pack handed to the phone.", "Shoot key (version 3) sent to the phone.",
                                                  "Crew online key sent to the phone (relay RELAYi)."}));
  EXPECT_FALSE(answer.contains("problems"));
  EXPECT_TRUE(load_phones(store)[0].phone.synced.has_value());

  // Secrets in no answer and no file of this computer's own.
  const std::string text = answer.dump();
  for (const std::string& secret : {kToken, key_b64, kRelayK}) {
    EXPECT_EQ(text.find(secret), std::string::npos);
    for (const auto& e : fs::recursive_directory_iterator(home.path())) {
      if (e.is_regular_file() && !e.path().string().starts_with(shared.string())) {
        EXPECT_EQ(read_file(e.path()).find(secret), std::string::npos) << e.path();
      }
    }
  }

  // Blocked in the shoot: not even the pack, one note, no intake.
  ASSERT_TRUE(update_member_state(member_folder(), [](MemberState& s) -> Status {
    for (Device& d : s.devices) d.blocked = true;
    return {};
  }));
  std::size_t from = phone.request_lines().size();
  auto blocked = run_phone_sync(places(), kId);
  ASSERT_TRUE(blocked) << blocked.error();
  for (const auto& line : lines_since(from)) EXPECT_TRUE(line.starts_with("GET ") || line == "POST /v1/prove") << line;
  EXPECT_EQ(blocked->shoot_notes,
            std::vector<std::string>{"Ann's phone d1 was removed from this shoot, so nothing of it was sent to the phone."});
  EXPECT_FALSE(blocked->shoot);
}

TEST_F(Sync, AKnownDeviceThatHoldsItAllGetsThePackAloneAndTheCardLogRules) {
  hold_secrets();
  shoot("locked");
  FieldPhone fp(shared);
  phone.device_key(fp.pem());
  share_shoot_files(fp, held_key().bytes);
  ASSERT_TRUE(run_phone_sync(places(), kId));
  shoot("locked", true, 3, kRelayId);
  phone.answer("POST", "/v1/received", {.status = 404});
  std::size_t from = phone.request_lines().size();
  auto r = run_phone_sync(places(), kId);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(lines_since(from), (std::vector<std::string>{"GET /v1/info", "POST /v1/prove", "GET /v1/shoot", "PUT /v1/pack",
                                                         "GET /v1/files", "POST /v1/received"}));
  EXPECT_EQ(r->shoot_notes, std::vector<std::string>{"Pack handed to the phone."});  // 404 to the receipt: no note
}

TEST_F(Sync, TheCardLogGoesWithoutAShootAndARefusalIsNoted) {
  HistoryRow row = report_row("/Volumes/CARD");
  row.finished = utc_now_text();
  row.verifiedEverywhere = 3;
  row.dests = {"/mnt/a", "/mnt/b"};
  auto text = history_file_text({row});
  ASSERT_TRUE(text);
  write_file(home.app_data() / "offloads" / kHistoryFileName, *text);
  phone.answer("PUT", "/v1/offloads", {.status = 500, .body = "", .content_type = "text/plain"});
  auto r = run_phone_sync(places(), kId);  // GET /v1/shoot: 404, no shoot
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->shoot);
  EXPECT_EQ(r->shoot_notes, std::vector<std::string>{"The card log wasn't sent: refused: the phone answered 500 Internal Server Error."});
  EXPECT_EQ(phone.request_lines().back(), "PUT /v1/offloads");
  auto log = nlohmann::ordered_json::parse(body_of("PUT /v1/offloads"));
  EXPECT_EQ(log["from"], "Mavikord on " + computer_name());
  EXPECT_EQ(log["version"], 1);
  ASSERT_EQ(log["cards"].size(), 1u);
  EXPECT_EQ(log["cards"][0].begin().key(), "label");
  EXPECT_EQ(log["cards"][0]["volumeSerial"], "serial:1A2B3C4D");
  EXPECT_EQ(log.begin().key(), "cards");
}

TEST_F(Sync, TheCommandsAnswerLeavesOutWhatIsEmpty) {
  TestHost host;
  host.services().credentials = std::shared_ptr<CredentialStore>(&store, [](CredentialStore*) {});
  nlohmann::json folder = dir.string();
  EXPECT_EQ(host.call_text("phone_sync", {{"id", kId}}),
            R"({"ok":{"folder":)" + folder.dump() + R"(,"copied":0,"removed":0,"total":0,"days":[]}})");
  EXPECT_TRUE(load_phones(store)[0].phone.synced);
  EXPECT_EQ(host.call("phone_sync", {{"id", "fedcba9876543210"}}).error(), sync_text::kNotPairedHere);
}

TEST_F(Sync, WholeRunFailures) {
  EXPECT_EQ(run_phone_sync(places(), "fedcba9876543210").error(), sync_text::kNotPairedHere);
  EXPECT_TRUE(phone.requests().empty());

  // The phone proves the pairing but refuses the token: it is emptied, synced stays, the name
  // is in the sentence.
  phone.require_token("another-token-altogether");
  phone.prove_with(kToken);
  EXPECT_EQ(run_phone_sync(places(), kId).error(),
            "Anna no longer knows this computer. Pair again with the code on its Link screen.");
  auto list = load_phones(store);
  EXPECT_EQ(list[0].token, "");
  EXPECT_FALSE(list[0].phone.synced);
  EXPECT_EQ(run_phone_sync(places(), kId).error(), sync_text::kPairAgain);

  // A list the phone can't give: its sentence with the device's label when the name is empty.
  ASSERT_TRUE(save_phones(store, {paired("127.0.0.1", phone.port(), kToken, "")}));
  phone.require_token(kToken);
  phone.answer("GET", "/v1/files", {.status = 500, .body = R"({"error":"the phone is busy"})"});
  EXPECT_EQ(run_phone_sync(places(), kId).error(), "Couldn't list Anna's Pixel's files: Anna's Pixel is busy");
}

// A locked keyring holds the token still: the sync says so, sends nothing and unpairs nothing.
TEST_F(Sync, ALockedKeyringIsNamedAndThePairingStays) {
  const std::string locked = "Couldn't access platform secure storage: the keyring is locked and wasn't unlocked";
  store.fail_on(MemoryCredentialStore::Op::read, locked, "phone-token-" + kId);
  EXPECT_EQ(run_phone_sync(places(), kId).error(), "Couldn't read the phone's pairing from the keychain: " + locked);
  EXPECT_TRUE(phone.requests().empty());
  store.fail_on(MemoryCredentialStore::Op::read, std::nullopt, "phone-token-" + kId);
  EXPECT_EQ(load_phones(store)[0].token, kToken);
  EXPECT_FALSE(load_phones(store)[0].phone.synced);
}

TEST_F(Sync, AnotherPhoneAtTheAddressSeesNoTokenAndIsNoReasonToUnpair) {
  // DHCP gave the stored address to another companion phone, or to something else that
  // speaks HTTP: a device answered, so the user hears that rather than "nothing is listening".
  for (const PhoneAnswer& info : {PhoneAnswer{.body = FakePhone::info_body("fedcba9876543210", "Ben's phone")},
                                  PhoneAnswer{.status = 404, .body = "<html>router</html>"},
                                  PhoneAnswer{.body = R"({"app":"Something else"})"}}) {
    SCOPED_TRACE(info.body);
    FakePhone other;
    other.info(info);
    other.require_token("bens-own-token-0123");
    ASSERT_TRUE(save_phones(store, {paired("127.0.0.1", other.port())}));
    auto r = run_phone_sync(places(), kId);
    EXPECT_EQ(r.error(),
              "Couldn't reach Anna: a different device answered at Anna's address, and nothing was sent to it");
    EXPECT_EQ(other.request_lines(), std::vector<std::string>{"GET /v1/info"});
    EXPECT_EQ(load_phones(store)[0].token, kToken);
  }
}

// What the run does follows what failed, whatever the words: a phone that doesn't answer is
// looked for on the network, one that answers and refuses is not, and the sentence names the
// phone as the user knows it.
TEST_F(Sync, OnlyAPhoneThatDoesntAnswerIsLookedForAndItIsNamed) {
  std::uint16_t gone_port = 0;
  {
    FakePhone gone;
    gone_port = static_cast<std::uint16_t>(gone.port());
  }
  int browsed = 0;
  auto counting = [&browsed](float) -> Result<std::vector<FoundPhone>> {
    ++browsed;
    return std::vector<FoundPhone>{};
  };
  ASSERT_TRUE(save_phones(store, {paired("127.0.0.1", gone_port)}));
  EXPECT_EQ(run_phone_sync(places(counting), kId).error(),
            fmt::format(fmt::runtime(phone_text::kCouldntReach), "Anna", phone_text::kNobodyListening));
  EXPECT_EQ(browsed, 1);

  ASSERT_TRUE(save_phones(store, {paired("127.0.0.1", phone.port())}));
  phone.answer("GET", "/v1/files", {.status = 500, .body = R"({"error":"  "})"});
  EXPECT_EQ(run_phone_sync(places(counting), kId).error(),
            fmt::format(fmt::runtime(phone_text::kRefusal), fmt::format(fmt::runtime(phone_text::kListSubject), "Anna"),
                        "Anna", "500 Internal Server Error"));
  EXPECT_EQ(browsed, 1);
}

TEST_F(Sync, ANewPortIsFollowedANewHostOnlyReported) {
  std::uint16_t old_port = 0;
  {
    FakePhone gone;
    old_port = static_cast<std::uint16_t>(gone.port());
  }
  ASSERT_TRUE(save_phones(store, {paired("127.0.0.1", old_port)}));
  shoot("open");
  auto found_at = [](std::string host, int port) {
    return [host, port](float) -> Result<std::vector<FoundPhone>> {
      return std::vector<FoundPhone>{{kId, "Anna", "Anna's Pixel", "android", host, static_cast<std::uint16_t>(port), {}, true}};
    };
  };
  auto moved = run_phone_sync(places(found_at("127.0.0.1", phone.port())), kId);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(load_phones(store)[0].phone.port, phone.port());

  // Announced on another host: named, nothing sent there, phones.json left alone.
  FakePhone elsewhere("127.0.0.2");
  elsewhere.info({.body = FakePhone::info_body(kId)});
  elsewhere.share(shared);
  ASSERT_TRUE(save_phones(store, {paired("127.0.0.1", old_port)}));
  auto r = run_phone_sync(places(found_at("127.0.0.2", elsewhere.port())), kId);
  EXPECT_EQ(r.error(), fmt::format("Anna isn't answering at 127.0.0.1; the network announces it at 127.0.0.2:{}. If its "
                                   "Link screen shows that address, type it in and sync again.",
                                   elsewhere.port()));
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(load_phones(store)[0].phone.port, old_port);

  // The address typed from the Link screen moves it.
  elsewhere.require_token(kToken);
  ASSERT_TRUE(phone_probe(store, fmt::format("127.0.0.2:{}", elsewhere.port())));
  auto after = run_phone_sync(places(), kId);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(load_phones(store)[0].phone.host, "127.0.0.2");
}

TEST_F(Sync, APairingAndAForgetDuringASyncBothStay) {
  Stored ben = paired("127.0.0.1", 1, "bens-token-0123456789");
  ben.phone.id = "1111111111111111";
  Stored cat = paired("127.0.0.1", 2, "cats-token-0123456789");
  cat.phone.id = "2222222222222222";
  ASSERT_TRUE(save_phones(store, {paired("127.0.0.1", phone.port()), cat}));
  write_file(shared / "Days/2024-06-01.gpx", "x");
  phone.answer("GET", "/v1/files/Days/2024-06-01.gpx",
               {.chunks = {"<gpx>", "</gpx>"}, .chunk_every = std::chrono::milliseconds(1000)});
  std::thread meanwhile([&] {
    // Once the slow file is on its way: the run holds the list it read at its start.
    auto asked = [&] {
      auto lines = phone.request_lines();
      return std::ranges::find(lines, "GET /v1/files/Days/2024-06-01.gpx") != lines.end();
    };
    for (int i = 0; i < 1000 && !asked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(update_phones(store, [&](std::vector<Stored>& l) -> Result<bool> {
      l.push_back(ben);
      return true;
    }));
    EXPECT_TRUE(phone_forget(store, home.support(), cat.phone.id));
  });
  auto r = run_phone_sync(places(), kId);
  meanwhile.join();
  ASSERT_TRUE(r) << r.error();
  auto list = load_phones(store);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].phone.id, ben.phone.id);
  EXPECT_EQ(list[1].token, ben.token);
  EXPECT_TRUE(list[0].phone.synced);
}

// A phone deletes what POST /v1/received names. It is told only what this computer holds from
// it, each path with the bytes' checksum: not a path whose new bytes were refused (the computer
// holds the old ones), nor one only another phone of the member delivered; and once the member
// was forgotten, what is held now.
TEST_F(Sync, APhoneIsToldExactlyWhatThisComputerHoldsFromIt) {
  shoot("open");
  FieldPhone fp(shared);
  fp.hello();
  phone.device_key(fp.pem());  // it proves the device it is
  fp.deliver({{"Photos/a.jpg", "a"}, {"Photos/b.jpg", "b"}});
  const auto last_told = [&] {
    std::string body = "<none>";
    for (const auto& q : phone.requests())
      if (q.method == "POST" && q.path == "/v1/received") body = q.body;
    return body == "<none>" ? nlohmann::json() : nlohmann::json::parse(body);
  };
  const auto paths_of = [](const nlohmann::json& told) {
    std::map<std::string, std::string> out;
    for (const auto& p : told.value("paths", nlohmann::json::array())) out[p.value("path", "")] = p.value("sha256", "");
    return out;
  };
  ASSERT_TRUE(run_phone_sync(places(), kId));
  EXPECT_EQ(paths_of(last_told()), (std::map<std::string, std::string>{{"Photos/a.jpg", sha256_hex("a")},
                                                                       {"Photos/b.jpg", sha256_hex("b")}}));

  // Another phone of the member, accepted, delivers a picture through its own folder.
  FieldPhone second(home.path() / "second", "d2");
  second.hello();
  second.deliver({{"Photos/other.jpg", "o"}});
  ASSERT_FALSE(ingest_member_folder(home.support(), second.folder(), std::nullopt));
  ASSERT_TRUE(shoot_device_accept(home.support(), "s1", "m1", "d2"));
  ASSERT_TRUE(ingest_member_folder(home.support(), second.folder(), std::nullopt));

  // This phone now lists b.jpg with bytes that don't match what it signed, and other.jpg it
  // never sent.
  nlohmann::json list = nlohmann::json::array({FieldPhone::entry({"Photos/a.jpg", "a"}), FieldPhone::entry({"Photos/b.jpg", "b2"}),
                                               FieldPhone::entry({"Photos/other.jpg", "o"})});
  fp.index({{"shootId", "s1"}, {"memberId", "m1"}, {"deviceId", fp.device_id()}, {"seq", 2}, {"files", list}});
  fp.put("Photos/b.jpg", "not what was signed");
  auto r = run_phone_sync(places(), kId);
  ASSERT_TRUE(r) << r.error();
  const auto told = last_told();
  EXPECT_EQ(told.value("memberId", ""), "m1");
  EXPECT_EQ(told.value("deviceId", ""), fp.device_id());
  EXPECT_EQ(paths_of(told), (std::map<std::string, std::string>{{"Photos/a.jpg", sha256_hex("a")}}));
  EXPECT_EQ(read_file(member_folder() / "Photos/b.jpg"), "b");

  // Forgotten: the next sync tells the phone what is held now, even nothing.
  ASSERT_TRUE(shoot_member_forget(home.support(), "s1", "m1"));
  fp.deliver({{"Photos/b.jpg", "b3"}}, 3);
  fp.put("Photos/b.jpg", "still not what was signed");
  const std::size_t before = phone.requests().size();
  ASSERT_TRUE(run_phone_sync(places(), kId));
  ASSERT_GT(phone.requests().size(), before);
  EXPECT_EQ(paths_of(last_told()), (std::map<std::string, std::string>{}));
  EXPECT_EQ(lines_since(before).back(), "POST /v1/received");
}

}  // namespace
}  // namespace mk
