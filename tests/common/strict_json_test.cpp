// The record reading rules, shown on the records that use them.
#include <gtest/gtest.h>

#include <random>

#include "common/strict_json.h"
#include "offload/io/io.h"
#include "offload/outcome.h"
#include "offload/plan.h"

namespace mk {
namespace {

// Eight fields, enough for a whole plan, without the braces so that tests can append more. The
// text is 128 characters long, and expected columns below depend on that.
const char* kPlanHead =
    R"("id":"a","source":"/card","dests":["/d1"],"algorithm":"xxh64","fullVerify":false,"journal":"/j","hostname":"h","toolVersion":"1")";

// extra has to bring its own leading comma. With the opening brace the head ends at column 129, so
// the twelve characters of the null tool end at column 141, where that refusal points.
std::string plan_doc(const std::string& extra) { return std::string("{") + kPlanHead + extra + "}"; }

struct Refusal {
  const char* name;
  std::string doc;
  std::string text;  // the whole refusal, position included
};

TEST(StrictReader, PlanRefusalsCarryTheirTextsAndPositions) {
  // Columns count from 1. A wrong scalar is placed at its last character, an object in place of a
  // list at its opening brace, a duplicate at the closing quote of the second key, and a missing
  // field at the brace that closes the record. In the first case the second key fills columns 13
  // to 19, hence 19.
  const std::vector<Refusal> cases = {
      {"duplicate known key", R"({"dests":[],"dests":[]})", "duplicate field `dests` at line 1 column 19"},
      {"defaulted text given null", plan_doc(R"(,"tool":null)"), "invalid type: null, expected a string at line 1 column 141"},
      {"required missing after a wrong-case key", R"({"Id":"x"})", "missing field `id` at line 1 column 10"},
      {"empty array", "[]", "invalid length 0, expected struct Plan with 12 elements at line 1 column 2"},
      {"seven values", R"(["a","/c",["/d"],"md5",true,"/j","h"])",
       "invalid length 7, expected struct Plan with 12 elements at line 1 column 37"},
      {"thirteen values", R"(["a","/c",["/d"],"md5",true,"/j","h","1",null,null,"t","r",1])",
       "trailing characters at line 1 column 60"},
      {"two documents", plan_doc("") + " {}", "trailing characters at line 1 column 132"},
      {"enumeration in another case", R"({"algorithm":"MD5"})",
       "unknown variant `MD5`, expected one of `xxh64`, `xxh128`, `md5`, `sha1` at line 1 column 18"},
      {"enumeration given a number", R"({"algorithm":5})", "expected value at line 1 column 14"},
      {"path given a number", R"({"source":7})", "invalid type: integer `7`, expected path string at line 1 column 11"},
      {"boolean given a string", R"({"fullVerify":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 19"},
      {"record given a string", R"("plan")", "invalid type: string \"plan\", expected struct Plan at line 1 column 6"},
      {"list given an object", R"({"dests":{}})", "invalid type: map, expected a sequence at line 1 column 10"},
      {"broken value of a skipped key", plan_doc(R"(,"extra":[1,)"), "expected value at line 1 column 142"},
      {"position on a later line", "{\n  \"id\": \"a\",\n  \"dests\": 5\n}",
       "invalid type: integer `5`, expected a sequence at line 3 column 12"},
  };
  for (const auto& c : cases) {
    auto r = strict::from_text<Plan>(c.doc);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.text) << c.name;
  }
}

TEST(StrictReader, PlanReadsDefaultsAbsentOptionalsAndSkippedKeys) {
  // The unknown extra is read past with all its nesting, and Id counts as unknown too because keys
  // match by case, so id keeps its value a.
  auto p = strict::from_text<Plan>(plan_doc(R"(,"comment":null,"extra":[{"a":[1,{"b":null}]}],"Id":"z")"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->id, "a");
  EXPECT_FALSE(p->comment);
  EXPECT_FALSE(p->files);
  EXPECT_EQ(p->tool, "Mavikord");
  EXPECT_EQ(p->reportFolder, "Mavikord Offload");

  // A record may also come as an array in field order. The four fields after the eighth can be
  // left out, so eight values pass here while seven are refused above. The algorithm comes as an
  // object whose one key is the variant, with null as its value, and reads like the plain text
  // md5.
  auto arr = strict::from_text<Plan>(R"(["a","/c",["/d"],{"md5":null},true,"/j","h","1"])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->algorithm, Algorithm::md5);
  EXPECT_TRUE(arr->fullVerify);
  EXPECT_EQ(arr->tool, "Mavikord");

  // Written back, absent optionals are null and keys keep their order.
  auto j = plan_to_json(*p);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->dump(),
            R"({"id":"a","source":"/card","dests":["/d1"],"algorithm":"xxh64","fullVerify":false,"journal":"/j","hostname":"h","toolVersion":"1","comment":null,"files":null,"tool":"Mavikord","reportFolder":"Mavikord Offload"})");
  auto again = strict::from_text<Plan>(j->dump(2));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->dests, p->dests);
}

TEST(StrictReader, PlanWithANonUtf8PathIsNotWritten) {
  Plan p;
  // The byte 0xFF can't occur in UTF-8, and JSON text has to be UTF-8, so the writer refuses the
  // plan instead of altering the path.
  p.source = "/media/card\xff";
  auto j = plan_to_json(p);
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error(), "path contains invalid UTF-8 characters");
}

