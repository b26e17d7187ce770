/*
 * Scores the pictures of each job against a list of concepts and merges them into one label list
 * per job. The engine is fetched first, because the concepts are built with it and kept in its
 * cache.
 */
#include "sense_cmd/keyword_worker.h"

#include <algorithm>
#include <map>

#include "tools/pictures.h"

namespace mk {

void keyword_worker(const std::vector<VisionJob>& jobs, SharedEngine& engine,
                    const std::vector<sense::Concept>& concepts, std::vector<ClassifyResult>& results) {
  for (const auto& job : jobs) {
    std::map<std::string, float> best;
    std::optional<std::string> last_failure;
    bool scored = false;
    for (const auto& image : job.images) {
      auto picture = load_picture(image);
      if (!picture) {
        last_failure = picture.error();
        continue;
      }
      auto embedding = sense::embed_picture(*engine.engine, *picture);
      if (!embedding) {
        last_failure = embedding.error();
        continue;
      }
      for (auto& [keyword, score] : sense::score_concepts(concepts, *embedding)) {
        // Starting from 0 means a negative score is reported as 0, yet the keyword still gets its
        // label. Pictures scoring 0.2, 0.7 and 0.5 for one keyword leave 0.7.
        auto [it, fresh] = best.try_emplace(keyword, 0.0f);
        if (score > it->second) it->second = score;
      }
      scored = true;
    }
    // One scored picture is enough to drop the failures of the others. A job without pictures ends
    // with neither labels nor an error.
    ClassifyResult r{job.path, {}, scored ? std::nullopt : last_failure};
    for (const auto& [keyword, score] : best) r.labels.push_back({keyword, score});
    // The map gave byte order; a stable sort keeps it among equal scores.
    std::stable_sort(r.labels.begin(), r.labels.end(), [](const auto& a, const auto& b) { return a.confidence > b.confidence; });
    results.push_back(std::move(r));
  }
}

Result<std::vector<ClassifyResult>> run_keyword_jobs(Services& services, const std::vector<VisionJob>& jobs,
                                                     const std::vector<std::string>& words) {
  MK_ASSIGN(engine, shared_picture_engine(services));
  MK_ASSIGN(concepts, concepts_for_words(*engine, words));
  std::vector<ClassifyResult> results;
  results.reserve(jobs.size());
  keyword_worker(jobs, *engine, *concepts, results);
  return results;
}

}  // namespace mk
