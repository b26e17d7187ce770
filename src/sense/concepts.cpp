/*
 * Turns keywords into vectors with a picture engine and rates a picture's vector against them. The
 * built-in table supplies the first concepts and the user's words the rest, each made from a few
 * prompt phrases. concepts_for_words is the cached way in: under one lock it returns the set it
 * holds or has build_concept_set make a new one. score_concepts needs neither lock nor engine,
 * only a finished set and the picture's vector.
 */
#include "sense/concepts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "common/text.h"

namespace mk::sense {

const std::vector<ConceptEntry>& concept_table() {
  // Built once, on first use; the views point at string literals, so they stay valid. Row order
  // matters, because it becomes set order and so settles ties in score_concepts. The 32 "picture"
  // rows carry prompts, the other eight have none.
  static const std::vector<ConceptEntry> table{
      {"people", "in", "picture", {"a photo of people", "a photo of a person", "a man or a woman", "people standing or walking"}},
      {"portrait", "in", "picture", {"a portrait photo of a person", "a close-up of a person's face", "a headshot of a man or a woman"}},
      {"group", "in", "picture", {"a group photo of people posing together", "a crowd of people", "a large group of people"}},
      {"children", "in", "picture", {"a photo of children", "kids playing", "a young child", "a baby"}},
      {"wildlife", "in", "picture",
       {"a photo of a wild animal", "wildlife photography of animals in nature", "a wild animal in the bush",
        "an elephant, a lion, a zebra or a giraffe in the wild"}},
      {"birds", "in", "picture", {"a photo of a bird", "birds flying in the sky", "a bird perched on a branch", "water birds on a lake"}},
      {"pets", "in", "picture", {"a pet dog", "a pet cat", "a dog or a cat at home"}},
      {"livestock", "in", "picture", {"cows grazing in a field", "sheep or goats on a farm", "horses in a paddock", "cattle"}},
      {"vehicles", "in", "picture", {"a car on the road", "a truck or a bus", "a motorcycle", "a train", "a safari vehicle"}},
      {"boats", "in", "picture", {"a boat on the water", "a ship at sea", "a sailboat", "a canoe or a kayak"}},
      {"aircraft", "in", "picture",
       {"an airplane", "a helicopter", "an aircraft on a runway", "a plane flying in the sky", "a hot air balloon"}},
      {"food", "in", "picture", {"a photo of food", "a plate of food", "a meal on a table", "a dish served at a restaurant"}},
      {"plants", "in", "picture", {"a close-up of flowers", "a plant", "a tree in bloom"}},
      {"documents", "in", "picture",
       {"a document or a page of text", "a screenshot of a computer screen", "a diagram or a chart", "a receipt, a form or a letter"}},
      {"landscape", "where", "picture",
       {"a landscape photo", "scenery with mountains, hills or plains", "a wide view of nature", "a scenic view"}},
      {"aerial", "where", "picture",
       {"an aerial photo taken from a drone", "a view from high above looking down at the ground", "an aerial view of a landscape",
        "a bird's eye view"}},
      {"urban", "where", "picture", {"a city street", "buildings in a city", "an urban scene with traffic", "a town"}},
      {"interiors", "where", "picture",
       {"the inside of a room", "an interior of a house", "a kitchen", "a bedroom", "a living room", "an office"}},
      {"beach", "where", "picture", {"a beach with sand and sea", "the seaside", "waves on a beach"}},
      {"water", "where", "picture", {"a river", "a lake", "a waterfall", "the ocean"}},
      {"forest", "where", "picture", {"a forest", "trees in a woodland", "a jungle"}},
      {"desert", "where", "picture", {"a desert with sand dunes", "dry desert landscape"}},
      {"snow", "where", "picture",
       {"snow on the ground", "a snowy landscape", "people skiing or snowboarding", "snow covered mountains"}},
      {"underwater", "where", "picture",
       {"an underwater photo taken below the surface of the sea", "fish swimming around a coral reef",
        "a scuba diver underwater in the ocean"}},
      {"sport", "event", "picture",
       {"people playing a sport", "a sports match", "an athlete in action", "a game of tennis, football or baseball"}},
      {"celebration", "event", "picture",
       {"a wedding", "a party or a celebration", "people dancing at a party", "a birthday cake with candles"}},
      {"performance", "event", "picture", {"a concert", "a stage performance", "musicians playing on stage"}},
      {"meeting", "event", "picture", {"a business meeting", "a conference presentation", "people at a meeting table"}},
      {"sunset", "light", "picture", {"a sunset", "a sunrise", "golden light at dusk", "an orange sky at sunset"}},
      {"night", "light", "picture",
       {"a photo taken at night", "a night scene with lights in the dark", "the night sky with stars"}},
      {"close-up", "light", "picture", {"a macro close-up photo", "an extreme close-up of a small detail"}},
      {"products", "use", "picture",
       {"a product photo on a plain background", "a studio shot of an object for sale", "packshot of a product"}},
      {"black and white", "light", "pixels", {}},
      {"static shot", "motion", "motion", {}},
      {"pan", "motion", "motion", {}},
      {"tilt", "motion", "motion", {}},
      {"push in", "motion", "motion", {}},
      {"pull out", "motion", "motion", {}},
      {"handheld", "motion", "motion", {}},
      {"high frame rate", "motion", "meta", {}},
  };
  return table;
}

float concept_strictness(std::string_view k) {
  for (auto w : {"urban", "water", "aerial", "forest", "landscape", "close-up"})
    if (k == w) return 0.6f;
  for (auto w : {"birds", "wildlife", "livestock"})
    if (k == w) return 0.65f;
  for (auto w : {"desert", "meeting", "products", "documents", "underwater", "performance"})
    if (k == w) return 0.75f;
  return 0.5f;
}

std::vector<std::string> word_prompts(std::string_view word) {
  const std::string w(trim_unicode_white_space(word));
  return {"a photo of " + w, "a picture showing " + w, w};
}

namespace {
constexpr float kUserStrictness = 0.75f;
// Counts UTF-8 bytes of the lower-cased word, not letters: 30 two-byte letters already fill it.
constexpr size_t kMaxWordBytes = 60;
constexpr size_t kMaxWords = 400;
}  // namespace

Result<std::vector<Concept>> build_concept_set(PictureEngine& engine, const std::vector<std::string>& words) {
  std::vector<Concept> set;
  std::set<std::string, std::less<>> taken;
  for (const auto& row : concept_table()) {
    // Skipped rows don't enter `taken`, so a user's word such as "pan" can still become a concept.
    if (row.source != "picture") continue;
    std::vector<std::string> prompts(row.prompts.begin(), row.prompts.end());
    MK_ASSIGN(cv, concept_vector(engine, prompts));
    set.push_back({std::string(row.keyword), std::move(cv.vector), concept_strictness(row.keyword), cv.bias});
    taken.insert(full_lower_utf8(row.keyword));
  }
  for (const auto& word : words) {
    const std::string trimmed(trim_unicode_white_space(word));
    const std::string lower = full_lower_utf8(trimmed);
    if (lower.empty() || lower.size() > kMaxWordBytes) continue;
    // The insert both tests and claims the word. "Birds" is dropped because the table took
    // "birds", and of "Dog" and "dog" the earlier one wins and keeps its own spelling in the set.
    if (!taken.insert(lower).second) continue;
    MK_ASSIGN(cv, concept_vector(engine, word_prompts(trimmed)));
    set.push_back({trimmed, std::move(cv.vector), kUserStrictness, cv.bias});
  }
  return set;
}

std::vector<std::pair<std::string, float>> score_concepts(const std::vector<Concept>& concepts,
                                                          const std::vector<float>& picture) {
  std::map<std::string_view, float> strictness;
  for (const auto& c : concepts) strictness.emplace(c.keyword, c.strictness);
  std::vector<std::pair<std::string, float>> scored;
  scored.reserve(concepts.size());
  for (const auto& c : concepts) {
    float dot = 0;
    // Only the length both vectors share is summed, so unequal sizes don't read past an end. The
    // logistic then maps the sum to 0 to 1: a dot of 2 with a bias of -1 gives about 0.73, which
    // passes 0.65 but not 0.75.
    for (size_t i = 0; i < std::min(c.vector.size(), picture.size()); ++i) dot += c.vector[i] * picture[i];
    scored.emplace_back(c.keyword, 1.0f / (1.0f + std::exp(-(dot + c.bias))));
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::erase_if(scored, [&](const auto& p) { return !(p.second >= strictness[p.first]); });
  return scored;
}

namespace {

// A single entry, guarded by g_concepts_lock. The weak pointer remembers which engine made the
// vectors without keeping it alive; once that engine is gone, lock() gives null and no longer
// matches a live one.
struct ConceptCache {
  std::weak_ptr<PictureEngine> engine;
  std::vector<std::string> words;
  std::shared_ptr<const std::vector<Concept>> set;
};

std::mutex g_concepts_lock;
ConceptCache g_concepts;

}  // namespace

Result<std::shared_ptr<const std::vector<Concept>>> concepts_for_words(const std::shared_ptr<PictureEngine>& engine,
                                                                        const std::vector<std::string>& words) {
  std::vector<std::string> list;
  for (const auto& w : words) {
    std::string t(trim_unicode_white_space(w));
    if (!t.empty()) list.push_back(std::move(t));
  }
  // Sorting makes the cache key independent of the order the words came in, and unique needs equal
  // words side by side.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  // The cut comes after the sort, so it keeps the first 400 in byte order, not the first 400
  // given.
  if (list.size() > kMaxWords) list.resize(kMaxWords);
  // Held through the build as well: a second caller with the same words waits, then finds the set
  // ready instead of building it again.
  std::lock_guard lock(g_concepts_lock);
  if (g_concepts.set && g_concepts.engine.lock() == engine && g_concepts.words == list) return g_concepts.set;
  MK_ASSIGN(set, build_concept_set(*engine, list));
  auto shared = std::make_shared<const std::vector<Concept>>(std::move(set));
  // Callers still using the previous set keep it alive through their own shared pointer.
  g_concepts = {engine, std::move(list), shared};
  return shared;
}

}  // namespace mk::sense
