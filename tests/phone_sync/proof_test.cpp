// Who gets anything from a sync: only the paired phone that proves itself in this run. A device
// at its address that says its public identifier, an app that can't answer the check, and a
// phone removed from the shoot (whatever member's files it serves) are told nothing secret.
#include <fmt/format.h>

#include "crew/member_intake.h"
#include "crew/shoot_members.h"
#include "phone_sync/phone_proof.h"
#include "phone_sync/sync_texts.h"
#include "sync_support.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using namespace test;

class Proof : public SyncFixture {
 protected:
  // What a Locked shoot's phone would be handed: it reports no key, so the key goes if anything does.
  static void report_locked_shoot(FakePhone& p) {
    p.answer("GET", "/v1/shoot",
             {.body = R"({"shootId":"s1","memberId":"m1","level":"locked","hasKey":false,"keyVersion":0})"});
    for (const char* put : {"/v1/shoot-key", "/v1/crew-relay", "/v1/pack", "/v1/offloads"}) p.answer("PUT", put, {.status = 204});
    p.answer("POST", "/v1/received", {.status = 204});
  }

  static std::vector<std::string> secret_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l == "PUT /v1/shoot-key" || l == "PUT /v1/crew-relay" || l == "PUT /v1/pack" || l == "POST /v1/received")
        out.push_back(l);
    return out;
  }
};

TEST_F(Proof, ADeviceThatCantProveItIsThePairedPhoneIsToldNothing) {
  hold_secrets();
  FieldPhone fp(shared);
  fp.hello();
  fp.deliver({{"Days/2024-06-01.gpx", "<gpx>day</gpx>"}});
  const std::string zeros = base64_encode(std::string(32, '\0'));
  struct Case {
    const char* what;
    std::function<void(FakePhone&)> setup;
    const char* fragment;
  };
  for (const Case& c : {
           Case{"an app that doesn't know the check", [](FakePhone& p) { p.proves(false); }, sync_text::kProofUnanswered},
           Case{"a phone with a pairing of its own", [](FakePhone& p) { p.require_token("bens-own-token-0123"); },
                sync_text::kProofRefused},
           Case{"a made-up answer", [&](FakePhone& p) { p.answer("POST", "/v1/prove", {.body = R"({"mac":")" + zeros + R"("})"}); },
                sync_text::kProofWrong},
           Case{"an answer that isn't JSON", [](FakePhone& p) { p.answer("POST", "/v1/prove", {.body = "yes"}); },
                sync_text::kProofWrong},
       }) {
    SCOPED_TRACE(c.what);
    // At the paired phone's address, saying the paired phone's identifier (its announcement
    // makes it public), sharing the phone's own files.
    FakePhone other;
    other.info({.body = FakePhone::info_body(kId)});
    other.share(shared);
    other.device_key(fp.pem());
    report_locked_shoot(other);
    c.setup(other);
    ASSERT_TRUE(save_phones(store, {paired("127.0.0.1", other.port())}));
    auto r = run_phone_sync(places(), kId);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("Couldn't reach Anna: {}", fmt::format(fmt::runtime(c.fragment), "Anna")));
    EXPECT_EQ(other.request_lines(), (std::vector<std::string>{"GET /v1/info", "POST /v1/prove"}));
    for (const auto& q : other.requests()) {
      EXPECT_FALSE(q.headers.contains("authorization")) << q.path;
      EXPECT_EQ(q.body.find(kToken), std::string::npos) << q.path;
    }
    // Its refusal is no reason to unpair the phone, and nothing of it was taken in.
    EXPECT_EQ(load_phones(store)[0].token, kToken);
    EXPECT_FALSE(load_phones(store)[0].phone.synced);
    EXPECT_FALSE(fs::exists(dir / "hello.json"));
  }

  // The paired phone that proves itself is synced as before, with a fresh challenge each time
  // and the pairing named without its token.
  phone.device_key(fp.pem());
  report_locked_shoot(phone);
  ASSERT_TRUE(save_phones(store, {paired("127.0.0.1", phone.port())}));
  for (int run = 0; run < 2; ++run) {
    std::size_t from = phone.request_lines().size();
    auto r = run_phone_sync(places(), kId);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(lines_since(from).at(1), "POST /v1/prove");
    EXPECT_EQ(secret_lines(lines_since(from)),
              run == 0 ? (std::vector<std::string>{"PUT /v1/pack", "PUT /v1/shoot-key", "PUT /v1/crew-relay", "POST /v1/received"})
                       : (std::vector<std::string>{"PUT /v1/shoot-key", "PUT /v1/crew-relay", "PUT /v1/pack", "POST /v1/received"}));
  }
  std::vector<std::string> challenges;
  for (const auto& q : phone.requests()) {
    if (q.path != "/v1/prove") continue;
    EXPECT_FALSE(q.headers.contains("authorization"));
    auto body = nlohmann::json::parse(q.body);
    EXPECT_EQ(body["pairing"], detail::pairing_name(kToken));
    EXPECT_EQ(base64_decode_strict(body["challenge"].get<std::string>()).value_or("").size(), 32u);
    challenges.push_back(body["challenge"]);
  }
  ASSERT_EQ(challenges.size(), 2u);
  EXPECT_NE(challenges[0], challenges[1]);

  // Its pairing shown but not the key of the device it is (a copy of its pairing without the
  // phone): the shoot's key and its member's received list stay here.
  phone.device_key({});
  std::size_t from = phone.request_lines().size();
  auto unsigned_proof = run_phone_sync(places(), kId);
  ASSERT_TRUE(unsigned_proof) << unsigned_proof.error();
  EXPECT_EQ(secret_lines(lines_since(from)), std::vector<std::string>{"PUT /v1/pack"});

  // The same phone before an update: the old app hears nothing secret.
  phone.proves(false);
  from = phone.request_lines().size();
  EXPECT_FALSE(run_phone_sync(places(), kId));
  EXPECT_EQ(lines_since(from), (std::vector<std::string>{"GET /v1/info", "POST /v1/prove"}));
}

