// Taking in a crew member's folder: every refusal and fatal stop, what is copied, kept and
// pruned, the member's state afterwards, and two phones of one member at once.
#include "crew/member_intake.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "crew/member_store.h"
#include "crew/relay_days.h"
#include "crew/shoot_members.h"
#include "member_folder.h"
#include "offload/io/fault_io.h"
#include "offload/io/power_cut_io.h"

namespace fs = std::filesystem;
using mk::test::FieldPhone;
using mk::test::Listed;
using mk::test::read_file;
using mk::test::write_file;
using nlohmann::json;

namespace {

const std::string kGpx = "<gpx>day</gpx>";

class Intake : public ::testing::Test {
 protected:
  Intake() : phone(dir / "phone") {}
  fs::path copy() const { return dir.path() / "support" / "field-shoots" / "s1" / "m1"; }
  mk::Result<mk::MemberReceipt> ingest(const FieldPhone& from, const mk::ShootKeyBytes* with = nullptr,
                                       std::optional<std::string> expected = std::nullopt,
                                       const mk::Io& io = mk::posix_io()) {
    std::optional<mk::ShootKeyBytes> k;
    if (with) k = *with;
    return mk::ingest_member_folder(dir.path() / "support", from.folder(), k, expected, io);
  }
  mk::MemberState state() const { return mk::load_member_state(copy()); }
  // A further phone of a member waits for the user: its first intake holds it, then the user
  // accepts it in the member list.
  void accept(const FieldPhone& further) {
    auto held = ingest(further);
    ASSERT_FALSE(held);
    ASSERT_TRUE(held.error().starts_with("New phone for Ann (")) << held.error();
    ASSERT_TRUE(mk::shoot_device_accept(dir.path() / "support", "s1", "m1", further.device_id()));
  }

  mk::test::TempDir dir;
  FieldPhone phone;
  mk::ShootKeyBytes key{1, 2, 3};
};

// The source's files and bytes, to show an intake left it as it was.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[e.path().lexically_relative(folder).string()] = read_file(e.path());
  return out;
}

TEST_F(Intake, CopiesTheListedFilesRecordsThePhoneAndTakesNothingTwice) {
  phone.hello();
  phone.deliver({{"Days/2024-06-01.gpx", kGpx}, {"Days/2024-06-03.gpx", kGpx + "3"}, {"Photos/a/b.jpg", "jpeg"},
                 {"Reports/r.txt", "report"}});
  const auto before = snapshot(phone.folder());
  auto r = ingest(phone);
  ASSERT_TRUE(r) << r.error();
  auto answer = mk::to_ordered_json(*r);
  // The phone the receipt answers, and the bytes held for each path.
  EXPECT_EQ(answer["deviceId"], "d1");
  EXPECT_EQ(answer["deviceKey"], phone.device_key());
  ASSERT_EQ(answer["heldFiles"].size(), 4u);
  EXPECT_EQ(answer["heldFiles"][2]["path"], "Photos/a/b.jpg");
  EXPECT_EQ(answer["heldFiles"][2]["sha256"], mk::sha256_hex("jpeg"));
  EXPECT_EQ(answer["heldFiles"][2]["receivedAt"].get<std::string>().size(), 20u);
  for (const char* added : {"deviceId", "deviceKey", "heldFiles"}) answer.erase(added);
  EXPECT_EQ(answer.dump(),
            R"({"shootId":"s1","memberId":"m1","name":"Ann","device":"Ann's phone d1","copied":4,"unchanged":0,)"
            R"("refused":[],"days":["2024-06-03","2024-06-01"],)"
            R"("held":["Days/2024-06-01.gpx","Days/2024-06-03.gpx","Photos/a/b.jpg","Reports/r.txt"]})");
  EXPECT_EQ(read_file(copy() / "Photos/a/b.jpg"), "jpeg");
  EXPECT_EQ(read_file(copy() / "hello.json"), read_file(phone.folder() / "hello.json"));
  EXPECT_EQ(read_file(copy() / "index.json"), read_file(phone.folder() / "index.json"));
  EXPECT_EQ(snapshot(phone.folder()), before);
  auto s = state();
  ASSERT_EQ(s.devices.size(), 1u);
  EXPECT_EQ(s.devices[0].deviceKey, phone.device_key());
  EXPECT_EQ(s.devices[0].platform, "android");
  EXPECT_EQ(s.seq.at("d1"), 1u);
  EXPECT_EQ(s.owner.at("Reports/r.txt"), "d1");
  EXPECT_EQ(s.lastDay, "2024-06-03");
  const std::string first = s.received.at("Photos/a/b.jpg");
  ASSERT_EQ(first.size(), 20u);

  auto again = ingest(phone);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->copied, 0u);
  EXPECT_EQ(again->unchanged, 4u);
  EXPECT_EQ(again->held.size(), 4u);
  EXPECT_FALSE(again->note);
  EXPECT_EQ(state().received.at("Photos/a/b.jpg"), first);
}

