// The incident suggestion as a caller reaches it by name: what goes to Gemini (pictures,
// then the prompt and schema, byte for byte), the order of the refusals, and what is kept of
// each kind of answer.
#include "conservation/incident.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "cloud_ai/gemini_key.h"
#include "fakes/http_fake.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::HttpFake;

// Goldens are compared whole, so a trailing newline counts. The schema files end in one, which is
// why tests add "\n" to a dump, while the prompt files are compared with nothing added.
std::string golden(const std::string& name) {
  return test::read_file(fs::path(MAVIKORD_SOURCE_DIR) / "tests/conservation/golden" / name);
}

// Builds a reply of one candidate with one text part. Without `usage` the usageMetadata key is
// absent rather than null, and the test with no kinds relies on that.
std::string text_answer(const std::string& text, std::optional<json> usage = std::nullopt) {
  json a{{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}};
  if (usage) a["usageMetadata"] = *usage;
  return a.dump();
}

// The outer json::array is needed: a bare list of pairs that each begin with a string would become
// a JSON object, not a list of id and label pairs.
const json kTwoKinds = json::array({{"carcass", "Carcass"}, {"snare", "Snared animal"}});

class Incident : public ::testing::Test {
 protected:
  // Each test starts with a saved key and the service address pointing at its own fake, so a call
  // gets past the key check unless the test removes the key.
  void SetUp() override {
    ::setenv("MAVIKORD_URL_GEMINI", fake.url().c_str(), 1);
    // The host is given the test's own store, so a key removed or saved through `store` is what
    // the next command sees.
    host.services().credentials = store;
    ASSERT_TRUE(store_api_key(*store, "AIza-incident-key", ""));
  }
  // The variable belongs to the whole process. Left set, it would point later tests at a fake that
  // is gone.
  void TearDown() override { ::unsetenv("MAVIKORD_URL_GEMINI"); }

  // Returns the path with its directory, because the command refuses a bare file name.
  std::string photo(const std::string& name, const std::string& bytes) {
    auto p = dir / name;
    test::write_file(p, bytes);
    return p.string();
  }
  Result<json> call(const json& previews, const json& types = kTwoKinds, const std::string& model = "gemini-2.5-flash") {
    return host.call("cons_suggest_incident", {{"previews", previews}, {"model", model}, {"types", types}});
  }

  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  test::TestHost host;
  HttpFake fake;
  test::TempDir dir;
};

