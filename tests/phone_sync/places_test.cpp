// Client places: the cleaned file name, the checks made before anything is written, the copies
// and each phone's outcome.
#include "phone_sync/field_folder.h"
#include "phone_sync/field_places.h"
#include "phone/phone_texts.h"
#include "support/test_host.h"
#include "sync_support.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using namespace test;
using nlohmann::json;

// A slash, colon, dot, tab, backslash or undecodable byte each becomes one dash, while letters
// outside ASCII stay. Spaces go from the ends only, so a blank name comes out empty, which the
// command refuses below.
TEST(PlaceNames, Cleaning) {
  for (const auto& [client, name] : std::vector<std::pair<std::string, std::string>>{
           {"Acme/Tours:2024", "Acme-Tours-2024"}, {"  Café 東京  ", "Café 東京"}, {"...", "---"},
           {"a\tb\\c", "a-b-c"}, {"Ⅻ ½ x_y", "Ⅻ ½ x_y"}, {"   ", ""}, {"\xff", "-"}})
    EXPECT_EQ(clean_place_name(client), name) << client;
}

class Places : public SyncFixture {
 protected:
  // The fixture owns the store, so this pointer's deleter does nothing; an ordinary one would
  // delete a member of the test object.
  std::shared_ptr<MemoryCredentialStore> shared_store = std::shared_ptr<MemoryCredentialStore>(&store, [](auto*) {});
  TestHost host;
  fs::path field = home.path() / "Field";

  void SetUp() override {
    SyncFixture::SetUp();
    host.services().credentials = shared_store;
  }
  Result<json> write(const std::string& client, const std::string& geojson = R"({"type":"FeatureCollection"})") {
    return host.call("write_field_places", {{"client", client}, {"geojson", geojson}});
  }
};

TEST_F(Places, ChecksComeBeforeAnyWrite) {
  fs::create_directories(field);
  ASSERT_TRUE(save_field_folder_choice(field.string()));
  EXPECT_EQ(write("   ").error(), "The client needs a name.");
  // Only JSON syntax is checked: a bare number passes, and so does trailing white space, but other
  // text after a complete value doesn't.
  EXPECT_TRUE(write("Acme", "42"));
  EXPECT_TRUE(write("Acme", "42  \n"));
  // The text is six characters long, so the parser meets its end at column 7.
  EXPECT_TRUE(write("Acme", "{\"a\":1").error().starts_with("Not valid GeoJSON: parse error at line 1, column 7"));
  EXPECT_TRUE(write("Acme", "{} x").error().starts_with("Not valid GeoJSON: "));
  // The accepted writes above put files here; left in place, they would fail the check that
  // nothing was written.
  fs::remove_all(field / "Places");
  const std::size_t asked = phone.requests().size();
  // Two are device names reserved on Windows, in either letter case; the third, with its
  // extension, is 394 bytes, over the 255 that common file systems allow for one name.
  for (const std::string& client : {std::string("con"), std::string("LPT1"), std::string(386, 'a')}) {
    EXPECT_EQ(write(client).error(), "The client needs a plain name.") << client;
  }
  EXPECT_FALSE(fs::exists(field / "Places"));  // nothing written before the refusal
  EXPECT_EQ(phone.requests().size(), asked);
}

TEST_F(Places, TheFieldFolderEachPhonesCopyAndEachPhone) {
  const std::string doc = R"({"type":"FeatureCollection","features":[]})";
  // No field folder, a phone without a token only: not set up.
  ASSERT_TRUE(save_phones(store, {paired("127.0.0.1", phone.port(), "")}));
  EXPECT_EQ(write("Acme").error(), "Mavikord Field isn't set up on this computer yet: its folder isn't here and no phone is paired.");

  ASSERT_TRUE(save_phones(store, {paired("127.0.0.1", phone.port())}));
  fs::create_directories(dir);
  phone.answer("PUT", "/v1/files/Places/Acme Tours.geojson", {.status = 204});
  auto r = write(" Acme Tours ", doc);
  ASSERT_TRUE(r) << r.error();
  // The whole answer is compared, so it also shows that no "path" is given while no field folder
  // is chosen.
  EXPECT_EQ(r->dump(), R"({"phones":[{"device":"Anna's Pixel","ok":true}]})");
  EXPECT_EQ(read_file(dir / "Places" / "Acme Tours.geojson"), doc);
  auto sent = phone.requests().back();
  EXPECT_EQ(sent.method + " " + sent.path, "PUT /v1/files/Places/Acme Tours.geojson");
  EXPECT_EQ(sent.body, doc);
  EXPECT_EQ(sent.headers.find("content-type")->second, "application/geo+json");
  EXPECT_EQ(sent.headers.find("authorization")->second, "Bearer " + kToken);
  // The last three requests are info, prove and PUT: the phone proves itself before the token and
  // the document go out.
  EXPECT_EQ(phone.request_lines().at(phone.request_lines().size() - 3), "GET /v1/info");
  EXPECT_EQ(phone.request_lines().at(phone.request_lines().size() - 2), "POST /v1/prove");

  fs::create_directories(field);
  ASSERT_TRUE(save_field_folder_choice(field.string()));
  // A phone's refusal is reported in its own entry and the command still succeeds, with the copy
  // in the field folder written. The 500 round still reaches the phone, so the 403 before it
  // doesn't drop the pairing.
  for (const auto& [status, error] : std::vector<std::pair<int, json>>{
           {403, "not paired with this computer any more; pair again"},
           {500, "refused: the phone answered 500 Internal Server Error."}}) {
    phone.answer("PUT", "/v1/files/Places/Acme.geojson", {.status = status, .body = "oops"});
    auto one = *write("Acme", doc);
    EXPECT_EQ(one["path"], (field / "Places" / "Acme.geojson").string());
    EXPECT_EQ(one["phones"][0], json({{"device", "Anna's Pixel"}, {"ok", false}, {"error", error}}));
  }
  EXPECT_EQ(read_file(field / "Places" / "Acme.geojson"), doc);

  // Another phone now holds the address: it is never sent the token or the places.
  FakePhone other;
  // The stored pairing keeps kId, so the identifiers differ and the run stops before asking for a
  // proof.
  other.info({.body = FakePhone::info_body("fedcba9876543210")});
  ASSERT_TRUE(save_phones(store, {paired("127.0.0.1", other.port())}));
  auto wrong = *write("Acme", doc);
  EXPECT_EQ(wrong["phones"][0]["error"], "a different device answered at the phone's address, and nothing was sent to it");
  EXPECT_EQ(other.request_lines(), std::vector<std::string>{"GET /v1/info"});

  // Or a device that says this phone's identifier and can't prove it is the phone.
  FakePhone impostor;
  impostor.info({.body = FakePhone::info_body(kId)});
  // It would accept the places, so the missing PUT below comes from the failed proof and not from
  // a refusal here.
  impostor.answer("PUT", "/v1/files/Places/Acme.geojson", {.status = 204});
  ASSERT_TRUE(save_phones(store, {paired("127.0.0.1", impostor.port())}));
  auto unproven = *write("Acme", doc);
  EXPECT_EQ(unproven["phones"][0]["error"],
            "the phone didn't answer this computer's pairing check (an older Mavikord Field doesn't know it: update it on "
            "the phone), and nothing was sent to it");
  EXPECT_EQ(impostor.request_lines(), (std::vector<std::string>{"GET /v1/info", "POST /v1/prove"}));
}

}  // namespace
}  // namespace mk