TEST_F(Intake, EveryStopBeforeTheFilesHasItsSentenceAndLeavesTheStateAlone) {
  auto sentence = [&](const FieldPhone& p, std::optional<std::string> expected = std::nullopt) {
    auto r = ingest(p, nullptr, std::move(expected));
    return r ? std::string("receipt") : r.error();
  };
  EXPECT_EQ(sentence(phone), "No hello.json: this folder hasn't been connected by a phone.");
  write_file(phone.folder() / "hello.json", "{not json");
  EXPECT_EQ(sentence(phone), "hello.json isn't readable.");
  FieldPhone stranger(dir / "stranger");
  write_file(phone.folder() / "hello.json", phone.signed_text(phone.hello_object(), stranger.pem()));
  EXPECT_EQ(sentence(phone), "hello.json: The signature doesn't match: the file isn't from this phone, or it was changed.");
  for (const char* bad : {"shootId", "memberId", "deviceId"}) {
    auto h = phone.hello_object();
    h[bad] = bad == std::string("deviceId") ? "" : "a.b";
    phone.hello(h);
    EXPECT_EQ(sentence(phone), "hello.json doesn't name a shoot and a member.") << bad;
  }
  // A folder of another shoot makes nothing when the caller names its shoot.
  phone.hello(phone.hello_object("other"));
  EXPECT_EQ(sentence(phone, "s1"), "hello.json is for another shoot (other).");
  EXPECT_FALSE(fs::exists(dir.path() / "support" / "field-shoots" / "other"));
  EXPECT_FALSE(fs::exists(copy()));

  phone.hello();
  auto connected = ingest(phone, nullptr, "s1");
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->note, "Connected; no files yet.");
  EXPECT_EQ(state().devices.size(), 1u);
  EXPECT_TRUE(fs::exists(copy() / "hello.json"));

  // The index: signed by another key, for another member, older.
  write_file(phone.folder() / "index.json",
             phone.signed_text({{"shootId", "s1"}, {"memberId", "m1"}, {"deviceId", "d1"}}, stranger.pem()));
  EXPECT_EQ(sentence(phone).substr(0, 12), "index.json: ");
  phone.index({{"shootId", "s1"}, {"memberId", "m2"}, {"deviceId", "d1"}});
  EXPECT_EQ(sentence(phone), "index.json is for a different shoot, member or phone.");
  phone.deliver({{"Photos/a.jpg", "a"}}, 7);
  ASSERT_TRUE(ingest(phone));
  phone.deliver({{"Photos/b.jpg", "b"}}, 6);
  auto older = ingest(phone);
  ASSERT_TRUE(older);
  EXPECT_EQ(older->note, "Older than what's here already (seq 6 < 7); nothing changed.");
  EXPECT_EQ(older->copied + older->unchanged, 0u);
  EXPECT_FALSE(fs::exists(copy() / "Photos/b.jpg"));
  phone.deliver({{"Photos/b.jpg", "b"}}, 7);
  EXPECT_EQ(ingest(phone)->copied, 1u);

  // A phone with a new key, and a blocked one, change nothing.
  const std::string saved = read_file(copy() / "state.json");
  FieldPhone reset(dir / "reset");
  auto h = reset.hello_object();
  reset.hello(h);
  reset.deliver({{"Photos/c.jpg", "c"}});
  EXPECT_EQ(sentence(reset), "Ann's phone d1 is using a different key than before; if the phone was reset, remove it "
                             "from the shoot and let it connect again.");
  auto s = state();
  s.devices[0].blocked = true;
  ASSERT_TRUE(mk::save_member_state(copy(), s));
  const std::string blocked = read_file(copy() / "state.json");
  EXPECT_EQ(sentence(phone), "Ann's phone d1 was removed from this shoot; its files are ignored.");
  EXPECT_EQ(read_file(copy() / "state.json"), blocked);
  EXPECT_NE(saved, blocked);
}

TEST_F(Intake, RefusedFilesAreNamedAndTheRestGoesOn) {
  phone.hello();
  const std::string long_name = "Photos/" + std::string(200, 'x') + "/" + std::string(192, 'y');  // 400 bytes
  std::vector<Listed> files;
  for (const char* bad : {"../x", "Days//x.gpx", "C:/Days/x", "Days\\x.gpx", "Days/.x", "Reports/con.txt", "Days/COM1.gpx",
                          "Other/x", ""})
    files.push_back({bad, "x"});
  files.push_back({long_name + "y", "x"});
  files.push_back({long_name, "long"});
  files.push_back({"Reports/COM10.txt", "com10"});
  files.push_back({"Photos/missing.jpg", "never written"});
  files.push_back({"Photos/liar.jpg", "what was signed"});
  files.push_back({"Photos/dup.jpg", "dup"});
  files.push_back({"Photos/dup.jpg", "dup"});
  phone.deliver(files);
  fs::remove(phone.folder() / "Photos/missing.jpg");
  phone.put("Photos/liar.jpg", "something else");
  auto r = ingest(phone);
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> want;
  for (std::size_t i = 0; i < 10; ++i) want.push_back(files[i].path + ": not a path Mavikord takes");
  want.push_back("Photos/missing.jpg: listed but not there yet");
  want.push_back("Photos/liar.jpg: doesn't match what the phone signed");
  EXPECT_EQ(r->refused, want);
  EXPECT_EQ(r->held, (std::vector<std::string>{long_name, "Reports/COM10.txt", "Photos/dup.jpg", "Photos/dup.jpg"}));
  EXPECT_EQ(r->copied, 3u);
  EXPECT_EQ(r->unchanged, 1u);
  EXPECT_FALSE(fs::exists(dir.path() / "support" / "field-shoots" / "s1" / "x"));
}