// Four previews are named but the fourth file is never created. Since an unreadable preview fails
// the call, success here shows that reading stops after three.
TEST_F(Incident, ThreePicturesThenThePromptAndSchemaGoOutAndTheAnswerComesBackInOrder) {
  json previews = {photo("a.jpg", "abc"), photo("b.jpg", "\xff\xd8\xff"), photo("c.png", "hi!"),
                   (dir / "never-read.jpg").string()};
  // The reply is wrapped in a code fence and padded to exercise the clean-up. Each control
  // character becomes one space before the ends are trimmed, so "\r\n" inside the description
  // leaves two spaces in the expected text.
  fake.push({.body = text_answer(
                 "```json\n{\"kind\":\"snare\",\"count\":2,\"description\":\" Two bodies.\\r\\nNo tusks. \","
                 "\"confidence\":\"high\",\"flags\":[\"snare_on_animal\"],\"features\":\"left ear torn\\n\"}\n```",
                 json{{"promptTokenCount", 900}, {"candidatesTokenCount", 40}, {"totalTokenCount", 940}})});
  // Uses call_text because comparing the raw text also fixes the order of the keys. The padding
  // around the model name must be gone from the request path checked below.
  auto r = host.call_text("cons_suggest_incident",
                          {{"previews", previews}, {"model", "  gemini-2.5-flash \t"}, {"types", kTwoKinds}});
  EXPECT_EQ(r, R"({"ok":{"kind":"snare","count":2,"description":"Two bodies.  No tusks.","confidence":"high",)"
               R"("flags":["snare_on_animal"],"features":"left ear torn",)"
               R"("usage":{"promptTokens":900,"candidatesTokens":40,"totalTokens":940}}})");

  const auto seen = fake.requests();
  // Has to stop the test on failure, since seen[0] is read next.
  ASSERT_EQ(seen.size(), 1u);
  const auto& req = seen[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/v1beta/models/gemini-2.5-flash:generateContent");
  EXPECT_EQ(req.header("x-goog-api-key"), "AIza-incident-key");
  json body = json::parse(req.body);
  ASSERT_EQ(body.size(), 2u) << body.dump();  // contents and generationConfig, nothing else
  ASSERT_EQ(body["contents"].size(), 1u);
  EXPECT_EQ(body["contents"][0]["role"], "user");
  const json& parts = body["contents"][0]["parts"];
  ASSERT_EQ(parts.size(), 4u);
  // Base64 of "abc", the bytes ff d8 ff, and "hi!". Three bytes make exactly four characters, so
  // there is no padding.
  const char* data[] = {"YWJj", "/9j/", "aGkh"};  // whatever the file holds, it is sent as JPEG
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(parts[i], (json{{"inlineData", {{"mimeType", "image/jpeg"}, {"data", data[i]}}}})) << i;
  EXPECT_EQ(parts[3]["text"].get<std::string>(), golden("incident_two_kinds.prompt"));
  const json& config = body["generationConfig"];
  EXPECT_EQ(config["temperature"], 0.1);
  EXPECT_EQ(config["responseMimeType"], "application/json");
  // The body was parsed into nlohmann::json, which sorts keys, so this compares the schema's
  // content and not the key order on the wire.
  EXPECT_EQ(config["responseSchema"].dump() + "\n", golden("incident_two_kinds.schema.json"));
  EXPECT_EQ(config.size(), 3u);
}

TEST_F(Incident, NoKindsLeavesOnlyUnsetAndTheListEmpty) {
  EXPECT_EQ(incident_prompt({}), golden("incident_no_kinds.prompt"));
  // With no kinds, nothing stands between the colon and the full stop; the sentence itself stays.
  EXPECT_NE(incident_prompt({}).find("it shows: . If the photos"), std::string::npos);
  EXPECT_EQ(incident_schema(allowed_incident_kinds({})).dump() + "\n", golden("incident_no_kinds.schema.json"));
  // Duplicates stay, in the caller's order, before "unset".
  EXPECT_EQ(allowed_incident_kinds({{"fire", "Fire"}, {"fire", "Bush fire"}}),
            (std::vector<std::string>{"fire", "fire", "unset"}));
  // "carcass" is a kind elsewhere, but this call offers none, so it falls back to "unset" while
  // the valid count is kept.
  fake.push({.body = text_answer(R"({"kind":"carcass","count":1})")});
  auto r = call({photo("a.jpg", "x")}, json::array());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["kind"], "unset");
  EXPECT_EQ((*r)["usage"], nullptr);  // the answer had no usageMetadata
  EXPECT_EQ((*r)["count"], 1);
}

