// The crew's clock, the acknowledgement body a phone is sent, and the walk over member copies.
#include "crew/field_services.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(FieldServices, ClockBodyAndWalk) {
  EXPECT_TRUE(std::regex_match(mk::utc_now_text(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  auto empty = mk::build_received_body("s1", {});
  EXPECT_EQ(empty.dump().substr(0, 5), R"({"at")");
  // The time changes with each run, so it is cut out: `{"at":` takes 6 characters and the quoted
  // 20-character time 22, so the rest starts at 28.
  EXPECT_EQ(empty.dump().substr(28), R"(,"paths":[],"shootId":"s1","v":2})");
  // Paths keep the order given, b before a, not sorted.
  EXPECT_EQ(mk::build_received_body("s1", {{"b", "t2"}, {"a", "t1"}})["paths"].dump(),
            R"([{"path":"b","receivedAt":"t2"},{"path":"a","receivedAt":"t1"}])");

  mk::test::TempDir dir;
  EXPECT_TRUE(mk::walk_shoot_days(std::nullopt).empty());
  // A folder without field-shoots gives an empty walk, not an error.
  EXPECT_TRUE(mk::walk_shoot_days(dir.path()).empty());
  // Stray files beside the shoot and member folders must not be counted as either.
  mk::test::write_file(dir / "field-shoots/stray.txt", "x");
  mk::test::write_file(dir / "field-shoots/s1/stray.txt", "x");
  mk::test::write_file(dir / "field-shoots/s1/m1/state.json", R"({"memberId":"m1","name":"Ann"})");
  // Without a state.json, m2 is still listed, with an empty name.
  fs::create_directories(dir / "field-shoots/s1/m2");
  auto walked = mk::walk_shoot_days(dir.path());
  ASSERT_EQ(walked.size(), 2u);
  // Keyed by member, so the order of the walk doesn't matter.
  std::map<std::string, std::string> names;
  for (const auto& m : walked) {
    EXPECT_EQ(m.shootId, "s1");
    EXPECT_EQ(m.folder, dir.path() / "field-shoots" / "s1" / m.memberId);
    names[m.memberId] = m.name;
  }
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"m1", "Ann"}, {"m2", ""}}));
}

}  // namespace
