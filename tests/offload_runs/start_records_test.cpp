// Start arguments, saved plans and card snapshots: the exact reading rules and the file form.
#include <gtest/gtest.h>

#include <filesystem>

#include "offload_runs/start_records.h"
#include "support/temp_dir.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

const json kArgs = json::parse(R"({"source":"/card","dests":["/a","/b"],"rollPath":"Day 1/A001","fingerprint":"fp1:x",
  "algorithm":"xxh128","fullVerify":true})");

Result<StartArgs> read(const json& j) { return strict::from_json<StartArgs>(j); }

TEST(StartArgsReading, RequiredOptionalAndStrictTypes) {
  auto a = read(kArgs);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->algorithm, Algorithm::xxh128);
  EXPECT_FALSE(a->minCopies || a->comment || a->cardLabel || a->evidence || a->branding);

  struct Case { const char* key; const char* value; const char* refusal; } cases[] = {
      {"minCopies", "2.0", "invalid type"},
      {"minCopies", "-1", "invalid"},
      {"minCopies", "\"2\"", "invalid type"},
      {"dests", "null", "invalid type"},
      {"dests", "[\"/a\",null]", "invalid type"},
      {"algorithm", "\"XXH64\"", "unknown variant `XXH64`"},
      {"evidence", "{\"cameraSerial\":5}", "invalid type"},
      {"branding", "{\"company\":null}", "invalid type"},
      {"fullVerify", "\"yes\"", "invalid type"},
  };
  for (const auto& c : cases) {
    json j = kArgs;
    j[c.key] = json::parse(c.value);
    auto r = read(j);
    ASSERT_FALSE(r) << c.key << " " << c.value;
    EXPECT_NE(r.error().find(c.refusal), std::string::npos) << c.key << " " << c.value << " → " << r.error();
  }

  json renamed = kArgs;
  renamed.erase("source");
  renamed["Source"] = "/card";
  EXPECT_EQ(read(renamed).error(), "missing field `source`");
  json two = kArgs;
  two.erase("source");
  two.erase("algorithm");
  EXPECT_EQ(read(two).error(), "missing field `source`");

  json given = kArgs;
  given.merge_patch(json::parse(R"({"minCopies":2,"evidence":["Sony","FX6"],"branding":{"logo":null},"extra":[1,{}]})"));
  auto g = read(given);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->minCopies, 2u);
  EXPECT_EQ(g->evidence->cameraMake, "Sony");
  EXPECT_EQ(g->evidence->cameraModel, "FX6");
  EXPECT_FALSE(g->evidence->cameraSerial);
  EXPECT_EQ(g->branding->company, "");
  json empty_ev = kArgs;
  empty_ev["evidence"] = json::object();
  EXPECT_TRUE(read(empty_ev)->evidence.has_value());
}

TEST(StartArgsReading, ArrayFormLengths) {
  json six = json::array({"/card", json::array({"/a"}), "r", "fp", "md5", false});
  ASSERT_TRUE(read(six));
  json five = six;
  five.erase(5);
  EXPECT_NE(read(five).error().find("invalid length 5"), std::string::npos);
  json twelve = six;
  for (int k = 0; k < 6; ++k) twelve.push_back(nullptr);
  EXPECT_FALSE(read(twelve));
}

TEST(StartArgsWriting, NullsButNoBrandingKey) {
  StartArgs a = *read(kArgs);
  nlohmann::ordered_json j;
  to_json(j, a);
  EXPECT_EQ(j.dump(), R"({"source":"/card","dests":["/a","/b"],"rollPath":"Day 1/A001","fingerprint":"fp1:x","algorithm":"xxh128",)"
                      R"("fullVerify":true,"minCopies":null,"comment":null,"cardLabel":null,"evidence":null})");
  a.evidence = CardEvidence{};
  a.evidence->cameraSerial = "42";
  a.branding = ReportBranding{};
  to_json(j, a);
  EXPECT_EQ(j["evidence"].dump(), R"({"cameraSerial":"42"})");
  EXPECT_EQ(j["branding"].dump(), R"({"company":"","logo":null})");
}

