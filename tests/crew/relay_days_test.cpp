// Day tracks from Crew online: the checks in order, true then false, the relay as a device of
// its own that can be blocked, and a day the member's phone delivered kept as it came.
#include <gtest/gtest.h>

#include "crew/member_intake.h"
#include "crew/member_store.h"
#include "member_folder.h"
#include "support/test_host.h"

namespace fs = std::filesystem;
using mk::test::FieldPhone;
using mk::test::read_file;
using mk::test::write_file;
using nlohmann::json;

namespace {

// Sends GPX days through the crew_relay_day command and reads back what landed in the member's
// copy under a temporary support folder. day() yields true, false or an error, and state() loads
// the record saved beside the files. gtest builds a new fixture for each test, so nothing carries
// over between tests. Within a test the order counts, because later checks rest on days sent and
// states edited by hand before them.
class RelayDays : public ::testing::Test {
 protected:
  RelayDays() { host.services().folders.support = dir.path() / "support"; }
  // Fixed to shoot s1 and member m1, the defaults of day(); a day sent for another member would
  // not show up here or in state().
  fs::path copy() const { return dir.path() / "support" / "field-shoots" / "s1" / "m1"; }
  mk::Result<json> day(const std::string& d, const std::string& gpx, const std::string& name = "Ann",
                       const std::string& member = "m1") {
    return host.call("crew_relay_day", {{"shootId", "s1"}, {"memberId", member}, {"name", name}, {"day", d}, {"gpx", gpx}});
  }
  mk::MemberState state() const { return mk::load_member_state(copy()); }