TEST_F(Intake, TwoHundredMebibytesAreTakenAndOneByteMoreIsTooBig) {
  phone.hello();
  const std::string big(209'715'200, '\0');
  phone.deliver({{"Photos/max.bin", big}, {"Photos/over.bin", big + '\0'}});
  auto r = ingest(phone);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->held, std::vector<std::string>{"Photos/max.bin"});
  EXPECT_EQ(r->refused, std::vector<std::string>{"Photos/over.bin: too big"});
  EXPECT_EQ(fs::file_size(copy() / "Photos/max.bin"), big.size());
}

TEST_F(Intake, SealedFilesNeedTheRightKeyAndAreFoundUnderTheirSealedName) {
  phone.hello();
  const mk::ShootKeyBytes wrong{9};
  phone.deliver({{"Days/2024-06-01.gpx", kGpx, true}, {"Photos/p.jpg", "plain"}}, 1, &key);
  // A sealed body under the plain name is opened by its magic; one under ".enc" without the
  // flag is found all the same, as the phone's pull stores it.
  phone.put("Photos/p.jpg", phone.sealed("plain", key));
  json list = {FieldPhone::entry({"Days/2024-06-01.gpx", kGpx, true}), FieldPhone::entry({"Photos/p.jpg", "plain"}),
               FieldPhone::entry({"Photos/q.jpg", "unflagged"})};
  phone.put("Photos/q.jpg.enc", phone.sealed("unflagged", key));
  phone.index({{"shootId", "s1"}, {"memberId", "m1"}, {"deviceId", "d1"}, {"seq", 1}, {"files", list}});

  auto none = ingest(phone);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->refused, (std::vector<std::string>{
                               "Days/2024-06-01.gpx: encrypted, and this computer doesn't hold the shoot key",
                               "Photos/p.jpg: encrypted, and this computer doesn't hold the shoot key",
                               "Photos/q.jpg: encrypted, and this computer doesn't hold the shoot key"}));
  EXPECT_TRUE(none->held.empty());
  auto bad = ingest(phone, &wrong);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->refused.at(0), "Days/2024-06-01.gpx: Couldn't decrypt: wrong shoot key, or the file was changed.");
  auto good = ingest(phone, &key);
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->refused.empty());
  EXPECT_EQ(good->copied, 3u);
  EXPECT_EQ(read_file(copy() / "Days/2024-06-01.gpx"), kGpx);
  EXPECT_EQ(read_file(copy() / "Photos/q.jpg"), "unflagged");
  EXPECT_EQ(good->days, std::vector<std::string>{"2024-06-01"});
}

// Anyone who can write the shared shoot folder can sign a hello.json naming any member. A phone
// that names a member already here through another phone is held, and takes in, replaces and
// prunes nothing of that member until the user accepts it; a member whose every phone was
// removed keeps new ones out too.
TEST_F(Intake, AFurtherPhoneOfAMemberIsHeldUntilTheUserAcceptsIt) {
  phone.hello();
  phone.deliver({{"Photos/a.jpg", "Ann's own"}, {"Days/2024-06-01.gpx", kGpx}});
  ASSERT_TRUE(ingest(phone));
  FieldPhone intruder(dir / "intruder", "d2");
  intruder.hello();
  intruder.deliver({{"Photos/a.jpg", "replaced"}, {"Photos/b.jpg", "added"}}, 9);
  const auto attempts = [&] {
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto held = ingest(intruder);
      ASSERT_FALSE(held);
      EXPECT_EQ(held.error(), "New phone for Ann (Ann's phone d2): accept it in the shoot's member list first; until "
                              "then its files are not taken in.");
    }
  };
  attempts();
  EXPECT_EQ(read_file(copy() / "Photos/a.jpg"), "Ann's own");
  EXPECT_FALSE(fs::exists(copy() / "Photos/b.jpg"));
  EXPECT_TRUE(fs::exists(copy() / "Days/2024-06-01.gpx"));
  auto s = state();
  ASSERT_EQ(s.devices.size(), 2u);
  EXPECT_FALSE(s.devices[0].pending);
  EXPECT_TRUE(s.devices[1].pending);
  EXPECT_FALSE(s.devices[1].blocked);
  EXPECT_EQ(s.devices[1].deviceKey, intruder.device_key());
  EXPECT_FALSE(s.devices[1].firstSeen.empty());
  EXPECT_FALSE(s.seq.contains("d2"));
  EXPECT_EQ(s.owner.at("Photos/a.jpg"), "d1");
  // Another key for the held phone's id is no more its phone than before.
  FieldPhone impostor(dir / "impostor", "d2");
  impostor.hello();
  EXPECT_EQ(ingest(impostor).error(), "Ann's phone d2 is using a different key than before; if the phone was reset, "
                                      "remove it from the shoot and let it connect again.");

  // Blocked from the list, it stays out; accepted, it is taken in like the first.
  ASSERT_TRUE(mk::shoot_device_block(dir.path() / "support", "s1", "m1", "d2", true));
  EXPECT_EQ(ingest(intruder).error(), "Ann's phone d2 was removed from this shoot; its files are ignored.");
  ASSERT_TRUE(mk::shoot_device_accept(dir.path() / "support", "s1", "m1", "d2"));
  auto taken = ingest(intruder);
  ASSERT_TRUE(taken) << taken.error();
  // Accepted, it still doesn't replace a path the first phone sent, nor is told it holds it.
  EXPECT_EQ(taken->copied, 1u);
  EXPECT_EQ(taken->held, std::vector<std::string>{"Photos/b.jpg"});
  EXPECT_EQ(taken->refused, std::vector<std::string>{
                                "Photos/a.jpg: another phone of this member sent a file of this path; it stays as it was"});
  EXPECT_EQ(read_file(copy() / "Photos/a.jpg"), "Ann's own");
  EXPECT_EQ(read_file(copy() / "Photos/b.jpg"), "added");
  EXPECT_FALSE(state().devices[1].pending);

  // Every phone of the member removed: a new one is recorded removed, not waiting.
  for (const char* id : {"d1", "d2"}) ASSERT_TRUE(mk::shoot_device_block(dir.path() / "support", "s1", "m1", id, true));
  FieldPhone returning(dir / "returning", "d3");
  returning.hello();
  returning.deliver({{"Photos/a.jpg", "back again"}}, 20);
  EXPECT_EQ(ingest(returning).error(), "Ann's phone d3 was removed from this shoot; its files are ignored.");
  EXPECT_TRUE(state().devices.back().blocked);
  EXPECT_EQ(read_file(copy() / "Photos/a.jpg"), "Ann's own");
}

