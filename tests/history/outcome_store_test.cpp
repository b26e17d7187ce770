/*
 * Checks that a saved offload outcome reads back unchanged, which damaged or odd files and ids the
 * reader turns away, and what the host command answers. The reader tests start from the JSON of
 * outcome_text, change one thing in it, and let stored write it under a name built from kId and
 * read it back. The save test starts from the shared report fixture instead, whose id must equal
 * kId for the file to be found. The last test goes through a test host with a temporary home.
 */
#include "history/outcome_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "history/history_index.h"
#include "report_fixture.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace fs = std::filesystem;
using mk::test::read_file;
using mk::test::TempDir;
using mk::test::write_file;
using nlohmann::json;

namespace {

const char* kId = "65e0c3a1-0a1b2c3d";

// A stored outcome with one file on one destination; `edit` changes its JSON before writing.
std::string outcome_text(const std::function<void(json&)>& edit = {}) {
  // A json object keeps its keys sorted, so the dump below starts with "algorithm" and not with
  // "id". The reader tests therefore also show that the reader accepts another key order than the
  // one the save test expects.
  json o = json::parse(R"({
    "id": "65e0c3a1-0a1b2c3d", "source": "/media/card", "algorithm": "xxh64", "fullVerify": true,
    "started": "2024-02-29T12:30:45Z", "finished": "2024-02-29T13:00:00Z",
    "files": [{"rel": "a.mov", "size": 5, "sourceHash": "ab", "sourceVerified": true,
               "dests": [{"state": "verified", "hash": "ab", "existing": false}]}],
    "dests": [{"path": "/mnt/a", "volume": {"device": "/dev/sdb", "physical": true, "network": false},
               "stopped": null, "mhl": "ascmhl/0001.mhl", "verifiedFiles": 1, "cachedReadbacks": 0}],
    "links": [], "cardChanged": [], "cancelled": false, "warnings": [], "notes": ["n"],
    "speeds": {"cardReadMbS": 80.5, "dests": [{"writeMbS": 85, "readBackMbS": null}], "overlapped": true}})");
  if (edit) edit(o);
  return o.dump(2);
}

// The file name comes from kId, not from the id inside the text, so a case that changes the inner
// id still reads the file it has just written.
std::optional<mk::Outcome> stored(TempDir& dir, const std::string& text) {
  write_file(dir / (std::string(kId) + ".outcome.json"), text);
  return mk::read_outcome_file(dir.str(), kId);
}

}  // namespace

TEST(OutcomeStore, SaveThenReadGivesTheSameOutcomeInThePrettyForm) {
  TempDir dir;
  mk::Outcome o = mk::test::report_outcome();
  // One destination speed has a write rate but no read-back rate and the other has neither, so the
  // round trip also covers empty optionals.
  o.speeds = mk::Speeds{80.0, {mk::DestSpeed{123.0, std::nullopt}, mk::DestSpeed{}}, true};
  ASSERT_TRUE(mk::save_outcome_file(dir.str(), o));
  const std::string text = read_file(dir / (std::string(kId) + ".outcome.json"));
  // The text is compared literally because parsing would hide the layout: two-space indent, "id"
  // before "source", no newline after the last brace, and 123.0 keeping its decimal.
  EXPECT_TRUE(text.starts_with("{\n  \"id\": \"65e0c3a1-0a1b2c3d\",\n  \"source\""));
  EXPECT_TRUE(text.ends_with("}"));
  EXPECT_NE(text.find("\"writeMbS\": 123.0"), std::string::npos);
  auto back = mk::read_outcome_file(dir.str(), kId);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, o);
  // The page's form carries the same values, in the file's order.
  EXPECT_EQ(mk::outcome_answer(o), nlohmann::ordered_json::parse(text));

  // Only the id changes on an outcome that saved a moment ago, so the failure can come from
  // nothing else.
  o.id = "../escape";
  auto r = mk::save_outcome_file(dir.str(), o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not an offload id: ../escape");
}

