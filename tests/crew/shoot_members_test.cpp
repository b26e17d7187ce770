// The crew table, phone blocks, forgetting a member and the wrap report's field reports, read
// from this computer's mirror of a shoot; and a block that an intake running at the same
// moment can't undo.
#include <gtest/gtest.h>

#include <thread>

#include "crew/member_intake.h"
#include "crew/member_store.h"
#include "crew/shoot_members.h"
#include "crew/signed_files.h"
#include "folder_fixture.h"
#include "member_folder.h"

namespace fs = std::filesystem;
using mk::test::CrewHost;
using mk::test::read_file;
using mk::test::write_file;
using nlohmann::json;

namespace {

// The fields are filled by position. Key and label derive from the id, so device("d1") carries the
// key KEY-d1 and the label Phone d1, and the expected JSON and fingerprints further down spell
// these values out. A change here has to be made there too.
mk::Device device(const std::string& id, bool blocked = false) {
  return mk::Device{id, "KEY-" + id, "Phone " + id, "android", "2.1", "2024-06-01T08:00:00Z", "2024-06-02T08:00:00Z", blocked};
}

class Members : public ::testing::Test {
 protected:
  // The mirror's layout is field-shoots, then the shoot's id, then one folder per member. This
  // only computes the path, so nothing exists on disk until a test writes below it.
  fs::path shoot() const { return h.support() / "field-shoots" / "s1"; }
  // When a save fails, ASSERT_TRUE leaves this helper but not the test that called it, which goes
  // on with the failure recorded.
  void state(const std::string& folder, mk::MemberState s) { ASSERT_TRUE(mk::save_member_state(shoot() / folder, s)); }
  // Folds both outcomes into one value to compare: a refusal becomes its sentence as a JSON
  // string, and a command that succeeds without an answer gives null. That is why the tests below
  // compare with a plain text or with nullptr.
  json call(const std::string& name, json args) {
    auto r = h.host.call(name, std::move(args));
    return r ? *r : json(r.error());
  }
  CrewHost h;
};

TEST_F(Members, TheCrewTableListsEveryMemberFolderByName) {
  mk::MemberState zed;
  zed.memberId = "someone-else";  // the folder's name is the member id that counts
  zed.name = "Ann";
  zed.devices = {device("d1"), device("d2", true)};
  zed.received = {{"Days/2024-06-01.gpx", "t1"}, {"Photos/a.jpg", "t2"}};
  zed.lastSync = "2024-06-02T09:00:00Z";
  zed.lastDay = "2024-06-02";
  state("zed", zed);
  // The days come from file names. The short date 2024-6-1, the long 2024-06-011 and the .txt file
  // must all be absent from the answer, and 2024-06-02 must appear once although both a .GPX file
  // and a .gpx folder bear that date.
  for (const char* day : {"2024-06-01.gpx", "2024-06-03.gpx", "2024-06-02.GPX", "2024-6-1.gpx", "2024-06-011.gpx",
                          "2024-06-04.txt"})
    write_file(shoot() / "zed" / "Days" / day, "<gpx/>");
  fs::create_directories(shoot() / "zed" / "Days" / "2024-06-02.gpx");  // its kind isn't looked at
  // The next two members' names differ only in case. Bob is expected before bob, as a plain byte
  // comparison gives, since B is 66 and b is 98. Neither state sets memberId, so the ids in the
  // answer come from the folder names.
  mk::MemberState lower;
  lower.name = "bob";
  state("bob", lower);
  mk::MemberState upper;
  upper.name = "Bob";
  state("Bob2", upper);
  fs::create_directories(shoot() / "no state");  // breaks the id rule, listed all the same
  // This text doesn't parse as a state, so the folder must still be listed, with an empty name,
  // instead of failing the whole table.
  write_file(shoot() / "broken" / "state.json", "{");
  // A plain file beside the member folders. It would make a sixth row if files were listed.
  write_file(shoot() / "pack.mkpack", "PACK");

  // The raw text is kept besides the parsed answer because nlohmann::json sorts an object's keys
  // when parsing. The order of the fields can be checked only in the text.
  const std::string text = h.host.call_text("shoot_members", {{"shootId", "s1"}});
  const json answer = json::parse(text)["ok"];
  std::vector<std::string> order;
  for (const auto& m : answer) order.push_back(m["memberId"].get<std::string>() + "=" + m["name"].get<std::string>());
  // This has to be a fatal check, because the ranges below start two past the beginning and would
  // be invalid on a shorter list. The five are zed, bob, Bob2, "no state" and broken.
  ASSERT_EQ(order.size(), 5u) << text;
  // Both nameless folders come first, in listing order between them.
  EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 2), (std::set<std::string>{"no state=", "broken="}));
  // Rows are ordered by name and not by folder: zed comes first here because its member is called
  // Ann.
  EXPECT_EQ(std::vector<std::string>(order.begin() + 2, order.end()), (std::vector<std::string>{"zed=Ann", "Bob2=Bob", "bob=bob"}));
  // The fragment runs on into the second device, which pins the order of the devices as well as
  // the order of the fields in the first one.
  EXPECT_NE(text.find(R"({"memberId":"zed","name":"Ann","devices":[{"deviceId":"d1","deviceKey":"KEY-d1","device":"Phone d1",)"
                      R"("platform":"android","app":"2.1","firstSeen":"2024-06-01T08:00:00Z","lastSeen":"2024-06-02T08:00:00Z",)"
                      R"("blocked":false,"fingerprint":")" + mk::device_key_fingerprint("KEY-d1") + R"("},{"deviceId":"d2",)"),
            std::string::npos)
      << text;
  // Days come newest first, whatever order the files were made in. The received field is a count,
  // 2 for the two entries set above, and not the list itself.
  EXPECT_NE(text.find(R"("blocked":true,"fingerprint":")" + mk::device_key_fingerprint("KEY-d2") + R"("}],"days":["2024-06-03","2024-06-02","2024-06-01"],"lastSync":"2024-06-02T09:00:00Z",)"
                      R"("lastDay":"2024-06-02","received":2})"),
            std::string::npos)
      << text;
  // A member whose phone has never synced still has every field: empty lists, null for the two
  // dates and zero for the count.
  EXPECT_NE(text.find(R"({"memberId":"bob","name":"bob","devices":[],"days":[],"lastSync":null,"lastDay":null,"received":0})"),
            std::string::npos)
      << text;
}