// A phone that only waits, or is kept out, names nobody: the member keeps the name their own
// phone gave, in the state, in the member list and in the prompt to accept the newcomer; of the
// newcomer's hello.json only its device record is kept. Accepted, it still renames nobody.
TEST_F(Intake, AWaitingOrRemovedPhoneLeavesTheMembersNameAsItWas) {
  struct Case {
    const char* name;
    bool remove_first;  // every phone of the member removed before the newcomer comes
    std::string error;
  };
  const std::vector<Case> cases = {
      {"waiting", false, "New phone for Ann (Zed's phone): accept it in the shoot's member list first; until then "
                         "its files are not taken in."},
      {"kept out", true, "Zed's phone was removed from this shoot; its files are ignored."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "support");
    phone.hello();
    phone.deliver({{"Photos/a.jpg", "Ann's own"}});
    ASSERT_TRUE(ingest(phone));
    if (c.remove_first) {
      ASSERT_TRUE(mk::shoot_device_block(dir.path() / "support", "s1", "m1", "d1", true));
    }
    FieldPhone zed(dir / ("zed-" + std::string(c.name)), "d2");
    auto h = zed.hello_object();
    h["name"] = "Zed";
    h["device"] = "Zed's phone";
    zed.hello(h);
    zed.deliver({{"Photos/a.jpg", "Zed's"}});
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(ingest(zed).error(), c.error);
    }
    auto s = state();
    EXPECT_EQ(s.name, "Ann");
    ASSERT_EQ(s.devices.size(), 2u);
    EXPECT_EQ(s.devices[1].device, "Zed's phone");
    EXPECT_EQ(s.devices[1].deviceKey, zed.device_key());
    EXPECT_EQ(mk::shoot_members(dir.path() / "support", "s1").at(0).name, "Ann");
    EXPECT_EQ(read_file(copy() / "hello.json"), read_file(phone.folder() / "hello.json"));
    EXPECT_EQ(read_file(copy() / "Photos/a.jpg"), "Ann's own");
    if (c.remove_first) continue;
    ASSERT_TRUE(mk::shoot_device_accept(dir.path() / "support", "s1", "m1", "d2"));
    auto taken = ingest(zed);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken->name, "Ann");
    EXPECT_EQ(state().name, "Ann");
  }
}

// Crew online's record is no phone: a member whose days came by the relay first still takes in
// the first phone that connects, and that phone's removal keeps a new one out.
TEST_F(Intake, DaysRelayedFirstLeaveTheFirstPhoneTheFirst) {
  ASSERT_TRUE(mk::crew_relay_day(dir.path() / "support", "s1", "m1", "Ann", "2024-06-09", kGpx));
  phone.hello();
  phone.deliver({{"Photos/a.jpg", "Ann's own"}});
  auto first = ingest(phone);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->copied, 1u);
  ASSERT_TRUE(mk::shoot_device_block(dir.path() / "support", "s1", "m1", "d1", true));
  FieldPhone returning(dir / "returning", "d2");
  returning.hello();
  EXPECT_EQ(ingest(returning).error(), "Ann's phone d2 was removed from this shoot; its files are ignored.");
}

TEST_F(Intake, PruningKeepsAnotherDevicesFilesAndRelayDaysAndClearsLeftovers) {
  FieldPhone second(dir / "second", "d2");
  second.hello();
  second.deliver({{"Photos/second.jpg", "2"}});
  ASSERT_TRUE(ingest(second));
  ASSERT_TRUE(mk::crew_relay_day(dir.path() / "support", "s1", "m1", "", "2024-06-09", kGpx));
  phone.hello();
  phone.deliver({{"Photos/gone.jpg", "g"}, {"Photos/kept.jpg", "k"}});
  accept(phone);
  ASSERT_TRUE(ingest(phone));
  write_file(copy() / "Photos" / (std::string(mk::kPartPrefix) + "crashed"), "half");
  write_file(copy() / "Places/p.geojson", "{}");
  // A file in the copy that no intake received (a crashed intake's, never confirmed) goes.
  write_file(copy() / "Photos/stray.jpg", "s");
  phone.deliver({{"Photos/kept.jpg", "k"}}, 2);
  auto r = ingest(phone);
  ASSERT_TRUE(r);
  EXPECT_FALSE(fs::exists(copy() / "Photos/stray.jpg"));
  EXPECT_TRUE(fs::exists(copy() / "Photos/second.jpg"));
  EXPECT_TRUE(fs::exists(copy() / "Days/2024-06-09.gpx"));
  EXPECT_TRUE(fs::exists(copy() / "Places/p.geojson"));
  EXPECT_FALSE(fs::exists(copy() / "Photos" / (std::string(mk::kPartPrefix) + "crashed")));
  EXPECT_EQ(r->days, std::vector<std::string>{"2024-06-09"});
  auto s = state();
  EXPECT_FALSE(s.owner.contains("Photos/stray.jpg"));
  EXPECT_EQ(s.owner.at("Photos/second.jpg"), "d2");
  EXPECT_EQ(s.owner.at("Days/2024-06-09.gpx"), "crew-relay");
  EXPECT_EQ(s.seq.at("d1"), 2u);
  EXPECT_EQ(s.seq.at("d2"), 1u);
}

