// The one failure: its kind's name is what answers and stored records carry, so every name
// must read back as its own kind, and a failure must keep its kind and code through MK_TRY.
#include "base/result.h"

#include <set>

#include <gtest/gtest.h>

namespace mk {
namespace {

TEST(FailureKinds, EveryNameIsItsOwnAndUnknownNamesReadAsOther) {
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < kFailureKindNames.size(); ++i) {
    const auto k = static_cast<Kind>(i);
    EXPECT_TRUE(seen.insert(kind_name(k)).second) << "two kinds named " << kind_name(k);
    EXPECT_EQ(kind_named(kind_name(k)), k) << kind_name(k);
  }
  // Names already stored in outcomes and sent to the page keep their spelling.
  EXPECT_EQ(kind_name(Kind::driveGone), "driveGone");
  EXPECT_EQ(kind_name(Kind::keyRefused), "keyRefused");
  EXPECT_EQ(kind_name(Kind::dailyLimitFreeTier), "dailyLimitFreeTier");
  EXPECT_EQ(kind_named("aKindOfANewerVersion"), Kind::other);
  EXPECT_EQ(kind_named(""), Kind::other);
}

Status inner() { return fail({"The drive went away.", Kind::driveGone, 19}); }
Result<int> outer() {
  MK_TRY(inner());
  return 1;
}

TEST(FailureKinds, ASentenceAloneIsOfKindOtherAndPassingOnKeepsKindAndCode) {
  const Result<int> plain = fail("No such card.");
  EXPECT_EQ(plain.error(), "No such card.");
  EXPECT_EQ(plain.error().kind, Kind::other);
  EXPECT_EQ(plain.error().code, 0);
  const auto passed = outer();
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error().words(), "The drive went away.");
  EXPECT_TRUE(passed.error().is(Kind::driveGone));
  EXPECT_EQ(passed.error().code, 19);
}

}  // namespace
}  // namespace mk
