// Searching the library: the match text built from the user's words, each condition, the
// limit, the hits' keys, and that nothing the user types can change what the query does.
#include "library/library_search.h"
#include "library_fixture.h"

namespace mk::test {
namespace {

using nlohmann::json;

// Gives the tests below four files in two jobs. Farm sorts before Safari by job name, and inside
// Safari the days run "", 2024-05-01, 2024-05-02, so a search without conditions gives farm, jack,
// coffee, elephant. The expected lists and row counts further down rest on this data and must
// follow any change to it.
class LibrarySearchTest : public LibraryTest {
 protected:
  // A failed assertion in here keeps the test's body from running, so no test searches a
  // half-filled library.
  void SetUp() override {
    // jack.mov has an empty day and is given no stars, which makes it the file that the day and
    // star conditions must leave out.
    json safari = {
        file_record("elephant.jpg", {{"day", "2024-05-02"}, {"caption", "Elephant at the water-hole"},
                                     {"place", "Amboseli"}, {"country", "Kenya"}, {"camera", "Canon EOS R5"},
                                     {"stars", 5}, {"keywords", {"elephant", "dust"}}}),
        file_record("coffee.jpg", {{"day", "2024-05-01"}, {"caption", "Coffee picking at dawn"}, {"town", "Nyeri"},
                                   {"camera", "Nikon Z9"}, {"stars", 3}, {"headline", "don't stop"}}),
        file_record("jack.mov", {{"kind", "clip"}, {"day", ""}, {"summary", "a 3.5mm jack; 50% of the take"},
                                 {"transcript", "rock OR roll NEAR(the fire)"}, {"estate", "Ol Pejeta 50% block"}}),
    };
    ASSERT_TRUE(index(job_record("/jobs/safari.job", "Safari", "Acme", safari)));
    // This client differs from "Acme" by case alone, and the camera is written in lower case: the
    // client condition must tell the two jobs apart, while the camera condition must not.
    json other = {file_record("farm.jpg", {{"day", "2023-11-20"}, {"caption", "coffee farm"}, {"stars", 1},
                                           {"camera", "canon eos r6"}})};
    ASSERT_TRUE(index(job_record("/jobs/farm.job", "Farm", "acme", other)));
  }
};

using Names = std::vector<std::string>;

// The names are compared as an ordered list, so a case checks the sort along with its condition.
TEST_F(LibrarySearchTest, EachConditionFindsItsFiles) {
  struct Case {
    const char* what;
    json query;
    Names found;
  };
  // Days compare as text, where "" comes before any date: "to" needs a check of its own to leave
  // out jack.mov, while "from" would drop it by comparison alone. The array form fills the fields
  // by position, text and then client: "coffee" matches farm.jpg and coffee.jpg, and "acme" leaves
  // farm.jpg.
  std::vector<Case> cases = {
      {"empty query: job name, day, file name", json::object(), {"farm.jpg", "jack.mov", "coffee.jpg", "elephant.jpg"}},
      {"a word, prefix", {{"text", "eleph"}}, {"elephant.jpg"}},
      {"a word in any column", {{"text", "coffee"}}, {"farm.jpg", "coffee.jpg"}},
      {"two words", {{"text", "coffee dawn"}}, {"coffee.jpg"}},
      {"a phrase", {{"text", "\"coffee picking\""}}, {"coffee.jpg"}},
      {"a phrase in the wrong order", {{"text", "\"picking coffee\""}}, {}},
      {"a transcript word", {{"text", "fire"}}, {"jack.mov"}},
      {"a place word", {{"text", "kenya"}}, {"elephant.jpg"}},
      {"diacritics folded", {{"text", "Élephant"}}, {"elephant.jpg"}},
      {"client exact and trimmed", {{"client", "  Acme "}}, {"jack.mov", "coffee.jpg", "elephant.jpg"}},
      {"client lower case", {{"client", "acme"}}, {"farm.jpg"}},
      {"place in place, estate, town or country", {{"place", "nyer"}}, {"coffee.jpg"}},
      {"place in the estate", {{"place", "pejeta"}}, {"jack.mov"}},
      {"place with a typed wildcard", {{"place", "50%"}}, {"jack.mov"}},
      {"camera, ASCII case folded", {{"camera", "CANON"}}, {"farm.jpg", "elephant.jpg"}},
      {"min stars", {{"minStars", 3}}, {"coffee.jpg", "elephant.jpg"}},
      {"min stars 0 is any", {{"minStars", 0}}, {"farm.jpg", "jack.mov", "coffee.jpg", "elephant.jpg"}},
      {"min stars 6", {{"minStars", 6}}, {}},
      {"from leaves out empty days", {{"from", "2024-01-01"}}, {"coffee.jpg", "elephant.jpg"}},
      {"to includes its day and leaves out empty days", {{"to", "2024-05-01"}}, {"farm.jpg", "coffee.jpg"}},
      {"from and to", {{"from", "2024-05-02"}, {"to", "2024-05-02"}}, {"elephant.jpg"}},
      {"all together", {{"text", "water"}, {"client", "Acme"}, {"place", "kenya"}, {"camera", "R5"}, {"minStars", 5},
                        {"from", "2024-05-02"}, {"to", "2024-05-31"}}, {"elephant.jpg"}},
      {"array form", json::array({"coffee", "acme"}), {"farm.jpg"}},
      {"white space only", {{"text", " \t\u3000 "}}, {"farm.jpg", "jack.mov", "coffee.jpg", "elephant.jpg"}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(c.query), c.found) << c.what;
}

// A word or phrase keeps its inner punctuation, so the tokenizer splits it as it split the
// caption: none of these would be found if their pieces were glued together.
TEST_F(LibrarySearchTest, WordsWithInnerPunctuationAreFound) {
  // The count must be exactly one: a term that was dropped would leave no condition and bring back
  // all four files. "don't" is found in a headline, "3.5mm" in a summary and "water-hole" in a
  // caption.
  for (const char* text : {"water-hole", "Water-Hole", "don't", "3.5mm", "\"the water-hole\"", "\"3.5mm jack\""})
    EXPECT_EQ(names({{"text", text}}).size(), 1u) << text;
}

// Nothing typed into the search box acts as an operator of the full-text query or as SQL.
TEST_F(LibrarySearchTest, OperatorsAndSqlInTheUsersWordsAreOnlyWords) {
  struct Case {
    const char* text;
    Names found;
  };
  // Terms are joined by AND and an operator counts as one more word to find. "NEAR(the" finds
  // jack.mov because its transcript has "NEAR(the fire)", with the two words side by side;
  // "NEAR(coffee farm)" finds nothing, though farm.jpg holds both coffee and farm, because no file
  // has "near" followed by "coffee".
  std::vector<Case> cases = {
      {"rock OR", {"jack.mov"}},             // OR is a word, and the transcript holds it
      {"elephant OR coffee", {}},            // not "either": no file holds all three
      {"NEAR(the", {"jack.mov"}},
      {"NEAR(coffee farm)", {}},
      {"-elephant", {"elephant.jpg"}},
      {"elephant NOT", {}},
      {"\"elephant", {"elephant.jpg"}},       // a phrase without its closing mark
      {"ele\"phant", {"elephant.jpg"}},       // a mark inside a word is dropped
      {"\"\"", {"farm.jpg", "jack.mov", "coffee.jpg", "elephant.jpg"}},
      {"\"---\" elephant", {"elephant.jpg"}},  // a phrase without a word is left out, not an empty AND
      {"* elephant ^", {"elephant.jpg"}},
      {"file_name:farm", {}},                 // no column filter: "file_name" and "farm" are words
      {"coffee*", {"farm.jpg", "coffee.jpg"}},
      {"'); DROP TABLE jobs; --", {}},
      {"\"'); DROP TABLE files; --\"", {}},
      {"{caption}: coffee", {}},
      {"elephant\"\" OR \"\"x", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(names({{"text", c.text}}), c.found) << c.text;
  // These fields don't pass through the match text. The search has to succeed with such a value,
  // whatever it finds, since an SQL error would show that the value had become part of the
  // statement.
  for (const char* field : {"client", "place", "camera", "from", "to"})
    EXPECT_TRUE(search({{field, "'); DROP TABLE jobs; --"}})) << field;
  // The two jobs and four files of SetUp are still there after the DROP TABLE strings above.
  EXPECT_EQ(one("SELECT COUNT(*) FROM jobs"), "2");
  EXPECT_EQ(one("SELECT COUNT(*) FROM files"), "4");
}

TEST_F(LibrarySearchTest, TheLimitIsKeptWithin2000) {
  // More files than the cap of 2000, so that a result of 2000 comes from the cap and not from
  // running out of rows.
  json files = json::array();
  for (int i = 0; i < 2100; ++i) files.push_back(file_record("many" + std::to_string(i) + ".jpg"));
  ASSERT_TRUE(index(job_record("/jobs/many.job", "Many", "", files)));
  // A missing, zero or negative limit gives the default of 500; 2001 and 5000 are cut to 2000
  // rather than refused.
  for (auto [limit, count] : std::vector<std::pair<json, std::size_t>>{
           {nullptr, 500}, {0, 500}, {-1, 500}, {1, 1}, {2000, 2000}, {2001, 2000}, {5000, 2000}}) {
    json q = json::object();
    // The null case stands for a query without the key, not for one that holds a null.
    if (!limit.is_null()) q["limit"] = limit;
    EXPECT_EQ(names(q).size(), count) << limit;
  }
}

TEST_F(LibrarySearchTest, HitsCarryTheirFourteenKeysInOrder) {
  // Compared as raw text, because a parsed json object sorts its keys and would hide a change of
  // order. The text also fixes that keywords are joined with ", " and that an absent preview is an
  // empty string, not null.
  auto text = host.call_text("library_search", {{"query", {{"text", "elephant"}}}});
  EXPECT_EQ(text,
            R"({"ok":[{"jobFile":"/jobs/safari.job","job":"Safari","client":"Acme","path":"/media/pat/CARD/elephant.jpg",)"
            R"("fileName":"elephant.jpg","volume":"/media/pat/CARD","kind":"still","day":"2024-05-02","place":"Amboseli",)"
            R"("camera":"Canon EOS R5","stars":5,"keywords":"elephant, dust","caption":"Elephant at the water-hole",)"
            R"("preview":""}]})");
}

TEST_F(LibrarySearchTest, QueriesAreReadOrRefused) {
  const std::string prefix = "invalid args `query` for command `library_search`: ";
  struct Case {
    json query;
    std::string error;
  };
  // A wrong type is refused, not converted: 2.5 isn't rounded and "10" isn't read as a number. The
  // array has one element more than the eight fields. For a null query the expected error is that
  // of a missing key, not of a wrong type.
  std::vector<Case> cases = {
      {{{"text", nullptr}}, prefix + "invalid type: null, expected a string"},
      {{{"minStars", 2.5}}, prefix + "invalid type: floating point `2.5`, expected i64"},
      {{{"limit", "10"}}, prefix + "invalid type: string \"10\", expected i64"},
      {json::array({"", "", "", "", 0, "", "", 0, "extra"}),
       prefix + "invalid length 9, expected struct LibraryQuery with at most 8 elements"},
      {"coffee", prefix + "invalid type: string \"coffee\", expected struct LibraryQuery"},
      {nullptr, prefix + "command library_search missing required key query"},
  };
  for (const Case& c : cases) {
    auto r = search(c.query);
    ASSERT_FALSE(r) << c.query;
    EXPECT_EQ(r.error(), c.error);
  }
}

// ---- the statement and the match text, without a database ----

TEST(LibrarySelect, PlaceholdersRunOverTheConditionsAdded) {
  // With two fields set, the placeholders are ?1 and ?2: a skipped condition leaves no gap in the
  // numbering, which must match the order of the values. The empty match text adds no MATCH
  // condition.
  LibraryQuery two;
  two.client = "Acme";
  two.camera = "R5";
  auto s = library_select(two, "");
  EXPECT_EQ(s.sql,
            "SELECT j.job_file, j.name, j.client, f.path, f.file_name, f.volume, f.kind, f.day, f.place, f.camera, "
            "f.stars, f.keywords, f.caption, f.preview\n         FROM files f JOIN jobs j ON j.id = f.job_id WHERE "
            "j.client = ?1 AND f.camera LIKE ?2 ORDER BY j.name, f.day, f.file_name LIMIT 500");
  EXPECT_EQ(s.values.size(), 2u);

  // The fields are filled in the order the array form of a query uses: text, client, place,
  // camera, minStars, from, to, limit.
  LibraryQuery all{"x", "c", "p", "k", 2, "2024-01-01", "2024-12-31", 7};
  auto a = library_select(all, "\"x\"*");
  // The four place columns share ?3, so one bound value serves them all.
  EXPECT_NE(a.sql.find("WHERE f.id IN (SELECT rowid FROM files_text WHERE files_text MATCH ?1) AND j.client = ?2 AND "
                       "(f.place LIKE ?3 OR f.estate LIKE ?3 OR f.town LIKE ?3 OR f.country LIKE ?3) AND f.camera LIKE "
                       "?4 AND f.stars >= ?5 AND f.day >= ?6 AND f.day <> '' AND f.day <= ?7 ORDER BY"),
            std::string::npos)
      << a.sql;
  // The limit is written into the statement as a number, which is why eight fields give seven
  // values.
  EXPECT_TRUE(a.sql.ends_with(" LIMIT 7"));
  ASSERT_EQ(a.values.size(), 7u);
  // Placeholders count from 1 and the vector from 0: values[2] is ?3, the place wrapped in % to
  // match anywhere, and values[4] is ?5, the stars bound as an integer.
  EXPECT_EQ(std::get<std::string>(a.values[2]), "%p%");
  EXPECT_EQ(std::get<std::int64_t>(a.values[4]), 2);
}

TEST(LibraryMatchText, TermsAreQuotedStringsOfTheUsersWords) {
  // The in-memory database is here for library_token_test, whose result tells library_match_text
  // which terms hold a word.
  auto db = open_library(":memory:");
  ASSERT_TRUE(db) << db.error();
  auto has_token = library_token_test(*db);
  ASSERT_TRUE(has_token) << has_token.error();
  // A bare word gets a star and matches as a prefix; a phrase gets none and must match whole. A
  // quote mark opens a phrase at the start of a term but is dropped inside a word, and a closing
  // mark ends the term even without a space: "coffee picking"farm gives two terms. Terms of
  // punctuation alone vanish, and if none is left the result is empty, which library_select takes
  // as no text condition. No-break, em and ideographic spaces separate words too.
  std::vector<std::pair<const char*, const char*>> cases = {
      {"elephant \"coffee picking\" water-hole", "\"elephant\"* AND \"coffee picking\" AND \"water-hole\"*"},
      {"  \"coffee picking\"farm ", "\"coffee picking\" AND \"farm\"*"},
      {"\"coffee picking", "\"coffee picking\""},
      {"\"\" elephant", "\"elephant\"*"},
      {"ele\"phant", "\"elephant\"*"},
      {"don't \"don't stop\"", "\"don't\"* AND \"don't stop\""},
      {"3.5mm", "\"3.5mm\"*"},
      {"\"---\" \"''\" -- ... *", ""},
      {"OR NEAR( AND", "\"OR\"* AND \"NEAR(\"* AND \"AND\"*"},
      {"\u00a0\u2003caf\u00e9\u3000", "\"caf\u00e9\"*"},
      {"", ""},
  };
  for (auto [text, match] : cases) EXPECT_EQ(library_match_text(text, *has_token), match) << text;
}

}  // namespace
}  // namespace mk::test