  // Declared before host, so it is destroyed after it and the folder outlives the host that works
  // in it.
  mk::test::TempDir dir;
  mk::test::TestHost host;
};

TEST_F(RelayDays, ChecksComeInOrderAndChangeNothing) {
  EXPECT_EQ(day("2024-06-01", "<gpx/>", "Ann", "a/b").error(), "Bad ids.");
  // Five ways to break the shape: a one-digit month, slashes, an eleventh character, a letter in
  // the last place, and nothing at all.
  for (const char* bad : {"2024-6-01", "2024/06/01", "2024-06-011", "2024-06-0x", ""})
    EXPECT_EQ(day(bad, "<gpx/>").error(), std::string(bad) + " isn't a day.") << bad;
  // The tag is matched in lower case and needs its four characters: "<gpx" passes below without a
  // closing bracket, while "<gp" does not.
  for (const char* bad : {"<GPX></GPX>", "<gp", ""})
    EXPECT_EQ(day("2024-06-01", bad).error(), "The day 2024-06-01 isn't a GPX file.") << bad;
  // Has to stand before the next call, which is accepted and so creates this folder.
  EXPECT_FALSE(fs::exists(dir.path() / "support" / "field-shoots"));
  EXPECT_EQ(*day("2024-99-99", "<gpx"), true);  // the shape is checked, not the calendar
}

TEST_F(RelayDays, TrueThenFalseAndTheRelayIsADeviceOfItsOwn) {
  EXPECT_EQ(*day("2024-06-02", "<gpx>1</gpx>"), true);
  auto first = state();
  ASSERT_EQ(first.devices.size(), 1u);
  // The 81 characters end right after the platform value, which pins the order of the first four
  // fields and keeps the changing ones, such as lastSeen, out of the comparison.
  EXPECT_EQ(mk::to_ordered_json(first.devices[0]).dump().substr(0, 81),
            R"({"deviceId":"crew-relay","deviceKey":"","device":"Crew online","platform":"relay")");
  EXPECT_EQ(first.name, "Ann");
  EXPECT_EQ(first.owner.at("Days/2024-06-02.gpx"), "crew-relay");
  EXPECT_EQ(first.lastDay, "2024-06-02");
  // Same bytes: false, yet the record moves on. The clock may not have moved within a second.
  auto s = first;
  s.devices[0].lastSeen = "2000-01-01T00:00:00Z";
  s.lastSync = "2000-01-01T00:00:00Z";
  s.received["Days/2024-06-02.gpx"] = "2000-01-01T00:00:00Z";
  ASSERT_TRUE(mk::save_member_state(copy(), s));
  EXPECT_EQ(*day("2024-06-02", "<gpx>1</gpx>", ""), false);
  auto second = state();
  EXPECT_NE(second.devices[0].lastSeen, "2000-01-01T00:00:00Z");
  EXPECT_NE(second.lastSync, "2000-01-01T00:00:00Z");
  // The repeat was sent with an empty name, which must not wipe the one already held.
  EXPECT_EQ(second.name, "Ann");
  EXPECT_EQ(*day("2024-06-02", "<gpx>2</gpx>", "Anna"), true);
  EXPECT_EQ(read_file(copy() / "Days/2024-06-02.gpx"), "<gpx>2</gpx>");
  // New bytes replaced the file, yet the planted time is still there: a path already listed keeps
  // its first received time.
  EXPECT_EQ(state().received.at("Days/2024-06-02.gpx"), "2000-01-01T00:00:00Z");
  EXPECT_EQ(state().name, "Anna");
  // An earlier day leaves lastDay at the later one; a phone's held "<day>.part" stays.
  write_file(copy() / "Days/2024-06-01.part", "the phone's");
  EXPECT_EQ(*day("2024-06-01", "<gpx>0</gpx>"), true);
  EXPECT_EQ(state().lastDay, "2024-06-02");
  EXPECT_EQ(read_file(copy() / "Days/2024-06-01.part"), "the phone's");

  s = state();
  s.devices[0].blocked = true;
  ASSERT_TRUE(mk::save_member_state(copy(), s));
  // Taken after the block is saved, so the comparison below shows that a refused day leaves the
  // record untouched to the byte, lastSeen included.
  const std::string blocked = read_file(copy() / "state.json");
  EXPECT_EQ(day("2024-06-03", "<gpx/>").error(), "Crew online was removed for this member, so their days from it are ignored.");
  EXPECT_EQ(read_file(copy() / "state.json"), blocked);
  EXPECT_FALSE(fs::exists(copy() / "Days/2024-06-03.gpx"));
  // Reusing s loses nothing, as the refused call changed nothing on disk since it was saved.
  s.devices[0].blocked = false;
  ASSERT_TRUE(mk::save_member_state(copy(), s));
  EXPECT_EQ(*day("2024-06-03", "<gpx/>"), true);
}

TEST_F(RelayDays, APhonesSignedDayIsNotReplacedFromTheRelayButReplacesIt) {
  FieldPhone phone(dir / "phone");
  phone.hello();
  phone.deliver({{"Days/2024-06-05.gpx", "<gpx>phone</gpx>"}});
  auto ingest = [&] { return mk::ingest_member_folder(dir.path() / "support", phone.folder(), std::nullopt); };
  ASSERT_TRUE(ingest());
  const std::string saved = read_file(copy() / "state.json");
  EXPECT_EQ(day("2024-06-05", "<gpx>forged</gpx>").error(),
            "2024-06-05 came from this member's phone, so the copy from Crew online wasn't kept.");
  EXPECT_EQ(read_file(copy() / "Days/2024-06-05.gpx"), "<gpx>phone</gpx>");
  EXPECT_EQ(read_file(copy() / "state.json"), saved);

  EXPECT_EQ(*day("2024-06-06", "<gpx>relay</gpx>"), true);
  phone.deliver({{"Days/2024-06-05.gpx", "<gpx>phone</gpx>"}, {"Days/2024-06-06.gpx", "<gpx>phone 6</gpx>"}}, 2);
  auto r = ingest();
  ASSERT_TRUE(r);
  // The phone lists both days again, but the 5th already matches the held bytes, so just the 6th
  // is copied.
  EXPECT_EQ(r->copied, 1u);
  EXPECT_EQ(read_file(copy() / "Days/2024-06-06.gpx"), "<gpx>phone 6</gpx>");
  // Ownership moves from crew-relay to the phone's device together with the bytes.
  EXPECT_EQ(state().owner.at("Days/2024-06-06.gpx"), "d1");
}

}  // namespace
