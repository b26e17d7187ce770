#pragma once
// Keyword concepts: the built-in keyword table and the user's own words as scorable vectors, and
// the scores of one picture against a set of them.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "sense/vision.h"

namespace mk::sense {

struct ConceptEntry {
  std::string_view keyword;
  std::string_view facet;
  std::string_view source;  // only "picture" rows are scored from embeddings
  std::vector<std::string_view> prompts;
};

// The 40 rows in their fixed order.
const std::vector<ConceptEntry>& concept_table();

struct Concept {
  std::string keyword;
  std::vector<float> vector;
  float strictness = 0.5f;
  float bias = 0;
};

float concept_strictness(std::string_view keyword);
std::vector<std::string> word_prompts(std::string_view word);

// The table's picture rows in order, then each new word (trimmed, at most 60 bytes lower-cased,
// not already taken in any letter case) at strictness 0.75.
Result<std::vector<Concept>> build_concept_set(PictureEngine& engine, const std::vector<std::string>& words);

// Best first (equal scores keep set order), only those reaching their keyword's strictness.
std::vector<std::pair<std::string, float>> score_concepts(const std::vector<Concept>& concepts,
                                                          const std::vector<float>& picture);

// The set for a job's words (trimmed, blanks dropped, sorted, de-duplicated, first 400), kept
// beside the engine for the same word list.
Result<std::shared_ptr<const std::vector<Concept>>> concepts_for_words(const std::shared_ptr<PictureEngine>& engine,
                                                                        const std::vector<std::string>& words);

}  // namespace mk::sense