// A phone deletes what it is told this computer holds. A path another phone of the member sent
// is not held for this one; a file this computer confirmed stays when its phone, having deleted
// it on that receipt, stops listing it, and other bytes under its name never replace it.
TEST_F(Intake, APhoneIsHeldOnlyWhatItSentAndAConfirmedFileOutlivesItsListing) {
  phone.hello();
  phone.deliver({{"Photos/a.jpg", "Ann's own"}});
  ASSERT_TRUE(ingest(phone));
  FieldPhone second(dir / "second", "d2");
  second.hello();
  second.deliver({{"Photos/a.jpg", "another picture"}, {"Photos/b.jpg", "b"}});
  accept(second);
  auto two = ingest(second);
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->held, std::vector<std::string>{"Photos/b.jpg"});
  ASSERT_EQ(two->heldFiles.size(), 1u);
  EXPECT_EQ(two->heldFiles[0].sha256, mk::sha256_hex("b"));
  EXPECT_EQ(read_file(copy() / "Photos/a.jpg"), "Ann's own");

  // Retention: the first phone deleted its picture on the receipt and lists nothing now.
  phone.deliver({}, 2);
  auto after = ingest(phone);
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->held.empty());
  EXPECT_EQ(read_file(copy() / "Photos/a.jpg"), "Ann's own");
  auto s = state();
  EXPECT_TRUE(s.gone.contains("Photos/a.jpg"));
  EXPECT_EQ(s.sha256.at("Photos/a.jpg"), mk::sha256_hex("Ann's own"));
  EXPECT_EQ(s.owner.at("Photos/a.jpg"), "d1");
  // A new picture under the old name is another file: refused, the confirmed one stays.
  phone.deliver({{"Photos/a.jpg", "a new picture, the same name"}}, 3);
  auto renamed = ingest(phone);
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_TRUE(renamed->held.empty());
  EXPECT_EQ(renamed->refused, std::vector<std::string>{"Photos/a.jpg: this computer holds an earlier file of this name "
                                                       "that the phone no longer lists; rename it to send it"});
  EXPECT_EQ(read_file(copy() / "Photos/a.jpg"), "Ann's own");
  // The same bytes listed again are held again.
  phone.deliver({{"Photos/a.jpg", "Ann's own"}}, 4);
  auto back = ingest(phone);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->held, std::vector<std::string>{"Photos/a.jpg"});
  EXPECT_FALSE(state().gone.contains("Photos/a.jpg"));
}

// A link in a member's folder would make the receipt say this computer holds a file of the
// user's: a linked file or folder is left out, named, and nothing of it is copied.
TEST_F(Intake, AFileOrFolderThatIsALinkIsLeftOut) {
  mk::test::TempDir outside;
  write_file(outside.path() / "x.jpg", "the user's own file");
  phone.hello();
  fs::create_directories(phone.folder() / "Photos");
  fs::create_symlink(outside.path() / "x.jpg", phone.folder() / "Photos/lnk.jpg");
  fs::create_directory_symlink(outside.path(), phone.folder() / "Photos/dir");
  phone.put("Photos/real.jpg", "real");
  json list = json::array({FieldPhone::entry({"Photos/lnk.jpg", "the user's own file"}),
                           FieldPhone::entry({"Photos/dir/x.jpg", "the user's own file"}),
                           FieldPhone::entry({"Photos/real.jpg", "real"})});
  phone.index({{"shootId", "s1"}, {"memberId", "m1"}, {"deviceId", "d1"}, {"seq", 1}, {"files", list}});
  auto r = ingest(phone);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->refused, (std::vector<std::string>{"Photos/lnk.jpg: a link; left out", "Photos/dir/x.jpg: a link; left out"}));
  EXPECT_EQ(r->held, std::vector<std::string>{"Photos/real.jpg"});
  EXPECT_FALSE(fs::exists(copy() / "Photos/lnk.jpg"));
  EXPECT_FALSE(fs::exists(copy() / "Photos/dir"));
}

TEST_F(Intake, AListedPartFileIsNeverTheTemporaryOfItsNeighbour) {
  phone.hello();
  phone.deliver({{"Photos/a.part", "the phone's own .part"}, {"Photos/a.jpg", "the jpeg"}});
  auto r = ingest(phone);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->held, (std::vector<std::string>{"Photos/a.part", "Photos/a.jpg"}));
  EXPECT_EQ(read_file(copy() / "Photos/a.part"), "the phone's own .part");
  EXPECT_EQ(read_file(copy() / "Photos/a.jpg"), "the jpeg");
}