TEST(OutcomeStore, ReaderRulesTable) {
  struct Case {
    std::string name;
    std::function<void(json&)> edit;
    bool reads;
  };
  // The json& return type matters: with a deduced type the lambda would return a copy, and the
  // edits made through it would never reach the document.
  auto dest_state = [](json& o) -> json& { return o["files"][0]["dests"][0]; };
  // A missing key and a null one are separate cases: "notes" may be absent but not null, while
  // "speeds" may be either. Unknown keys pass, even beside a pending state, but a state must carry
  // the fields of its own kind and match in letter case.
  const std::vector<Case> cases = {
      {"as written", {}, true},
      {"no notes", [](json& o) { o.erase("notes"); }, true},
      {"null notes", [](json& o) { o["notes"] = nullptr; }, false},
      {"no speeds", [](json& o) { o.erase("speeds"); }, true},
      {"null speeds", [](json& o) { o["speeds"] = nullptr; }, true},
      {"speeds without dests", [](json& o) { o["speeds"].erase("dests"); }, false},
      {"speeds without overlapped", [](json& o) { o["speeds"].erase("overlapped"); }, true},
      {"null overlapped", [](json& o) { o["speeds"]["overlapped"] = nullptr; }, false},
      {"empty dest speed", [](json& o) { o["speeds"]["dests"][0] = json::object(); }, true},
      {"no warnings", [](json& o) { o.erase("warnings"); }, false},
      {"null source hash", [](json& o) { o["files"][0]["sourceHash"] = nullptr; }, true},
      {"no cachedReadbacks", [](json& o) { o["dests"][0].erase("cachedReadbacks"); }, false},
      {"no verifiedFiles", [](json& o) { o["dests"][0].erase("verifiedFiles"); }, false},
      {"no stopped or mhl", [](json& o) { o["dests"][0].erase("stopped"), o["dests"][0].erase("mhl"); }, true},
      {"size -1", [](json& o) { o["files"][0]["size"] = -1; }, false},
      {"size 1.5", [](json& o) { o["files"][0]["size"] = 1.5; }, false},
      {"size 0", [](json& o) { o["files"][0]["size"] = 0; }, true},
      {"algorithm sha256", [](json& o) { o["algorithm"] = "sha256"; }, false},
      {"unknown keys", [](json& o) { o["future"] = {{"x", {1, 2}}}, o["dests"][0]["extra"] = nullptr; }, true},
      {"state Verified", [&](json& o) { dest_state(o)["state"] = "Verified"; }, false},
      {"verified without existing", [&](json& o) { dest_state(o).erase("existing"); }, false},
      {"pending with extras", [&](json& o) { dest_state(o) = {{"hash", "x"}, {"state", "pending"}}; }, true},
      {"failed without reason", [&](json& o) { dest_state(o) = {{"state", "failed"}}; }, false},
      {"other id inside", [](json& o) { o["id"] = "1-00000001"; }, true},
      {"volume without network", [](json& o) { o["dests"][0]["volume"].erase("network"); }, false},
  };
  for (const Case& c : cases) {
    // A new folder for each case keeps a file left by the previous one from being read.
    TempDir dir;
    EXPECT_EQ(stored(dir, outcome_text(c.edit)).has_value(), c.reads) << c.name;
  }
}

TEST(OutcomeStore, DocumentRules) {
  TempDir dir;
  const std::string good = outcome_text();
  EXPECT_TRUE(stored(dir, good + "\n"));
  // White space may follow the closing brace, but any other trailing text makes the whole file
  // unreadable.
  EXPECT_FALSE(stored(dir, good + "\nx"));
  EXPECT_FALSE(stored(dir, "\xEF\xBB\xBF" + good));
  EXPECT_FALSE(stored(dir, ""));
  // The parser's default is to keep the last of two equal keys silently, so refusing this needs a
  // check by the reader.
  std::string twice = good;
  twice.insert(twice.find("\"source\""), "\"source\": \"/x\", ");
  EXPECT_FALSE(stored(dir, twice));
  std::string num = good;
  // The nine characters replaced are exactly "size": 5 with its quotes and space. 1e3 equals 1000,
  // yet it is refused because the number is not written as an integer.
  num.replace(num.find("\"size\": 5"), 9, "\"size\": 1e3");
  EXPECT_FALSE(stored(dir, num));
  auto speeds = stored(dir, good);
  ASSERT_TRUE(speeds && speeds->speeds);
  // The stored 85 has no decimal point and still reads as a double, while the null beside it
  // becomes an empty optional.
  EXPECT_EQ(speeds->speeds->dests[0].writeMbS, std::optional<double>(85.0));
  EXPECT_FALSE(speeds->speeds->dests[0].readBackMbS);
}

TEST(OutcomeStore, IdsThatAreNotOffloadIdsReadNoFile) {
  TempDir dir;
  // These files sit where simply joining folder, id and suffix would lead: id "." gives
  // "..outcome.json". An empty result for those ids thus shows that the id was refused, not that
  // the file was absent.
  fs::create_directories(dir / "sub");
  write_file(dir / "sub/x.outcome.json", outcome_text());
  write_file(dir / "..outcome.json", outcome_text());
  write_file(dir / "a\\b.outcome.json", outcome_text());
  for (const char* id : {"sub/x", ".", "..", "", "a\\b", "C:x"}) EXPECT_FALSE(mk::read_outcome_file(dir.str(), id)) << id;
  EXPECT_FALSE(mk::read_outcome_file(dir.str(), kId));  // no such file
}

TEST(OutcomeCommand, AnswersOutcomeOrNull) {
  mk::test::TempHome home;
  mk::test::TestHost host;
  // An outcome that does not exist is a successful call with a null answer, not an error.
  auto none = host.call("offload_outcome", {{"id", kId}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->is_null());
  const fs::path folder = home.app_data() / "offloads";
  write_file(folder / (std::string(kId) + ".outcome.json"), outcome_text());
  auto got = host.call("offload_outcome", {{"id", kId}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["files"][0]["rel"], "a.mov");
  EXPECT_EQ((*got)["speeds"]["dests"][0]["writeMbS"], 85.0);
  // From the offloads folder this path leads back to the file written above, so null here means
  // the id itself was turned down.
  auto bad = host.call("offload_outcome", {{"id", "../offloads/" + std::string(kId)}});
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->is_null());
  // Leaving out the id argument fails the call, unlike an id that finds nothing.
  auto missing = host.call("offload_outcome", json::object());
  ASSERT_FALSE(missing);
}