TEST_F(Members, BadIdsAndMissingShootsGiveNothing) {
  fs::create_directories(shoot() / "m1");
  // The first four ids break the id rule by length, emptiness, a dot and a space. The last, s2, is
  // well formed but has no folder. The two reading commands answer both kinds alike, with an empty
  // list and no error.
  for (const std::string& id : {std::string(65, 'a'), std::string(), std::string("s.1"), std::string("s 1"), std::string("s2")}) {
    EXPECT_EQ(call("shoot_members", {{"shootId", id}}), json::array()) << id;
    EXPECT_EQ(call("shoot_reports", {{"shootId", id}}), json::array()) << id;
    // A change does tell the two kinds apart: a malformed id is refused as such, while s2 passes
    // the id rule and fails later, when no device is found.
    EXPECT_EQ(call("shoot_device_block", {{"shootId", id}, {"memberId", "m1"}, {"deviceId", "d1"}, {"blocked", true}}),
              id == "s2" ? json("No such device.") : json("Bad ids."))
        << id;
  }
  EXPECT_EQ(call("shoot_members", {{"shootId", std::string(64, 'a')}}), json::array());
  // The member folder made at the top holds no state file, yet it counts as a member.
  EXPECT_EQ(call("shoot_members", {{"shootId", "s1"}}).size(), 1u);
}

TEST_F(Members, ABlockChangesTheFirstMatchingDeviceOnly) {
  mk::MemberState m;
  m.name = "Ann";
  // The id d1 stands at positions 0 and 2, with D2 between them, so the checks can tell a change
  // to the first match from a change to every match, and an exact comparison from one that ignores
  // case.
  m.devices = {device("d1"), device("D2"), device("d1")};
  m.received = {{"Photos/a.jpg", "t"}};
  state("m1", m);
  auto block = [&](const std::string& member, const std::string& dev, bool on) {
    return call("shoot_device_block", {{"shootId", "s1"}, {"memberId", member}, {"deviceId", dev}, {"blocked", on}});
  };
  EXPECT_EQ(block("m1", "d2", true), "No such device.");
  // The trailing space makes this another id; device ids aren't trimmed before they are compared.
  EXPECT_EQ(block("m1", "d1 ", true), "No such device.");
  EXPECT_EQ(block("m9", "d1", true), "No such device.");
  // A refused block must not leave an empty folder behind, since the crew table would list it as a
  // member.
  EXPECT_FALSE(fs::exists(shoot() / "m9"));
  // The space in the member id breaks the id rule, so this is refused before any device is looked
  // for.
  EXPECT_EQ(block("no state", "d1", true), "Bad ids.");
  const std::string before = read_file(shoot() / "m1" / "state.json");
  EXPECT_EQ(block("m1", "d1", true), nullptr);
  // Blocking a phone that is blocked already succeeds too, so a repeated request does no harm.
  EXPECT_EQ(block("m1", "d1", true), nullptr);
  mk::MemberState after = mk::load_member_state(shoot() / "m1");
  ASSERT_EQ(after.devices.size(), 3u);
  EXPECT_TRUE(after.devices[0].blocked);
  EXPECT_FALSE(after.devices[1].blocked);
  EXPECT_FALSE(after.devices[2].blocked);
  // Makes the expected state from the one first saved, changing just the first device. Comparing
  // whole states then also shows a received list or name lost on the way. The member id is copied
  // over because the test never set one.
  m.devices[0].blocked = true;
  m.memberId = after.memberId;
  EXPECT_EQ(mk::to_ordered_json(after), mk::to_ordered_json(m));
  EXPECT_NE(read_file(shoot() / "m1" / "state.json"), before);
  EXPECT_EQ(block("m1", "d1", false), nullptr);
  EXPECT_FALSE(mk::load_member_state(shoot() / "m1").devices[0].blocked);
}