TEST_F(Intake, AFailedWriteStopsWithNothingPrunedAndTheStateUnsaved) {
  phone.hello();
  phone.deliver({{"Photos/old.jpg", "old"}, {"Photos/unsent.jpg", "u"}});
  ASSERT_TRUE(ingest(phone));
  fs::remove(copy() / "Photos/unsent.jpg");
  write_file(copy() / "Photos/stray.jpg", "never received");
  const std::string saved = read_file(copy() / "state.json");
  phone.deliver({{"Photos/a.jpg", "a"}, {"Photos/b.jpg", "b"}}, 2);
  mk::FaultIo io(mk::posix_io());
  io.add_fault({.op = mk::FaultOp::write, .path_part = "b.jpg", .repeat = true});
  auto r = ingest(phone, nullptr, std::nullopt, io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().substr(0, 26), "Couldn't write Photos/b.jp");
  EXPECT_TRUE(fs::exists(copy() / "Photos/old.jpg"));
  EXPECT_TRUE(fs::exists(copy() / "Photos/stray.jpg"));
  EXPECT_FALSE(fs::exists(copy() / "Photos/a.jpg"));
  EXPECT_EQ(read_file(copy() / "state.json"), saved);
  for (auto& e : fs::directory_iterator(copy() / "Photos"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}

// A phone folder that became a file, and a file whose folder became a file: that one path is
// refused with its reason and every other file is taken, this time and the next.
TEST_F(Intake, APathWhoseFolderOrNameIsInTheWayIsRefusedAndTheRestTaken) {
  phone.hello();
  phone.deliver({{"Photos/trip/IMG_0001.jpg", "first"}, {"Photos/sub", "a file, later a folder"}});
  ASSERT_TRUE(ingest(phone));
  fs::remove_all(phone.folder() / "Photos");
  for (std::uint64_t seq : {2, 3}) {
    SCOPED_TRACE(seq);
    phone.deliver({{"Photos/trip", "now a file"}, {"Photos/sub/IMG_0002.jpg", "second"}, {"Photos/new.jpg", "new"}}, seq);
    auto r = ingest(phone);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->held, std::vector<std::string>{"Photos/new.jpg"});
    EXPECT_EQ(r->refused, (std::vector<std::string>{
                              "Photos/trip: a folder of this name holds files received before",
                              "Photos/sub/IMG_0002.jpg: Couldn't make the folder Photos/sub: Not a directory (os error 20)"}));
    EXPECT_EQ(read_file(copy() / "Photos/new.jpg"), "new");
    // The picture the phone was told is held stays.
    EXPECT_EQ(read_file(copy() / "Photos/trip/IMG_0001.jpg"), "first");
    EXPECT_EQ(read_file(copy() / "Photos/sub"), "a file, later a folder");
  }
}

// The phone may delete what a receipt holds: a copy the drive may not hold is no copy. When the
// flush that puts this intake's copies on the drive fails (the drive's one flush, or a file's
// own where the drive offers none), the intake fails, keeps none of those copies (a later one
// would find them unchanged in the cache and hand them to the phone), saves nothing, and the
// next intake copies them afresh.
TEST_F(Intake, CopiesThatDontReachTheDriveAreNoReceipt) {
  struct Case {
    const char* name;
    bool whole_drive;
    std::string fault_on;  // part of the path whose flush fails
    std::string error;
  };
  const std::string eio = "Input/output error (os error 5)";
  const std::vector<Case> cases = {
      {"the drive's one flush", true, "/field-shoots/s1/m1", "Couldn't write the files received to the disk: " + eio},
      {"one file's flush", false, "Photos/b.jpg", "Couldn't write Photos/b.jpg: " + eio},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "support");
    phone.hello();
    phone.deliver({{"Photos/old.jpg", "old"}});
    ASSERT_TRUE(ingest(phone));
    const std::string saved = read_file(copy() / "state.json");
    phone.deliver({{"Photos/old.jpg", "old"}, {"Photos/a.jpg", "a"}, {"Photos/b.jpg", "b"}}, 2);
    mk::FaultIo io(mk::posix_io());
    if (c.whole_drive) io.offer_drive_flush();
    io.add_fault({.op = mk::FaultOp::flush, .path_part = c.fault_on, .repeat = true});
    auto failed = ingest(phone, nullptr, std::nullopt, io);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_GE(io.calls(mk::FaultOp::flush), 1u);
    EXPECT_FALSE(fs::exists(copy() / "Photos/a.jpg"));
    EXPECT_FALSE(fs::exists(copy() / "Photos/b.jpg"));
    EXPECT_EQ(read_file(copy() / "Photos/old.jpg"), "old");
    EXPECT_EQ(read_file(copy() / "state.json"), saved);
    io.clear();
    auto again = ingest(phone, nullptr, std::nullopt, io);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->copied, 2u);
    EXPECT_EQ(again->unchanged, 1u);
    EXPECT_TRUE(state().received.contains("Photos/b.jpg"));
  }
}