// The door of a start takes where its folders really lie; a start read back from a file takes
// nothing and its places are taken when it runs; a start changed after reading is placed as its
// texts say; and none of it is written back: the file form is the texts in the normal form.
TEST(StartArgsReading, FoldersAsTheReaderMadeThem) {
  test::TempDir t;
  fs::create_directories(t / "real");
  fs::create_directories(t / "b");
  fs::create_directory_symlink(t / "real", t / "link");
  json given = kArgs;
  given["source"] = t.str() + "//card/./";
  given["dests"] = {t.str() + "/link/", t.str() + "/b"};
  const std::string card = t.str() + "/card", link = t.str() + "/link", real = t.str() + "/real", b = t.str() + "/b";

  const StartArgs door = given.get<StartArgs>();
  const auto stored = strict::from_json<StartArgs>(given);
  ASSERT_TRUE(stored) << stored.error();
  for (const StartArgs* a : {&door, &*stored}) {
    EXPECT_EQ(a->source, card);
    EXPECT_EQ(a->dests, (std::vector<std::string>{link, b}));
    EXPECT_EQ(a->folders.source.str(), card);
    ASSERT_EQ(a->folders.dests.size(), 2u);
    EXPECT_EQ(a->folders.dests[0].str(), link);
    EXPECT_EQ(start_places(*a).dests.at(0).str(), real) << "the link's place, whichever reader";
    nlohmann::ordered_json j;
    to_json(j, *a);
    EXPECT_EQ(j.dump(), R"({"source":")" + card + R"(","dests":[")" + link + R"(",")" + b +
                            R"("],"rollPath":"Day 1/A001","fingerprint":"fp1:x","algorithm":"xxh128","fullVerify":true,)"
                            R"("minCopies":null,"comment":null,"cardLabel":null,"evidence":null})");
  }
  ASSERT_TRUE(door.folders.places);
  EXPECT_EQ(door.folders.places->dests.at(0).str(), real);
  EXPECT_FALSE(stored->folders.places) << "a file's reader looks at no drive";
  EXPECT_EQ(door, *stored) << "starts compare by their texts";

  StartArgs changed = door;
  changed.dests[0] = b;
  EXPECT_EQ(start_places(changed).dests.at(0).str(), b) << "the texts win over places held for other texts";
  EXPECT_EQ(start_folders(changed).dests.at(0).str(), b);
}

TEST(SavedPlanFile, WrittenIndentedAndReadBackStrictly) {
  test::TempDir d;
  SavedPlan s;
  s.args = *read(kArgs);
  s.plan.id = "5f0b1c2d-0000abcd";
  s.plan.source = "/card";
  s.plan.dests = {"/a", "/b"};
  s.plan.journal = "/x/5f0b1c2d-0000abcd.journal.jsonl";
  const std::string path = plan_file_path((d / "new/folder").string(), s.plan.id);
  ASSERT_TRUE(write_plan_file(path, s));
  const std::string text = test::read_file(path);
  EXPECT_EQ(text.substr(0, 12), "{\n  \"args\": ");
  EXPECT_EQ(text.back(), '}');
  EXPECT_FALSE(fs::exists(fs::path(path).parent_path() / (".5f0b1c2d-0000abcd.plan.json.tmp-" + std::to_string(::getpid()))));
  auto back = read_saved_plan(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, s.args);
  EXPECT_EQ(back->plan.dests, s.plan.dests);

  test::write_file(path, text + "\n \t");
  EXPECT_TRUE(read_saved_plan(path));
  test::write_file(path, text + ",");
  EXPECT_FALSE(read_saved_plan(path));
  test::write_file(path, "\xEF\xBB\xBF" + text);
  EXPECT_FALSE(read_saved_plan(path));
  json no_fp = json::parse(text);
  no_fp["args"].erase("fingerprint");
  test::write_file(path, no_fp.dump());
  EXPECT_FALSE(read_saved_plan(path));
  EXPECT_FALSE(read_saved_plan((d / "missing.plan.json").string()));
}

TEST(CardFileSnapshot, KeysInEitherOrderTwiceIsRefused) {
  CardFile c;
  c.identity.volumeName = "A001";
  c.identity.fingerprint = "fp1:y";
  c.listing.push_back(Entry{"DCIM/A.MOV", 3, 10, 5, EntryKind::file});
  json j = json::parse(card_file_json(c).dump());
  auto back = strict::from_text<CardFile>(j.dump());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->identity, c.identity);
  std::string swapped = R"({"note":[1,2],"listing":)" + j["listing"].dump() + R"(,"identity":)" + j["identity"].dump() + "}";
  EXPECT_TRUE(strict::from_text<CardFile>(swapped));
  std::string twice = R"({"identity":)" + j["identity"].dump() + R"(,"identity":)" + j["identity"].dump() +
                      R"(,"listing":[]})";
  EXPECT_FALSE(strict::from_text<CardFile>(twice));
}

}  // namespace
}  // namespace mk