TEST_F(Incident, RefusalsComeInOrderAndNothingIsSentForThem) {
  const std::string jpg = photo("a.jpg", "x");
  const std::string bad_types = "invalid args `types` for command `cons_suggest_incident`: ";
  // The dispatcher's checks come before the body's.
  for (const json& types : {json::array({json::object()}), json::array({"carcass"}),
                            json::array({{"carcass", "Carcass", "extra"}}), json::array({{"carcass", 7}}),
                            json::array({json::array({"carcass"})})}) {
    // Each list holds one element that isn't exactly two strings, such as a number for the label.
    // The picture is good, so only `types` can be at fault.
    auto r = call({jpg}, types);
    ASSERT_FALSE(r) << types.dump();
    EXPECT_TRUE(r.error().starts_with(bad_types)) << r.error();
  }
  // One full path doesn't excuse the other: every preview path must be full.
  EXPECT_EQ(call({jpg, "b.jpg"}).error(), "Not a full file path: b.jpg");
  EXPECT_EQ(call({"relative.jpg"}, json::array(), "m").error(), "Not a full file path: relative.jpg");

  ASSERT_TRUE(store->remove(kGeminiKeyService, kGeminiKeyAccount));
  // The call has two faults, no key and no previews, and the key is the one reported. With the key
  // back, the same empty list reaches the next refusal.
  EXPECT_EQ(call(json::array()).error(), "No Gemini key is saved. Add one in Settings \u203a AI suggestions.");
  ASSERT_TRUE(store_api_key(*store, "AIza-incident-key", ""));
  EXPECT_EQ(call(json::array()).error(), "This incident has no photo previews yet.");
  // One unreadable file fails the whole call, even though the first picture could be read.
  EXPECT_EQ(call({jpg, (dir / "gone.jpg").string()}).error(),
            "Couldn't read a preview: No such file or directory (os error 2)");
  // Must stay ahead of the pushes below, whose calls do reach the fake.
  EXPECT_TRUE(fake.requests().empty());

  // The only part is marked as a thought, and its text doesn't count as an answer.
  fake.push({.body = json{{"candidates", {{{"content", {{"parts", {{{"thought", true}, {"text", "hmm"}}}}}}}}}}.dump()});
  EXPECT_EQ(call({jpg}).error(), "Gemini sent no text back (the photos may have been blocked).");
  fake.push({.body = text_answer("not json")});
  EXPECT_TRUE(call({jpg}).error().starts_with("Unreadable reply from Gemini: ")) << call({jpg}).error();
  fake.push({.status = 403, .body = R"({"error":{"message":"API key not valid."}})"});
  EXPECT_EQ(call({jpg}).error(), "Google refused the Gemini key. API key not valid.");
}

// Calls the parser directly, without host or fake. A bad field costs only itself: it takes its
// default and never makes the reply an error.
TEST(IncidentParse, EveryFieldFallsBackToItsDefault) {
  const std::vector<std::string> kinds = {"carcass", "unset"};
  const std::string empty = R"({"kind":"unset","count":null,"description":"","confidence":"low","flags":[],"features":""})";
  struct Case {
    const char* reply;
    std::string want;  // the suggestion as the caller receives it, without usage
  };
  // `value` is JSON text, so a string needs its own quotes. ordered_json keeps a replaced key in
  // its place, which matters because whole dumps are compared.
  auto with = [&](const char* key, const char* value) {
    nlohmann::ordered_json o = nlohmann::ordered_json::parse(empty);
    o[key] = nlohmann::ordered_json::parse(value);
    return o.dump();
  };
  // Kinds, confidence and flags must match exactly, capitals included. Counts are whole numbers
  // from 1 to 99999, so 0, 2.0 and 100000 all give null. Flags are filtered one by one: of the
  // seven listed, the repeat, the unknown names, the number and the object drop out, leaving
  // "lame" and "calf_alone".
  const Case cases[] = {
      {"{}", empty},
      {"[1,2]", empty},
      {"\"carcass\"", empty},
      {R"({"kind":"carcass","extra":1})", with("kind", R"("carcass")")},
      {R"({"kind":"Carcass"})", empty},
      {R"({"kind":" carcass"})", empty},
      {R"({"kind":["carcass"]})", empty},
      {R"({"count":0})", empty},
      {R"({"count":-2})", empty},
      {R"({"count":2.0})", empty},
      {R"({"count":"4"})", empty},
      {R"({"count":100000})", empty},
      {R"({"count":1})", with("count", "1")},
      {R"({"count":99999})", with("count", "99999")},
      {R"({"confidence":"Medium"})", empty},
      {R"({"confidence":"medium"})", with("confidence", R"("medium")")},
      {R"({"flags":["lame","lame","limping","Emaciated",7,{"a":1},"calf_alone"]})",
       with("flags", R"(["lame","calf_alone"])")},
      {R"({"flags":"lame"})", empty},
      {R"({"description":"\n  One carcass.\r\nTusks gone.\u3000 "})", with("description", R"("One carcass.  Tusks gone.")")},
      {R"({"description":5})", empty},
      {R"({"features":"\r\nnotch in the left ear\n"})", with("features", R"("notch in the left ear")")},
  };
  for (const auto& c : cases) {
    nlohmann::ordered_json got = parse_incident_suggestion(json::parse(c.reply), kinds);
    got.erase("usage");
    EXPECT_EQ(got.dump(), c.want) << c.reply;
  }
}

}  // namespace
}  // namespace mk