// Where the drive offers no flush of its own, the copies' names reach it with their folders'
// flushes, through the Io as their bytes do. A folder whose flush fails leaves the copies under
// their names but no receipt and no saved state; the next intake finds them unchanged and puts
// their names on the drive before it holds them.
TEST_F(Intake, CopiesWhoseNamesDontReachTheDriveAreNoReceipt) {
  phone.hello();
  phone.deliver({{"Photos/a.jpg", "a"}, {"Days/2026-12-25/day.gpx", kGpx}});
  mk::FaultIo io(mk::posix_io());
  io.add_fault({.op = mk::FaultOp::flush_dir, .path_part = "/m1/Photos", .repeat = true});
  auto failed = ingest(phone, nullptr, std::nullopt, io);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Couldn't write the files received to the disk: Input/output error (os error 5)");
  EXPECT_FALSE(state().seq.contains(phone.device_id())) << "no intake recorded";
  const std::uint64_t photos_flushes = io.calls(mk::FaultOp::flush_dir, "/m1/Photos");
  EXPECT_GE(photos_flushes, 1u);
  io.clear();
  auto again = ingest(phone, nullptr, std::nullopt, io);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->copied, 0u);
  EXPECT_EQ(again->unchanged, 2u);
  EXPECT_EQ(io.calls(mk::FaultOp::flush_dir, "/m1/Photos"), photos_flushes + 1);
  EXPECT_EQ(io.calls(mk::FaultOp::flush_dir, "/m1/Days/2026-12-25"), 1u) << "its name waited behind the failed folder";
}

// Names of this program's temporaries anywhere in the member copy.
std::vector<std::string> leftover_parts(const fs::path& copy) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(copy))
    if (e.path().filename().string().starts_with(mk::kPartPrefix)) out.push_back(e.path().string());
  return out;
}

// The two durabilities an intake meets: the drive's one flush, or a flush of each file.
struct Durability {
  const char* name;
  bool whole_drive;
};
const Durability kDurabilities[] = {{"the drive's one flush", true}, {"a flush of each file", false}};

// Whether the fault Io saw `rel` of the member copy put on the drive: its own flush where the
// drive offers none, else no file written below the copy left unflushed.
bool reached_drive(const mk::FaultIo& io, bool whole_drive, const fs::path& copy, const std::string& rel) {
  if (whole_drive) return io.unflushed_below(copy.string()).empty();
  return io.calls(mk::FaultOp::flush, rel) >= 1;
}

// An intake that stops in the middle (the phone lists five pictures, the fifth can't be taken
// in) must not leave four copies that never reached the drive: the next intake would find them
// unchanged in the system's cache and hand them to the phone, which deletes its originals.
TEST_F(Intake, AnIntakeStoppedPartWayHandsThePhoneNoCopyThatIsntOnTheDrive) {
  struct Stop {
    const char* name;
    std::string fifth;  // the fifth file's path
    std::function<void(mk::FaultIo&)> block;
    std::function<void()> unblock;
    std::string error_start;
  };
  const std::vector<Stop> stops = {
      {"the fifth copy's write fails", "Photos/IMG_0004.jpg",
       [](mk::FaultIo& io) { io.add_fault({.op = mk::FaultOp::write, .path_part = "IMG_0004", .repeat = true}); }, [] {},
       "Couldn't write Photos/IMG_0004.jpg: Input/output error (os error 5)"},
      {"the fifth copy can't be made", "Photos/sub/IMG_0004.jpg",
       [](mk::FaultIo& io) { io.add_fault({.op = mk::FaultOp::create, .path_part = "IMG_0004", .repeat = true}); }, [] {},
       "Couldn't write Photos/sub/IMG_0004.jpg: "},
  };
  for (const Durability& d : kDurabilities) {
    for (const Stop& stop : stops) {
      SCOPED_TRACE(std::string(d.name) + ", " + stop.name);
      fs::remove_all(dir.path() / "support");
      std::vector<Listed> five;
      for (int i = 0; i < 4; ++i) five.push_back({fmt::format("Photos/IMG_000{}.jpg", i), fmt::format("picture {}", i)});
      five.push_back({stop.fifth, "picture 4"});
      phone.hello();
      phone.deliver(five);
      {
        mk::FaultIo io(mk::posix_io());
        if (d.whole_drive) io.offer_drive_flush();
        stop.block(io);
        auto failed = ingest(phone, nullptr, std::nullopt, io);
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().starts_with(stop.error_start)) << failed.error();
        for (int i = 0; i < 4; ++i) {
          const std::string rel = five[i].path;
          EXPECT_TRUE(!fs::exists(copy() / rel) || reached_drive(io, d.whole_drive, copy(), rel)) << rel;
        }
        EXPECT_TRUE(leftover_parts(copy()).empty());
        EXPECT_FALSE(fs::exists(copy() / "state.json"));
      }
      stop.unblock();
      mk::FaultIo io(mk::posix_io());
      if (d.whole_drive) io.offer_drive_flush();
      auto again = ingest(phone, nullptr, std::nullopt, io);
      ASSERT_TRUE(again) << again.error();
      ASSERT_EQ(again->held.size(), 5u);
      for (const std::string& rel : again->held) EXPECT_TRUE(reached_drive(io, d.whole_drive, copy(), rel)) << rel;
      for (const Listed& f : five) EXPECT_EQ(read_file(copy() / f.path), f.content);
    }
  }
}

