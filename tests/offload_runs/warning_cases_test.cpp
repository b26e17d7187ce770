// The warnings the page groups per drive are worded by the engine and the plan this module
// gives it; the page reads them back by the same table of cases (verifiedBefore.cases.json).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "offload/engine/run_offload.h"
#include "offload_runs/offload_finish.h"

namespace mk {
namespace {

TEST(WarningCases, TheSameSentencesAsThePageReads) {
  std::ifstream in(VERIFIED_BEFORE_CASES);
  std::stringstream text;
  text << in.rdbuf();
  const auto cases = nlohmann::json::parse(text.str())["cases"];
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
}

}  // namespace
}  // namespace mk
