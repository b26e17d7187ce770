// The warnings the page groups per drive are worded by the engine and the plan this module
// gives it, the cached read-backs by the outcome and the speed notes here; the page reads them
// back by the same table of cases (warnings.cases.json).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "offload/engine/run_offload.h"
#include "offload_runs/offload_finish.h"

namespace mk {
namespace {

nlohmann::json shared_cases() {
  std::ifstream in(WARNING_CASES);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

TEST(WarningCases, TheSameSentencesAsThePageReads) {
  const auto cases = shared_cases()["cases"];
  ASSERT_FALSE(cases.empty());
  Plan plan;
  plan.keptOriginals = kept_originals();
  const std::map<std::string, VerifiedBefore> kinds = {
      {"gone", VerifiedBefore::gone}, {"changed", VerifiedBefore::changed}, {"written", VerifiedBefore::writtenInto}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(verified_before_warning(kinds.at(c[0].get<std::string>()), c[1].get<std::string>(), c[2].get<std::string>(), plan),
              c[3].get<std::string>());
  }
  const auto cached = shared_cases()["cachedReadBacks"];
  ASSERT_FALSE(cached.empty());
  for (const auto& c : cached)
    EXPECT_EQ(cached_read_backs_sentence(c[0].get<std::string>(), c[1].get<std::uint64_t>()), c[2].get<std::string>()) << c.dump();
}

// The row's speed notes, of which the page shows the slowest link (or the last note).
TEST(WarningCases, TheSpeedNotesThePageChoosesFrom) {
  const auto cases = shared_cases()["speedLines"];
  ASSERT_FALSE(cases.empty());
  auto opt = [](const nlohmann::json& v) { return v.is_null() ? std::nullopt : std::optional<double>(v.get<double>()); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump());
    Outcome o;
    o.speeds = Speeds{opt(c[0]), {}, false};
    for (const auto& d : c[1]) o.speeds->dests.push_back(DestSpeed{opt(d[0]), opt(d[1])});
    EXPECT_EQ(speed_summary(o, true, [](const std::string&) { return std::optional<std::string>(); }),
              c[2].get<std::vector<std::string>>());
  }
}

}  // namespace
}  // namespace mk