// A copy found unchanged may be one a crashed intake left in the system's cache alone: it is put
// on the drive before the receipt holds it, and when that fails the receipt holds nothing and the
// copy stays for the next intake (the phone may hold it no longer).
TEST_F(Intake, ACopyFoundUnchangedReachesTheDriveBeforeItIsHeld) {
  for (const Durability& d : kDurabilities) {
    SCOPED_TRACE(d.name);
    fs::remove_all(dir.path() / "support");
    phone.hello();
    phone.deliver({{"Photos/a.jpg", "a"}});
    fs::create_directories(copy() / "Photos");
    write_file(copy() / "Photos/a.jpg", "a");
    {
      mk::FaultIo io(mk::posix_io());
      if (d.whole_drive) io.offer_drive_flush();
      io.add_fault({.op = mk::FaultOp::flush, .path_part = d.whole_drive ? "/field-shoots/s1/m1" : "Photos/a.jpg", .repeat = true});
      auto failed = ingest(phone, nullptr, std::nullopt, io);
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error(), d.whole_drive ? "Couldn't write the files received to the disk: Input/output error (os error 5)"
                                              : "Couldn't write Photos/a.jpg: Input/output error (os error 5)");
      EXPECT_EQ(read_file(copy() / "Photos/a.jpg"), "a");
      EXPECT_FALSE(fs::exists(copy() / "state.json"));
    }
    mk::FaultIo io(mk::posix_io());
    if (d.whole_drive) io.offer_drive_flush();
    auto held = ingest(phone, nullptr, std::nullopt, io);
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(held->unchanged, 1u);
    EXPECT_EQ(held->held, std::vector<std::string>{"Photos/a.jpg"});
    EXPECT_GE(io.calls(mk::FaultOp::flush, d.whole_drive ? "/field-shoots/s1/m1" : "Photos/a.jpg"), 1u);
  }
}

// A changed file replaces its earlier copy only once the new bytes are on the drive: a failed
// flush leaves the earlier copy, never neither.
TEST_F(Intake, AChangedCopyWhoseFlushFailsLeavesTheEarlierCopy) {
  for (const Durability& d : kDurabilities) {
    SCOPED_TRACE(d.name);
    fs::remove_all(dir.path() / "support");
    phone.hello();
    phone.deliver({{"Photos/a.jpg", "first"}});
    ASSERT_TRUE(ingest(phone));
    phone.deliver({{"Photos/a.jpg", "second"}, {"Photos/b.jpg", "b"}}, 2);
    {
      mk::FaultIo io(mk::posix_io());
      if (d.whole_drive) io.offer_drive_flush();
      io.add_fault({.op = mk::FaultOp::flush, .path_part = d.whole_drive ? "/field-shoots/s1/m1" : "Photos/b.jpg", .repeat = true});
      ASSERT_FALSE(ingest(phone, nullptr, std::nullopt, io));
    }
    EXPECT_EQ(read_file(copy() / "Photos/a.jpg"), "first");
    EXPECT_FALSE(fs::exists(copy() / "Photos/b.jpg"));
    EXPECT_TRUE(leftover_parts(copy()).empty());
    auto again = ingest(phone);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->copied, 2u);
    EXPECT_EQ(read_file(copy() / "Photos/a.jpg"), "second");
  }
}

TEST_F(Intake, TwoPhonesOfOneMemberAtOnceKeepBothDevices) {
  FieldPhone second(dir / "second", "d2");
  phone.hello();
  second.hello();
  phone.deliver({{"Photos/one.jpg", "1"}}, 3);
  second.deliver({{"Photos/two.jpg", "2"}}, 5);
  ASSERT_TRUE(ingest(phone));
  accept(second);
  for (int round = 0; round < 50; ++round) {
    std::optional<mk::Result<mk::MemberReceipt>> a, b;
    std::thread ta([&] { a = ingest(phone); });
    std::thread tb([&] { b = ingest(second); });
    ta.join();
    tb.join();
    ASSERT_TRUE(*a && *b) << round;
    auto s = state();
    ASSERT_EQ(s.devices.size(), 2u) << round;
    ASSERT_EQ(s.seq.at("d1"), 3u);
    ASSERT_EQ(s.seq.at("d2"), 5u);
    ASSERT_EQ(s.owner.at("Photos/one.jpg"), "d1");
    ASSERT_EQ(s.owner.at("Photos/two.jpg"), "d2");
  }
}

}  // namespace

namespace {

// After a receipt a power cut keeps every copy it holds: the copies' bytes, their names and the
// names of the folders the intake made, on a drive flushed file by file and on one flushed whole.
TEST_F(Intake, APowerCutAfterTheReceiptKeepsEveryHeldCopy) {
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "a drive flushed whole" : "a drive flushed file by file");
    fs::remove_all(dir.path() / "support");
    phone.hello();
    const std::map<std::string, std::string> files = {
        {"Photos/2026/a.jpg", "a"}, {"Photos/2026/b.jpg", "bb"}, {"Days/2026-12-25/day.gpx", kGpx}};
    std::vector<Listed> listed;
    for (const auto& [path, content] : files) listed.push_back(Listed{path, content});
    phone.deliver(listed);
    mk::PowerCutIo io(mk::posix_io(), dir.str());
    if (whole) io.offer_drive_flush();
    auto r = ingest(phone, nullptr, std::nullopt, io);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->held.size(), files.size());
    io.cut();
    for (const std::string& rel : r->held) {
      ASSERT_TRUE(fs::exists(copy() / rel)) << rel;
      EXPECT_EQ(read_file(copy() / rel), files.at(rel)) << rel;
    }
  }
}

}  // namespace