TEST(StrictReader, IntegersAreExact) {
  // A wrong type and a value out of range are refused differently. 18446744073709551616 is 2 to
  // the 64th, one past the largest u64, so it is taken as floating point and refused by type;
  // 4294967296 is 2 to the 32nd, still an integer, and refused by value.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"rel":"a","size":-1,"mtime_s":0,"mtime_ns":0,"kind":"file"})",
       "invalid value: integer `-1`, expected u64 at line 1 column 20"},
      {R"({"rel":"a","size":1.5,"mtime_s":0,"mtime_ns":0,"kind":"file"})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 21"},
      {R"({"rel":"a","size":18446744073709551616,"mtime_s":0,"mtime_ns":0,"kind":"file"})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 38"},
      {R"({"rel":"a","size":1,"mtime_s":0,"mtime_ns":4294967296,"kind":"file"})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 53"},
      {R"({"rel":"a","size":1,"mtime_s":0,"mtime_ns":0,"kind":"dir"})",
       "unknown variant `dir`, expected one of `file`, `link`, `special` at line 1 column 57"},
      {R"({"rel":"a","size":1,"mtime_s":0,"kind":"file"})", "missing field `mtime_ns` at line 1 column 46"},
  };
  for (const auto& [doc, text] : refused) {
    auto r = strict::from_text<Entry>(doc);
    ASSERT_FALSE(r) << doc;
    EXPECT_EQ(r.error(), text);
  }
  // The largest u64 and the smallest signed 64-bit value have to come through exactly; a detour
  // through double would round the first up to 2 to the 64th.
  auto big = strict::from_text<Entry>(
      R"({"rel":"a","size":18446744073709551615,"mtime_s":-9223372036854775808,"mtime_ns":999999999,"kind":"link"})");
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->size, 18446744073709551615ULL);
  EXPECT_EQ(big->mtime_s, INT64_MIN);
  EXPECT_EQ(big->kind, EntryKind::link);
}

TEST(StrictReader, TaggedRecordsReadTheTagAnywhere) {
  // The tag comes last here, so the fields before it have to be kept until the variant is known.
  auto last = strict::from_text<DestState>(R"({"hash":"ab","existing":true,"state":"verified"})");
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(*last, DestState::verified("ab", true));

  // In a tagged record the place is the brace that closes it, even when one field is at fault: the
  // reason 7 sits at column 28 and the refusal says 29. A plain record points at the value itself.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"state":"verified","hash":"ab"})", "missing field `existing` at line 1 column 32"},
      {R"({"state":"done"})", "unknown variant `done`, expected one of `verified`, `failed`, `pending` at line 1 column 16"},
      {R"({"state":"failed","state":"failed","reason":"x"})", "duplicate field `state` at line 1 column 48"},
      {R"({"reason":"x"})", "missing field `state` at line 1 column 14"},
      {R"({"state":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 11"},
      {R"({"state":"failed","reason":7})", "invalid type: integer `7`, expected a string at line 1 column 29"},
  };
  for (const auto& [doc, text] : refused) {
    auto r = strict::from_text<DestState>(doc);
    ASSERT_FALSE(r) << doc;
    EXPECT_EQ(r.error(), text);
  }
}