// A phone waiting to be accepted shows as such, with its key's fingerprint, and Accept takes
// it in from then on (a removed one too), on the first matching device only.
TEST_F(Members, AcceptTakesInAWaitingPhone) {
  mk::MemberState m;
  m.name = "Ann";
  // The id d2 appears twice: first waiting, then blocked. Accept must change the first and leave
  // the second blocked.
  m.devices = {device("d1"), device("d2"), device("d2", true)};
  m.devices[1].pending = true;
  state("m1", m);
  const std::string text = h.host.call_text("shoot_members", {{"shootId", "s1"}});
  // The pending field is written for a waiting phone; in the crew table test above, blocked is
  // followed directly by fingerprint.
  EXPECT_NE(text.find(R"("lastSeen":"2024-06-02T08:00:00Z","blocked":false,"pending":true,"fingerprint":")"), std::string::npos)
      << text;
  auto accept = [&](const std::string& member, const std::string& dev) {
    return call("shoot_device_accept", {{"shootId", "s1"}, {"memberId", member}, {"deviceId", dev}});
  };
  EXPECT_EQ(accept("m1", "d9"), "No such device.");
  EXPECT_EQ(accept("m 1", "d2"), "Bad ids.");
  EXPECT_EQ(accept("m1", "d2"), nullptr);
  auto after = mk::load_member_state(shoot() / "m1");
  EXPECT_FALSE(after.devices[1].pending);
  EXPECT_TRUE(after.devices[2].blocked);
  // Accepting removes the key from the file altogether instead of writing it as false.
  EXPECT_EQ(read_file(shoot() / "m1" / "state.json").find("pending"), std::string::npos);
  // Blocks d1 through the function itself, so that the next call shows Accept lifting a block and
  // not just a pending mark.
  ASSERT_TRUE(mk::shoot_device_block(h.support(), "s1", "m1", "d1", true));
  EXPECT_EQ(accept("m1", "d1"), nullptr);
  EXPECT_FALSE(mk::load_member_state(shoot() / "m1").devices[0].blocked);
}

// Four groups of four hexadecimal digits, one per key, the same for the same key.
TEST(DeviceKeys, AFingerprintTellsKeysApart) {
  const std::string a = mk::device_key_fingerprint("A1sGZ0p1bnR5S2V5MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0");
  EXPECT_EQ(a.size(), 19u);
  // Four groups of four digits and three spaces make 19 characters, with the spaces at 4, 9 and
  // 14, the positions where i % 5 is 4.
  for (std::size_t i = 0; i < a.size(); ++i)
    EXPECT_TRUE(i % 5 == 4 ? a[i] == ' ' : std::isxdigit(static_cast<unsigned char>(a[i])) != 0) << a;
  EXPECT_EQ(a, mk::device_key_fingerprint("A1sGZ0p1bnR5S2V5MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0"));
  // This key differs from the first in its last character alone.
  EXPECT_NE(a, mk::device_key_fingerprint("A1sGZ0p1bnR5S2V5MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM1"));
  EXPECT_NE(mk::device_key_fingerprint("KEY-d1"), mk::device_key_fingerprint("KEY-d2"));
}

TEST_F(Members, ForgettingRemovesTheFolderAndItsList) {
  mk::MemberState m;
  m.name = "Ann";
  // Entered out of order on purpose. The list below comes back sorted by path in byte order, so
  // Days/x.gpx precedes a and b, as D is 68 and a is 97.
  m.received = {{"b", "t1"}, {"a", "t2"}, {"Days/x.gpx", "t0"}};
  state("m1", m);
  write_file(shoot() / "m1" / "Photos" / "a.jpg", "jpg");
  EXPECT_EQ(mk::shoot_member_list(h.support(), "s1", "m1"),
            (std::vector<std::pair<std::string, std::string>>{{"Days/x.gpx", "t0"}, {"a", "t2"}, {"b", "t1"}}));
  EXPECT_TRUE(mk::shoot_member_list(h.support(), "s1", "no state").empty());
  EXPECT_TRUE(mk::shoot_member_list(std::nullopt, "s1", "m1").empty());

  // The told number counts the member's received entries as they stood before the removal: 3 the
  // first time, then 0 once the folder is gone. The list is empty afterwards as well, so a caller
  // that needs the paths has to read them before forgetting.
  auto forget = [&](const std::string& member) { return call("shoot_member_forget", {{"shootId", "s1"}, {"memberId", member}}); };
  EXPECT_EQ(forget("m 1"), "Bad ids.");
  // What its phones may have been told is held here, for the page to say and to take back.
  EXPECT_EQ(forget("m1"), json({{"told", 3}, {"folder", nullptr}}));
  EXPECT_FALSE(fs::exists(shoot() / "m1"));
  EXPECT_EQ(call("shoot_members", {{"shootId", "s1"}}), json::array());
  EXPECT_TRUE(mk::shoot_member_list(h.support(), "s1", "m1").empty());
  EXPECT_EQ(forget("m1"), json({{"told", 0}, {"folder", nullptr}}));  // nothing there is no error
  // The name m2 is a valid id, so this passes the id rule and must be left alone because it isn't
  // a folder.
  write_file(shoot() / "m2", "a plain file is no member folder");
  EXPECT_EQ(forget("m2"), json({{"told", 0}, {"folder", nullptr}}));
  EXPECT_TRUE(fs::exists(shoot() / "m2"));
}

TEST_F(Members, ReportsKeepObjectsAndCountSightings) {
  mk::MemberState m;
  m.name = "Ann";
  state("m1", m);
  const fs::path reports = shoot() / "m1" / "Reports";
  // Of these lines just the padded object with z and a is kept. Blank lines (Unicode spaces
  // included), an array, an object with text after it, a string, null and an unfinished object are
  // dropped. The answer keeps z before a, as written.
  write_file(reports / "checkins.jsonl", "\r\n  \u00a0\u3000 \r\n[1,2]\r\n{\"a\":1} x\r\n {\"z\":1,\"a\":[2]} \r\n\"text\"\r\nnull\r\n{\"b\"");
  // The last line has no line break and must still be read.
  write_file(reports / "hazards.jsonl", "{\"kind\":\"trail\",\"path\":[{\"lat\":1,\"lon\":2}]}");
  std::string sightings;
  // Sightings are answered as a number, so seven lines give 7 and their contents don't travel.
  for (int i = 0; i < 7; ++i) sightings += "{\"species\":\"owl\"}\n";
  write_file(reports / "sightings.jsonl", sightings);
  const std::string text = h.host.call_text("shoot_reports", {{"shootId", "s1"}});
  EXPECT_EQ(text, R"({"ok":[{"memberId":"m1","name":"Ann","checkins":[{"z":1,"a":[2]}],)"
                  R"("hazards":[{"kind":"trail","path":[{"lat":1,"lon":2}]}],"sightings":7}]})");
}

// A line nested deeper than any reader here takes is dropped like a broken one; the lines
// beside it still come, brackets inside a text are no nesting, and the answer is written.
TEST_F(Members, ReportLinesNestedTooDeepAreDropped) {
  mk::MemberState m;
  m.name = "Ann";
  state("m1", m);
  // The object itself is one level, so nested(127) is 128 levels deep and must be kept, while
  // nested(128) is 129 deep and must be dropped.
  auto nested = [](int levels) { return "{\"a\":" + std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']') + "}"; };
  // The brackets here sit inside a string. A check that merely counted brackets would drop this
  // good line.
  const std::string brackets = "{\"note\":\"" + std::string(100'000, '[') + "\"}";
  const fs::path reports = shoot() / "m1" / "Reports";
  // Six lines, of which the second and fourth are too deep. The other four must come back in their
  // order.
  write_file(reports / "checkins.jsonl", "{\"n\":1}\n" + nested(100'000) + "\n" + nested(127) + "\n" + nested(128) + "\n" + brackets + "\n{\"n\":2}\n");
  write_file(reports / "hazards.jsonl", nested(100'000) + "\n{\"kind\":\"trail\"}\n");
  const std::string text = h.host.call_text("shoot_reports", {{"shootId", "s1"}});
  EXPECT_EQ(text, R"({"ok":[{"memberId":"m1","name":"Ann","checkins":[{"n":1},)" + nested(127) + "," + brackets + R"(,{"n":2}],)"
                  R"("hazards":[{"kind":"trail"}],"sightings":0}]})");
}

TEST(ReportLines, TheLimitsOfOneFile) {
  mk::test::TempDir dir;
  const fs::path file = dir / "Reports" / "checkins.jsonl";
  auto lines = [&](const std::string& text) {
    write_file(file, text);
    return mk::read_report_lines(dir.path(), "checkins").size();
  };
  std::string many;
  // The lines are numbered 0 to 5999. With the last one kept being 4999, the limit keeps the first
  // 5,000 lines and not the latest.
  for (int i = 0; i < 6000; ++i) many += "{\"n\":" + std::to_string(i) + "}\n";
  EXPECT_EQ(lines(many), 5000u);
  EXPECT_EQ(mk::read_report_lines(dir.path(), "checkins").back()["n"], 4999);
  // Skipped lines don't count toward the 5,000.
  EXPECT_EQ(lines(std::string(1000, '\n') + "[]\n" + many), 5000u);

  std::string exact = "{\"a\":1}";
  // Pads the object with spaces to exactly 8,388,608 bytes (8 MiB), the largest file still read.
  // One byte more and the file gives nothing at all, rather than its first part.
  exact += std::string(8'388'608 - exact.size(), ' ');
  EXPECT_EQ(lines(exact), 1u);
  EXPECT_EQ(lines(exact + " "), 0u);
  EXPECT_EQ(lines("{\"a\":\"\xff\"}\n{\"b\":1}\n"), 0u);  // not UTF-8: nothing
  fs::remove(file);
  EXPECT_EQ(mk::read_report_lines(dir.path(), "checkins").size(), 0u);
  // A folder standing where the file should be reads as no lines, just like a missing file.
  fs::create_directories(file);
  EXPECT_EQ(mk::read_report_lines(dir.path(), "checkins").size(), 0u);
  EXPECT_EQ(mk::read_report_counts(dir.path(), "m1", "Ann").sightings, 0u);
}

// An intake saves the member's whole state; one that loaded it just before a block would put
// the phone back on the shoot after the page was told it was removed.
TEST(MemberRace, ABlockAnsweredIsNeverUndoneByAnIntake) {
  CrewHost h;
  mk::test::FieldPhone phone(h.dir / "phone" / "m1");
  phone.hello();
  phone.deliver({{"Reports/checkins.jsonl", "{\"at\":1}\n"}});
  // The first intake, run alone, puts the phone's device d1 into the state. Without it the blocks
  // below would find no such device.
  ASSERT_TRUE(mk::ingest_member_folder(h.support(), phone.folder(), std::nullopt, "s1"));
  int refused_after = 0;
  // Whether the two calls overlap badly depends on timing, so one round proves little; the race is
  // run fifty times.
  for (int round = 0; round < 50; ++round) {
    // Lifts the block left by the round before, so that each round starts with a phone that is
    // allowed in.
    ASSERT_TRUE(mk::shoot_device_block(h.support(), "s1", "m1", "d1", false));
    mk::Status blocked;
    // The result is dropped because both outcomes are right: the intake succeeds if it comes first
    // and may be refused if the block does.
    std::thread intake([&] { (void)mk::ingest_member_folder(h.support(), phone.folder(), std::nullopt, "s1"); });
    std::thread block([&] { blocked = mk::shoot_device_block(h.support(), "s1", "m1", "d1", true); });
    intake.join();
    block.join();
    ASSERT_TRUE(blocked) << blocked.error();
    // This intake runs after both threads have ended. It must be refused; if it succeeded, the
    // earlier intake would have saved its old copy of the state over the block.
    auto next = mk::ingest_member_folder(h.support(), phone.folder(), std::nullopt, "s1");
    ASSERT_FALSE(next) << "round " << round;
    EXPECT_TRUE(next.error().ends_with("was removed from this shoot; its files are ignored.")) << next.error();
    ++refused_after;
  }
  EXPECT_EQ(refused_after, 50);
}

}  // namespace