// Bob's phone, removed from the shoot and the key made anew to cut it off, serves Cat's
// hello.json and index.json copied byte for byte: it stays Bob's removed phone.
TEST_F(Proof, ARemovedPhoneGetsNothingWhateverMembersFilesItServes) {
  hold_secrets();
  report_locked_shoot(phone);
  // Cat's phone, taken in earlier from the shoot's shared folder.
  FieldPhone cat(home.path() / "cats-phone", "dCat", "cathy");
  cat.hello();
  cat.deliver({{"Days/2024-06-01.gpx", "<gpx>cat</gpx>"}});
  ASSERT_TRUE(ingest_member_folder(home.support(), cat.folder(), held_key().bytes));
  const fs::path cats_state = *member_dir(home.support(), "s1", "cathy") / "state.json";
  const std::string cat_before = read_file(cats_state);

  // Bob's phone, paired here, synced as Bob: it proves its key and gets what a member's phone gets.
  FieldPhone bob(shared, "dB", "bob");
  phone.device_key(bob.pem());
  bob.hello();
  bob.deliver({{"Days/2024-06-02.gpx", "<gpx>bob</gpx>"}});
  auto first = run_phone_sync(places(), kId);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(secret_lines(phone.request_lines()),
            (std::vector<std::string>{"PUT /v1/pack", "PUT /v1/shoot-key", "PUT /v1/crew-relay", "POST /v1/received"}));

  fs::remove_all(shared);
  fs::copy(cat.folder(), shared, fs::copy_options::recursive);
  // Served as changed files, so the pull takes them whatever second they were copied in.
  for (const auto& e : fs::recursive_directory_iterator(shared))
    if (e.is_regular_file()) fs::last_write_time(e.path(), fs::file_time_type::clock::now() + std::chrono::hours(1));

  // Still in the shoot, it is still Bob's phone: Cat's files aren't taken in as its own, and
  // Cat's received list isn't sent to it.
  for (int run = 0; run < 2; ++run) {
    std::size_t from = phone.request_lines().size();
    auto r = run_phone_sync(places(), kId);
    ASSERT_TRUE(r) << r.error();
    auto lines = lines_since(from);
    EXPECT_EQ(std::ranges::count(lines, "POST /v1/received"), 0) << run;
    EXPECT_FALSE(r->shoot) << run;
    EXPECT_EQ(r->shoot_notes.back(),
              "Shoot files: Anna didn't prove it holds the key its files are signed with, so none of them were taken in.");
  }
  EXPECT_EQ(read_file(cats_state), cat_before);

  ASSERT_TRUE(shoot_device_block(home.support(), "s1", "bob", "dB", true));
  ASSERT_TRUE(store_shoot_key(secrets, "s1", held_key(4)));
  const std::string bob_before = read_file(*member_dir(home.support(), "s1", "bob") / "state.json");

  // Twice, so the second run's push reads the copies the first one pulled; then again with
  // the device it first proved forgotten here (its key alone is still Bob's removed one).
  for (const char* when : {"first", "second", "kept device gone", "kept device gone, again"}) {
    SCOPED_TRACE(when);
    if (std::string(when).starts_with("kept device gone")) fs::remove(dir / ".shoot-devices.json");
    std::size_t from = phone.request_lines().size();
    auto r = run_phone_sync(places(), kId);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(secret_lines(lines_since(from)), std::vector<std::string>{});
    EXPECT_FALSE(r->shoot);
    EXPECT_EQ(r->shoot_notes,
              std::vector<std::string>{"Ann's phone dB was removed from this shoot, so nothing of it was sent to the phone."});
  }
  EXPECT_EQ(read_file(cats_state), cat_before);
  EXPECT_EQ(read_file(*member_dir(home.support(), "s1", "bob") / "state.json"), bob_before);
}

// A removed phone that makes itself a new key is still the device it first proved.
TEST_F(Proof, ARemovedPhoneWithANewKeyIsStillTheDeviceItFirstProved) {
  hold_secrets();
  report_locked_shoot(phone);
  FieldPhone bob(shared, "dB", "bob");
  phone.device_key(bob.pem());
  bob.hello();
  bob.deliver({{"Days/2024-06-02.gpx", "<gpx>bob</gpx>"}});
  ASSERT_TRUE(run_phone_sync(places(), kId));
  ASSERT_TRUE(shoot_device_block(home.support(), "s1", "bob", "dB", true));

  fs::remove_all(shared);
  FieldPhone renewed(shared, "dB2", "bob");
  phone.device_key(renewed.pem());
  renewed.hello();
  renewed.deliver({{"Days/2024-06-03.gpx", "<gpx>bob again</gpx>"}});
  for (int run = 0; run < 2; ++run) {
    std::size_t from = phone.request_lines().size();
    auto r = run_phone_sync(places(), kId);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(secret_lines(lines_since(from)), std::vector<std::string>{}) << run;
    EXPECT_FALSE(r->shoot) << run;
  }
}

}  // namespace
}  // namespace mk
