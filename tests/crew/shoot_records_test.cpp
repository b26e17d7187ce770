// The shoot model as files and arguments: what reads, what is refused, what a save writes,
// and that no member's state is lost to a damaged file or to two callers at once.
#include "crew/shoot_records.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "crew/member_store.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace fs = std::filesystem;
using mk::test::read_file;
using mk::test::write_file;

namespace {

// A device with every required key and no blocked. The text ends in the closing brace, which one
// row of the table cuts off to append a second app key.
const std::string kDevice =
    R"({"deviceId":"d1","deviceKey":"K","device":"Pixel","platform":"android","app":"Field 1.0",)"
    R"("firstSeen":"2025-03-07T14:05:09Z","lastSeen":"2025-03-08T10:00:00Z"})";

TEST(MemberStateReading, TheRulesAsATable) {
  // One text and whether it must read as a state; what names the row when a check fails.
  struct Case {
    const char* what;
    std::string text;
    bool reads;
  };
  // A key given twice is refused among a state's own fields but allowed in the seq map, where the
  // later value counts. A seq must be written as a plain whole number: 1.0 and 1e3 are refused
  // although their values are whole, and 18446744073709551615, the largest 64-bit number, reads
  // while one more doesn't. Null is taken for lastSync and lastDay, but not for name or devices.
  const Case cases[] = {
      {"memberId alone", R"({"memberId":"m1"})", true},
      {"blanks around", " \n{\"memberId\":\"m1\"}\r\n\t", true},
      {"unknown keys of any value", R"({"memberId":"m1","extra":{"a":[1,null]},"v":-3.5})", true},
      {"null lastSync and lastDay", R"({"memberId":"m1","lastSync":null,"lastDay":null})", true},
      {"seq key twice keeps the later", R"({"memberId":"m1","seq":{"d":1,"d":7}})", true},
      {"the widest seq", R"({"memberId":"m1","seq":{"d":18446744073709551615}})", true},
      {"a device without blocked", R"({"memberId":"m1","devices":[)" + kDevice + "]}", true},
      {"empty object", "{}", false},
      {"the value null", "null", false},
      {"an array of values", R"(["m1"])", false},
      {"name twice", R"({"memberId":"m1","name":"a","name":"b"})", false},
      {"memberId twice", R"({"memberId":"m1","memberId":"m1"})", false},
      {"text after the object", R"({"memberId":"m1"} x)", false},
      {"a second object", R"({"memberId":"m1"}{})", false},
      {"seq negative", R"({"memberId":"m1","seq":{"d":-1}})", false},
      {"seq with a fraction", R"({"memberId":"m1","seq":{"d":1.5}})", false},
      {"seq as 1.0", R"({"memberId":"m1","seq":{"d":1.0}})", false},
      {"seq with an exponent", R"({"memberId":"m1","seq":{"d":1e3}})", false},
      {"seq past 64 bits", R"({"memberId":"m1","seq":{"d":18446744073709551616}})", false},
      {"null name", R"({"memberId":"m1","name":null})", false},
      {"null devices", R"({"memberId":"m1","devices":null})", false},
      {"a number as lastSync", R"({"memberId":"m1","lastSync":5})", false},
      {"a device without lastSeen",
       R"({"memberId":"m1","devices":[{"deviceId":"d1","deviceKey":"K","device":"P","platform":"a","app":"F","firstSeen":"t"}]})",
       false},
      {"a device given as an array", R"({"memberId":"m1","devices":[["d1","K","P","a","F","t","t",false]]})", false},
      {"a device key twice", R"({"memberId":"m1","devices":[)" + kDevice.substr(0, kDevice.size() - 1) + R"(,"app":"x"}]})",
       false},
      {"received value not text", R"({"memberId":"m1","received":{"a.jpg":1}})", false},
      {"owner as an array", R"({"memberId":"m1","owner":[]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mk::read_member_state(c.text).has_value(), c.reads) << c.what;

  // Reading is one thing, the values another: the later seq, 7, must win over 1, and fields left
  // out must get their defaults, with blocked false, an empty name and no lastSync.
  auto m = *mk::read_member_state(R"({"memberId":"m1","seq":{"d":1,"d":7},"devices":[)" + kDevice + "]}");
  EXPECT_EQ(m.seq.at("d"), 7u);
  ASSERT_EQ(m.devices.size(), 1u);
  EXPECT_FALSE(m.devices[0].blocked);
  EXPECT_EQ(m.name, "");
  EXPECT_FALSE(m.lastSync);
}

TEST(ShootJsonReading, DefaultsWidthsAndTheLockedLevel) {
  // The smallest shoot that reads: v, shootId and name are required, and the other fields get the
  // defaults checked below.
  auto s = mk::read_shoot_json(R"({"v":2,"shootId":"s1","name":"Coast"})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->from, "");
  EXPECT_EQ(s->productionKey, "");
  EXPECT_EQ(s->level, "open");
  EXPECT_EQ(s->keyVersion, 0);
  EXPECT_FALSE(s->locked());
  // The upper ends of the two numbers: v fits 32 bits and keyVersion 8 bits. The list that follows
  // goes one past each, with 4294967296 and 256, which must be refused and not wrapped round to 0.
  EXPECT_TRUE(mk::read_shoot_json(R"({"v":4294967295,"shootId":"x","name":"n","keyVersion":255})"));
  for (const char* bad : {R"({"v":2,"shootId":"s","name":"n","keyVersion":256})", R"({"shootId":"s","name":"n"})",
                          R"({"v":4294967296,"shootId":"s","name":"n"})", R"({"v":2,"shootId":"s"})",
                          R"({"v":2,"shootId":"s","name":"n","level":null})", R"({"v":2,"v":2,"shootId":"s","name":"n"})"})
    EXPECT_FALSE(mk::read_shoot_json(bad)) << bad;
  EXPECT_TRUE(mk::read_shoot_json(R"({"v":2,"shootId":"s","name":"n","level":"locked"})")->locked());
  // A level with a capital letter still reads, but it doesn't count as locked, since the
  // comparison is exact. Anything that writes the level has to use the lower-case word.
  EXPECT_FALSE(mk::read_shoot_json(R"({"v":2,"shootId":"s","name":"n","level":"Locked"})")->locked());
  // Pins the order of the keys and shows that defaults are written out rather than left away.
  EXPECT_EQ(mk::to_ordered_json(*s).dump(),
            R"({"v":2,"shootId":"s1","name":"Coast","from":"","to":"","timeZone":"","productionKey":"","level":"open","keyVersion":0})");
}

TEST(ShootJsonReading, TheShootArgumentIsRefusedWithTheDispatchersSentence) {
  // Starts without the program's own commands, so the name bound below belongs to this test's
  // handler.
  mk::test::TestHost host{mk::test::TestHost::NoCommands{}};
  mk::ShootJson got;
  // The handler just keeps the shoot it was given and succeeds. Any refusal seen below must
  // therefore come from reading the arguments, before the handler runs. The optional arguments are
  // left out of the calls and must not be needed.
  host.table().bind("shoot_folder_create", [&got](std::string, mk::ShootJson shoot, std::optional<nlohmann::json>, std::optional<std::string>,
                                                  std::optional<std::string>, std::optional<nlohmann::json>) -> mk::Status {
    got = shoot;
    return mk::ok();
  });
  auto args = [](nlohmann::json shoot) { return nlohmann::json{{"folder", "/x"}, {"shoot", std::move(shoot)}}; };
  ASSERT_TRUE(host.call("shoot_folder_create", args({{"v", 2}, {"shootId", "s1"}, {"name", "N"}, {"keyVersion", 3}})));
  EXPECT_EQ(got.keyVersion, 3);
  // A keyVersion too large for 8 bits, a missing v, and the fields given by position in an array
  // instead of by name.
  for (const nlohmann::json& bad : {nlohmann::json{{"v", 2}, {"shootId", "s1"}, {"name", "N"}, {"keyVersion", 256}},
                                    nlohmann::json{{"shootId", "s1"}, {"name", "N"}}, nlohmann::json::array({2, "s1", "N"})}) {
    auto refused = host.call("shoot_folder_create", args(bad));
    ASSERT_FALSE(refused) << bad;
    // The start of the sentence names both the argument and the command. What follows the colon is
    // the reader's own reason, and this check leaves it open.
    EXPECT_TRUE(refused.error().starts_with("invalid args `shoot` for command `shoot_folder_create`: ")) << refused.error();
  }
}

TEST(MemberStore, FoldersFollowTheIdRuleAndMakeNothing) {
  mk::test::TempDir support;
  EXPECT_EQ(*mk::member_dir(support.path(), "s-1", "M_2"), support.path() / "field-shoots" / "s-1" / "M_2");
  EXPECT_EQ(*mk::shoot_dir(support.path(), "s-1"), support.path() / "field-shoots" / "s-1");
  // Working out a folder must not create it, or merely asking about a shoot would leave an empty
  // one behind.
  EXPECT_FALSE(fs::exists(support.path() / "field-shoots"));
  // An id becomes a single folder name. With a slash let through, a/b would point a level deeper
  // than a member's folder may be.
  EXPECT_FALSE(mk::member_dir(support.path(), "s-1", "a/b"));
  EXPECT_FALSE(mk::member_dir(support.path(), "s.1", "m"));
  // Without a support folder there is no path to give, even for good ids.
  EXPECT_FALSE(mk::member_dir(std::nullopt, "s1", "m1"));
  EXPECT_FALSE(mk::shoot_dir(support.path(), std::string(65, 'a')));
  // The last of these has 64 characters, the longest id allowed; the 65 letters further down are
  // one too many.
  for (const char* good : {"a", "A-b_9", "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcd"})
    EXPECT_TRUE(mk::valid_id(good)) << good;
  for (const char* bad : {"", "a b", "a.b", "a/b", "a\\b", "a:b", "caf\xc3\xa9"}) EXPECT_FALSE(mk::valid_id(bad)) << bad;
  EXPECT_FALSE(mk::valid_id(std::string(65, 'a')));
}

// The eight keys of old, then the bytes held and the paths their phone no longer lists; a state
// written before those two reads with them empty.
TEST(MemberStore, AFreshStateSavesAllTenKeysPrettyAndUnknownKeysGo) {
  mk::test::TempDir dir;
  const fs::path member = dir / "field-shoots/s/m";
  // Nothing exists at this path yet. Loading gives a fresh state rather than an error, and the
  // save after it makes the missing parent folders.
  mk::MemberState fresh = mk::load_member_state(member);
  EXPECT_EQ(fresh.memberId, "");
  ASSERT_TRUE(mk::save_member_state(member, fresh));
  EXPECT_EQ(read_file(member / "state.json"),
            "{\n  \"memberId\": \"\",\n  \"name\": \"\",\n  \"devices\": [],\n  \"seq\": {},\n  \"received\": {},\n"
            "  \"owner\": {},\n  \"lastSync\": null,\n  \"lastDay\": null,\n  \"sha256\": {},\n  \"gone\": {}\n}");

  // The key later isn't part of the state, so it is dropped on loading and missing from the next
  // save. The device, on the other hand, gains a blocked key it didn't have.
  write_file(member / "state.json", R"({"memberId":"m","later":1,"devices":[)" + kDevice + "]}");
  ASSERT_TRUE(mk::save_member_state(member, mk::load_member_state(member)));
  const std::string saved = read_file(member / "state.json");
  EXPECT_EQ(saved.find("later"), std::string::npos);
  EXPECT_NE(saved.find("\"blocked\": false"), std::string::npos);
  EXPECT_NE(saved.find("\n      \"deviceId\": \"d1\",\n"), std::string::npos) << saved;
  EXPECT_NE(saved.back(), '\n');
  // Nothing was set aside: that file read as a state.
  EXPECT_EQ(std::distance(fs::directory_iterator(member), fs::directory_iterator()), 1);
  // A folder that can't be made gives the writer's sentence, and nothing is written.
  write_file(dir / "plain-file", "x");
  // A folder can't be made below a plain file, so the save has to fail while creating the path.
  auto refused = mk::save_member_state(dir / "plain-file" / "m", fresh);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Couldn't create ")) << refused.error();
}

// A refused state loads fresh; the save that follows must not be the end of the old devices,
// blocks and marks.
TEST(MemberStore, ARefusedStateIsSetAsideByteForByteBeforeTheNextSave) {
  mk::test::TempDir dir;
  const fs::path member = dir / "m";
  // A good state followed by stray text. It is refused as a whole, although the devices and the
  // mark 41 in it could still be picked out by hand, which is why the bytes are worth keeping.
  const std::string damaged = std::string(R"({"memberId":"m","devices":[)") + kDevice + R"(],"seq":{"d1":41}} trailing)";
  // The second text is refused for another reason: the byte 0xff can't occur in UTF-8.
  for (const std::string& bytes : {damaged, std::string("{\"memberId\":\"m\xff\"}")}) {
    // Each round starts with an empty folder, so that the count of files set aside below is that
    // of one save.
    fs::remove_all(member);
    write_file(member / "state.json", bytes);
    EXPECT_EQ(mk::load_member_state(member).memberId, "");
    mk::MemberState next;
    next.memberId = "m";
    ASSERT_TRUE(mk::save_member_state(member, next));
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(member))
      if (e.path().filename().string().starts_with("state.json.damaged-")) aside.push_back(e.path());
    // Fatal, because the next line takes the first entry. More than one file would mean that a
    // single save had set the state aside twice.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), bytes);
    EXPECT_EQ(mk::load_member_state(member).memberId, "m");
  }
}

// A state.json that is there but can't be read now must neither load as a state nor be
// replaced by the next save: the devices, blocks and marks in it would be gone for good.
void refuses_to_replace(const fs::path& member, const char* what) {
  // Both the file here and the others in these tests name the member m, so an empty memberId shows
  // that nothing of the file was taken.
  EXPECT_EQ(mk::load_member_state(member).memberId, "") << what;
  // Unlike a damaged state, which is set aside so that the save can go on, a state that can't be
  // read makes the save itself fail.
  auto saved = mk::save_member_state(member, mk::MemberState{});
  ASSERT_FALSE(saved) << what;
  EXPECT_TRUE(saved.error().starts_with("Couldn't read ")) << saved.error();
}

TEST(MemberStore, AStateTooLargeToReadIsNeitherReplacedNorLost) {
  mk::test::TempDir dir;
  const fs::path member = dir / "m";
  // Far larger than any state: read as unreadable, kept as it is (a sparse file, no real room).
  write_file(member / "state.json", R"({"memberId":"m"})");
  // Grows the file to 269,484,032 bytes (257 MiB). The size is checked again afterwards, as a save
  // that replaced or cut the file would leave a much smaller one.
  fs::resize_file(member / "state.json", 257ull << 20);
  refuses_to_replace(member, "too large");
  EXPECT_EQ(fs::file_size(member / "state.json"), 257ull << 20);
}

// Root reads every file, so as root the reader runs in a child that has become an unprivileged
// user ("nobody", no groups), as the program of a user meets such a file.
TEST(MemberStore, AStateWithoutReadPermissionIsNeitherReplacedNorLost) {
  mk::test::TempDir dir;
  const fs::path member = dir / "m";
  write_file(member / "state.json", R"({"memberId":"m","seq":{"d":3}})");
  fs::permissions(member / "state.json", fs::perms::none);
  // Only the file is closed: the folders may be passed and written by anyone, so a refusal can
  // come from nothing but the unreadable state.
  for (const fs::path& p : {dir.path(), member}) fs::permissions(p, fs::perms::all);
  // Returns the reason as text instead of using test assertions, because it may run in a child
  // process, whose recorded failures wouldn't reach the parent. An empty text means that the file
  // was kept.
  auto unreadable_is_kept = [&]() -> std::string {
    if (!mk::load_member_state(member).memberId.empty()) return "the unreadable state loaded";
    auto saved = mk::save_member_state(member, mk::MemberState{});
    if (saved) return "the unreadable state was replaced";
    if (!saved.error().starts_with("Couldn't read ")) return "refused with: " + saved.error();
    return {};
  };
  if (geteuid() == 0) {
    // The change of user happens in the child alone, so the parent stays root and can reopen the
    // file below. Groups go first, then the group id, then the user id: once the user id is given
    // up, the process may no longer change the others.
    EXPECT_EXIT(
        {
          if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            std::fprintf(stderr, "couldn't become nobody\n");
            std::_Exit(2);
          }
          const std::string why = unreadable_is_kept();
          std::fprintf(stderr, "%s\n", why.c_str());
          std::_Exit(why.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  } else {
    EXPECT_EQ(unreadable_is_kept(), "");
  }
  // Gives the permission back so that the contents can be compared with what was written at the
  // start.
  fs::permissions(member / "state.json", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mk::load_member_state(member).seq.at("d"), 3u);
  EXPECT_EQ(read_file(member / "state.json"), R"({"memberId":"m","seq":{"d":3}})");
}

TEST(MemberStore, ThirtyTwoThreadsChangingOneMemberLoseNothing) {
  mk::test::TempDir dir;
  const fs::path member = dir / "field-shoots/s/m";
  // 32 threads with 8 changes each make 256 changes, the number both checks below expect.
  constexpr int kThreads = 32, kEach = 8;
  {
    // The threads are joined when the vector is destroyed at the end of this inner block, so the
    // state is loaded after the last change.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value, since the loop goes on changing it while the threads run.
      threads.emplace_back([&, t] {
        for (int k = 0; k < kEach; ++k) {
          // A second spelling of the same folder takes the same lock.
          const fs::path at = k % 2 ? member : dir.path() / "field-shoots//s/./m/";
          ASSERT_TRUE(mk::update_member_state(at, [&](mk::MemberState& s) {
            s.memberId = "m";
            // Each change adds a key of its own, from t0-0 to t31-7, so a lost one shows as a
            // missing entry.
            s.received["t" + std::to_string(t) + "-" + std::to_string(k)] = "2025-01-01T00:00:00Z";
            // This raises the value read from the file by one. Two threads starting from the same
            // value would both save the same number, and the total would fall short of 256.
            ++s.seq["count"];
            return mk::ok();
          }));
        }
      });
    }
  }
  auto state = mk::load_member_state(member);
  EXPECT_EQ(state.received.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(state.seq["count"], static_cast<std::uint64_t>(kThreads * kEach));
  // A failed change saves nothing.
  EXPECT_EQ(mk::update_member_state(member, [](mk::MemberState& s) {
              // The list is emptied before the failure is returned, so the check below shows that
              // the half-made change is discarded and not saved.
              s.received.clear();
              return mk::fail("no");
            }).error(),
            "no");
  EXPECT_EQ(mk::load_member_state(member).received.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
