/*
 * Keeps the loaded picture engine and its latest keyword set between calls, so that repeated calls
 * needn't load or build them again. The set lives inside the engine, so dropping the engine lets
 * go of both.
 */
#include "sense_cmd/sense_state.h"

#include <algorithm>

#include "common/text.h"
#include "sense_cmd/sense_paths.h"

namespace mk {

namespace {
// Bounds the text-model work one keyword call can ask for.
constexpr std::size_t kMostWords = 400;
}  // namespace

void to_json(nlohmann::ordered_json& j, const PackProgress& p) {
  j = nlohmann::ordered_json::object();
  j["done"] = p.done;
  j["total"] = p.total;
  j["file"] = p.file;
}

SenseState& sense_state(Services& services) { return *services.sense; }

Result<std::shared_ptr<SharedEngine>> shared_picture_engine(Services& services) {
  (void)resolve_sense_paths(services.folders);
  SenseState& state = sense_state(services);
  // Held through the load: concurrent first calls wait and then share one engine. A failed load
  // leaves the slot empty, so the next call tries again.
  auto slot = state.engine_slot.lock();
  if (*slot) return *slot;
  MK_ASSIGN(engine, sense::load_picture_engine("clip-b32", 1));
  state.engine_loads.fetch_add(1);
  *slot = std::make_shared<SharedEngine>(std::move(engine));
  return *slot;
}

Result<std::shared_ptr<const std::vector<sense::Concept>>> concepts_for_words(SharedEngine& engine,
                                                                            const std::vector<std::string>& words) {
  std::vector<std::string> list;
  list.reserve(words.size());
  for (const auto& w : words) {
    std::string t(trim_unicode_white_space(w));
    if (!t.empty()) list.push_back(std::move(t));
  }
  // Sorting and removing repeats makes equal sets compare equal: "sea", " cat", "sea" becomes
  // "cat", "sea". The cut comes last, so the words dropped are those latest in byte order.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  if (list.size() > kMostWords) list.resize(kMostWords);
  auto cache = engine.keyword_cache.lock();
  // Only one set is kept; another word list replaces it, while earlier callers still hold theirs.
  if (*cache && (*cache)->words == list) return (*cache)->concepts;
  MK_ASSIGN(set, sense::build_concept_set(*engine.engine, list));
  auto shared = std::make_shared<const std::vector<sense::Concept>>(std::move(set));
  *cache = SharedEngine::CachedSet{std::move(list), shared};
  return shared;
}

void drop_sense_caches(Services& services) {
  SenseState& state = sense_state(services);
  // Calls already running keep their own pointers and finish on the old models.
  state.engine_slot.lock()->reset();
  state.face_model_slot.lock()->reset();
}

}  // namespace mk