TEST(StrictReader, DefaultedAndOptionalFieldsOfAnOutcome) {
  const std::string head =
      R"({"id":"x","source":"/c","algorithm":"sha1","fullVerify":false,"started":"s","finished":"f","files":[],"dests":[],"links":[],"cancelled":false,"warnings":[])";
  auto no_changes = strict::from_text<Outcome>(head + "}");
  ASSERT_FALSE(no_changes);
  EXPECT_TRUE(no_changes.error().starts_with("missing field `cardChanged`")) << no_changes.error();

  auto plain = strict::from_text<Outcome>(head + R"(,"cardChanged":[]})");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_TRUE(plain->notes.empty());
  EXPECT_FALSE(plain->speeds);

  // A default covers an absent key only. An explicit null is a value of the wrong type for notes,
  // while for the optional speeds below it means none.
  auto null_notes = strict::from_text<Outcome>(head + R"(,"cardChanged":[],"notes":null})");
  ASSERT_FALSE(null_notes);
  EXPECT_TRUE(null_notes.error().starts_with("invalid type: null, expected a sequence")) << null_notes.error();

  auto null_speeds = strict::from_text<Outcome>(head + R"(,"cardChanged":[],"speeds":null})");
  ASSERT_TRUE(null_speeds) << null_speeds.error();
  EXPECT_FALSE(null_speeds->speeds);

  auto speeds = strict::from_text<Speeds>(R"({"cardReadMbS":12,"dests":[{"writeMbS":null,"readBackMbS":80.5}]})");
  ASSERT_TRUE(speeds) << speeds.error();
  EXPECT_FALSE(speeds->overlapped);
  EXPECT_EQ(speeds->cardReadMbS, 12.0);
  EXPECT_EQ(speeds->dests.at(0).readBackMbS, 80.5);
}

TEST(StrictReader, SyntaxFaultsAreRefusedWithAPosition) {
  // Among these are a missing colon, a comma before the closing bracket, an unknown escape, a
  // leading zero, a raw control character, bytes that aren't UTF-8 and half of a surrogate pair.
  for (const char* doc : {"", "{", R"({"a" 1})", R"({"a":tru})", R"(["a",])", R"({"a":"\x"})", "[01]", "\"\x01\"",
                          "\"\xc3\x28\"", R"("\ud800")"}) {
    auto r = strict::parse(doc);
    ASSERT_FALSE(r) << doc;
    EXPECT_NE(strict::describe(r.error(), doc).find(" at line 1 column "), std::string::npos) << doc;
  }
  std::string deep(129, '[');
  deep += std::string(129, ']');
  EXPECT_FALSE(strict::parse(deep));
  std::string ok(128, '[');
  ok += std::string(128, ']');
  EXPECT_TRUE(strict::parse(ok));
}

