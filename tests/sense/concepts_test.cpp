// Keyword concepts: the built-in table, how the user's words join it, and the scores.
#include "sense/concepts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "sense_fixtures.h"
#include "support/temp_dir.h"

namespace mk::sense {
namespace {

namespace fs = std::filesystem;

// Checks the keyword concepts from the fixed table up to a full set built with a text model. The
// first two tests need no model: one pins the table's counts, order and strictness values, the
// other feeds hand-made vectors to score_concepts so that the expected scores can be worked out on
// paper. The last one loads an engine on generated models, adds user words to the table's concepts
// and counts text runs to see what is cached. Positions matter throughout: the user's words start
// at index 32, right after the 32 scored rows.
TEST(ConceptTable, FortyRowsThirtyTwoScoredOneHundredSeventeenPrompts) {
  const auto& table = concept_table();
  ASSERT_EQ(table.size(), 40u);
  size_t scored = 0, prompts = 0;
  for (const auto& row : table) {
    if (row.source == "picture") ++scored;
    prompts += row.prompts.size();
  }
  EXPECT_EQ(scored, 32u);
  EXPECT_EQ(prompts, 117u);
  EXPECT_EQ(table.front().keyword, "people");
  EXPECT_EQ(table[31].keyword, "products");
  EXPECT_EQ(table.back().keyword, "high frame rate");
  EXPECT_EQ(table[15].prompts[3], "a bird's eye view");
  // Both sides are float values, so exact comparison works as long as the function gives these
  // same literals.
  for (auto [k, s] : {std::pair{"urban", 0.6f}, {"close-up", 0.6f}, {"birds", 0.65f}, {"livestock", 0.65f},
                      {"desert", 0.75f}, {"performance", 0.75f}, {"people", 0.5f}, {"pan", 0.5f}})
    EXPECT_EQ(concept_strictness(k), s) << k;
  // The outer spaces are cut, but the capital letter is kept in each prompt.
  EXPECT_EQ(word_prompts("  Zebra "), (std::vector<std::string>{"a photo of Zebra", "a picture showing Zebra", "Zebra"}));
}

Concept make(std::string keyword, float strictness, float along, size_t axis = 0) {
  // The last value is the bias, -1.95. A concept's score is 1/(1+e^-(v·p - 1.95)), so with 130 on
  // one axis a picture value of 0.015 there gives an exponent of 0 and a score of 0.5.
  Concept c{std::move(keyword), std::vector<float>(4, 0.0f), strictness, -(130.0f * 0.015f)};
  c.vector[axis] = along;
  return c;
}

TEST(ScoreConcepts, MarginStrictnessAndOrder) {
  // A concept vector of 130 along one axis: the picture's excess similarity there is its x.
  const float needed = 0.015f + std::log(3.0f) / 130.0f;
  // The value needed above solves the same formula for 0.75: ln 3 / 130 is about 0.00845, which
  // puts the limit near 0.02345.
  const std::vector<Concept> set{make("half", 0.5f, 130.0f), make("strict", 0.75f, 130.0f), make("tied", 0.5f, 130.0f),
                                 make("other", 0.5f, 130.0f, 1)};
  auto at = [&](float excess) { return score_concepts(set, {excess, 0.0f, 0.0f, 0.0f}); };
  auto margin = at(0.015f);
  ASSERT_EQ(margin.size(), 2u);  // "strict" needs more; "other" scores 1/(1+e^1.95)
  // Equal scores keep the order of the set, so "half" comes before "tied".
  EXPECT_EQ(margin[0].first, "half");
  EXPECT_FLOAT_EQ(margin[0].second, 0.5f);
  EXPECT_EQ(margin[1].first, "tied");
  // The step of 0.0001 to either side moves the score by about 0.0024, enough to keep float
  // rounding from deciding the result.
  auto below = at(needed - 1e-4f);
  auto above = at(needed + 1e-4f);
  EXPECT_EQ(std::count_if(below.begin(), below.end(), [](auto& p) { return p.first == "strict"; }), 0);
  ASSERT_GE(above.size(), 3u);
  EXPECT_EQ(above[0].first, "half");
  EXPECT_EQ(above[1].first, "strict");
  EXPECT_EQ(above[2].first, "tied");
  // A score that is not a number must be left out rather than reported.
  EXPECT_TRUE(score_concepts({make("nan", 0.5f, NAN)}, {1, 0, 0, 0}).empty());
  // With an empty picture vector just the bias counts: 1/(1+e^1.95) is about 0.125, which passes
  // the strictness of 0.1.
  EXPECT_EQ(score_concepts({make("empty", 0.1f, 1.0f)}, {}).size(), 1u);
}

TEST(ConceptSet, WordsJoinTheTableOnce) {
  std::string why;
  const fs::path dir = test::sense_models(&why);
  if (dir.empty()) GTEST_SKIP() << why;
  if (test::ort_library().empty()) GTEST_SKIP() << "run scripts/setup.sh: the ONNX Runtime stand-in is missing";
  ::setenv("MAVIKORD_ONNXRUNTIME", test::ort_library().c_str(), 1);
  ::setenv("MAVIKORD_MODELS", (dir / "clip").c_str(), 1);
  auto loaded = load_picture_engine("clip-b32", 1);
  ASSERT_TRUE(loaded) << loaded.error();
  auto& engine = **loaded;

  auto plain = build_concept_set(engine, {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), 32u);
  // 117 is the prompt count of the first test, so a change to the table's prompts has to be made
  // in both places.
  EXPECT_EQ(engine.text_runs.load(), 3u + 117u);  // every prompt once, after the baseline's three

  const std::string sixty(60, 'x'), sixty_one(61, 'x');
  std::string e30, e31;
  // Each é takes two bytes, so e30 is exactly 60 bytes and e31 is 62 although it has just 31
  // characters. The limit of 60 is on bytes.
  for (int i = 0; i < 30; ++i) e30 += "\xC3\xA9";
  e31 = e30 + "\xC3\xA9";
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> added;
  };
  // The rows show that blank words and words over the limit are dropped, and that a word is
  // compared trimmed and without regard to case, even for É and é. The first spelling is the one
  // kept. "pan" is added because it is not among the 32 scored concepts.
  for (const Case& c : {
           Case{{"Pets", "PETS", "  pets  "}, {}},
           Case{{"Zebra", "zebra"}, {"Zebra"}},
           Case{{sixty_one, sixty}, {sixty}},
           Case{{e31, e30}, {e30}},
           Case{{"pan", "", "  "}, {"pan"}},
           Case{{"\xC3\x89LAN", "\xC3\xA9lan"}, {"\xC3\x89LAN"}},
       }) {
    auto set = build_concept_set(engine, c.words);
    ASSERT_TRUE(set) << set.error();
    ASSERT_EQ(set->size(), 32u + c.added.size()) << c.words[0];
    for (size_t i = 0; i < c.added.size(); ++i) {
      EXPECT_EQ((*set)[32 + i].keyword, c.added[i]);
      // User words get 0.75 whatever concept_strictness says: "pan" has 0.5 there.
      EXPECT_EQ((*set)[32 + i].strictness, 0.75f);
    }
  }
  auto zebra = build_concept_set(engine, {"Zebra"}).value().back();
  auto direct = concept_vector(engine, {"a photo of Zebra", "a picture showing Zebra", "Zebra"}).value();
  EXPECT_EQ(zebra.vector, direct.vector);

  const auto runs = engine.text_runs.load();
  auto first = concepts_for_words(*loaded, {" kudu", "impala", "kudu", ""});
  auto again = concepts_for_words(*loaded, {"impala", "kudu "});
  ASSERT_TRUE(first && again);
  // The same pointer comes back although order, spaces, repeats and blanks differ, so the cached
  // set is found by the cleaned list of words. "impala" at index 32 shows that this list is
  // sorted.
  EXPECT_EQ(first->get(), again->get());
  EXPECT_EQ(first->get()->at(32).keyword, "impala");
  // Two new words with three prompts each make 6 runs; the table's prompts and the second call add
  // none.
  EXPECT_EQ(engine.text_runs.load(), runs + 6);
  ::unsetenv("MAVIKORD_MODELS");
}

}  // namespace
}  // namespace mk::sense
