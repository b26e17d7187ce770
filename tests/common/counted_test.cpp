// The reports' counts and sizes against the table the page's own rule is held to: a report and
// the screen beside it say "1 file · 41.3 MB" alike.
#include "common/counted.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace mk {
namespace {

nlohmann::json shared_cases() {
  std::ifstream in(COUNTED_CASES);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

TEST(CountedTexts, TheSameTextsAsThePage) {
  auto cases = shared_cases();
  ASSERT_FALSE(cases["counts"].empty());
  ASSERT_FALSE(cases["sizes"].empty());
  for (const auto& c : cases["counts"]) {
    std::string many = c[2].is_null() ? std::string() : c[2].get<std::string>();
    EXPECT_EQ(counted(c[0].get<std::uint64_t>(), c[1].get<std::string>(), many), c[3].get<std::string>()) << c.dump();
  }
  for (const auto& c : cases["sizes"])
    EXPECT_EQ(size_text(c[0].get<std::uint64_t>()), c[1].get<std::string>()) << c.dump();
}

}  // namespace
}  // namespace mk