// The one-pass check that guards trees kept as nlohmann values (the bridge's and --call's
// arguments, Gemini's answers, a phone's lines) draws its line where the reader does, with the
// reader's own words, and reads brackets inside texts as text.
TEST(StrictReader, TheNestingCheckRefusesWhereTheReaderDoes) {
  // Levels alternate between arrays and objects and are closed from the inside out: nested(3)
  // gives [{"k":[0]}]. An empty inner puts a 0 in the middle.
  auto nested = [](int levels, std::string inner = "") {
    std::string t;
    for (int k = 0; k < levels; ++k) t += k % 2 ? "{\"k\":" : "[";
    t += inner.empty() ? "0" : inner;
    for (int k = levels - 1; k >= 0; --k) t += k % 2 ? "}" : "]";
    return t;
  };
  // A check that ended the text at the escaped quote would count the brackets after it and pass
  // 128. In the last case the outer array and one inner group make 128 levels, but a count that
  // didn't go down at closing brackets would reach 255.
  const struct {
    const char* what;
    std::string doc;
    bool refused;
  } cases[] = {
      {"128 levels of arrays and objects", nested(128), false},
      {"129 levels", nested(129), true},
      {"129 levels over two lines", "\n" + nested(129), true},
      {"a hundred thousand levels", nested(100'000), true},
      {"brackets inside a text", nested(127, "\"" + std::string(500, '[') + "\""), false},
      {"an escaped quote doesn't end the text", nested(120, R"("\"[[[[[[[[[[")"), false},
      {"levels closed before the next opens", "[" + nested(127) + "," + nested(127) + "]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = strict::parse(c.doc);
    auto refusal = strict::nesting_refusal(c.doc);
    ASSERT_EQ(!read, c.refused);
    if (read) {
      EXPECT_EQ(refusal, std::nullopt);
    } else {
      ASSERT_TRUE(refusal);
      EXPECT_EQ(*refusal, strict::describe(read.error(), c.doc));
      EXPECT_TRUE(refusal->starts_with("recursion limit exceeded at line ")) << *refusal;
    }
  }
  auto arrays = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // In a row of opening brackets the level equals the column, so the 129th is the one refused; in
  // the third call the line break starts the columns afresh.
  EXPECT_EQ(strict::nesting_refusal(arrays(128)), std::nullopt);
  EXPECT_EQ(strict::nesting_refusal(arrays(129)), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(strict::nesting_refusal(" \n" + arrays(129)), "recursion limit exceeded at line 2 column 129");
  // Text that isn't JSON but stays shallow gives no refusal, so a nullopt here doesn't mean that
  // the document parses.
  EXPECT_EQ(strict::nesting_refusal("not JSON at all [[["), std::nullopt) << "the caller's parse says why";
}

TEST(StrictReader, ParsedArgumentsFollowTheSameRulesWithoutPosition) {
  // A value already parsed has no text behind it, so the refusals keep their words but lose the
  // line and column.
  nlohmann::json args = {{"rel", "a"}, {"size", 3}, {"mtime_s", -5}, {"mtime_ns", 7}, {"kind", "file"}};
  auto e = strict::from_json<Entry>(args);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->mtime_s, -5);
  args["kind"] = nullptr;
  EXPECT_EQ(strict::from_json<Entry>(args).error(), "expected value");
  args.erase("kind");
  EXPECT_EQ(strict::from_json<Entry>(args).error(), "missing field `kind`");

  // nlohmann's get<T>() goes through the same reader and throws its refusal.
  args["kind"] = "link";
  EXPECT_EQ(args.get<Entry>().kind, EntryKind::link);
  args["size"] = -1;
  // get can't return a refusal as a value, so it comes out as nlohmann's own type_error, which
  // callers of get have to expect.
  EXPECT_THROW(args.get<Entry>(), nlohmann::json::type_error);
  DestState s = nlohmann::json(DestState::failed("x")).get<DestState>();
  EXPECT_EQ(s, DestState::failed("x"));
}


TEST(StrictReader, DamagedDocumentsReadWholeOrGiveOnePositionedRefusal) {
  const std::string doc =
      R"({"id":"x","source":"/c","algorithm":"sha1","fullVerify":true,"started":"s","finished":"f","files":[{"rel":"a","size":3,"sourceHash":null,"sourceVerified":false,"dests":[{"state":"verified","hash":"ab","existing":false},{"state":"pending"}]}],"dests":[{"path":"/d","volume":{"device":null,"physical":false,"network":false,"fsType":null},"stopped":null,"mhl":"m","verifiedFiles":1,"cachedReadbacks":0}],"links":[],"cardChanged":[],"cancelled":false,"warnings":[],"notes":[],"speeds":{"cardReadMbS":1.5,"dests":[{"writeMbS":null,"readBackMbS":2}],"overlapped":true}})";
  ASSERT_TRUE(strict::from_text<Outcome>(doc));
  // The fixed seed gives the same damage on every run, since the standard fixes the output of
  // mt19937, so a failing document can be produced again.
  std::mt19937 rng(7);
  // Pieces of JSON syntax, of numbers and of null, true and false, a line break, and two bytes
  // that break UTF-8.
  const std::string bytes = "{}[]\",:0-1e.ntf \n\x80\xff";
  for (int i = 0; i < 3000; ++i) {
    std::string damaged = doc;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
      // The size can't reach zero: a document loses at most 12 bytes, in three erasures of four,
      // and the original is far longer.
      std::size_t at = rng() % damaged.size();
      switch (rng() % 3) {
        case 0: damaged[at] = bytes[rng() % bytes.size()]; break;
        case 1: damaged.erase(at, 1 + rng() % 4); break;
        default: damaged.insert(at, 1, bytes[rng() % bytes.size()]);
      }
    }
    auto r = strict::from_text<Outcome>(damaged);
    // Damage may leave a valid outcome, as when a letter inside a text changes, so success is
    // accepted. The line number is left open because a line break may have been inserted.
    if (!r) {
      ASSERT_NE(r.error().find(" at line "), std::string::npos) << damaged;
    }
  }
}

}  // namespace
}  // namespace mk
