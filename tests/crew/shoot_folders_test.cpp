// Shared shoot folders through the commands: the layout create leaves for each kind of
// argument, sealed files only (and openable by the phones) for a Locked shoot, nothing
// removed on a second create, files that are always whole while a cloud client reads them,
// and the scan of the crew's member folders.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "crew/shoot_cards.h"
#include "crew/shoot_crypto.h"
#include "crew/shoot_folders.h"
#include "common/text.h"
#include "folder_fixture.h"
#include "offload/hashes.h"
#include "member_folder.h"

namespace fs = std::filesystem;
using mk::test::CrewHost;
using mk::test::open_shoot;
using mk::test::read_file;
using mk::test::tree;
using mk::test::write_file;
using nlohmann::json;
using Tree = std::set<std::string>;

namespace {

const Tree kBare = {"shoot.json", "pack/", "Places/", "Crew/"};

// The `places` argument: a list of [name, text] pairs.
// Pairs as the commands take them: [name, text] for places, [member id, name] for members.
json places_arg(const std::vector<std::pair<std::string, std::string>>& pairs) {
  json list = json::array();
  for (const auto& [name, text] : pairs) list.push_back(json::array({name, text}));
  return list;
}

Tree with(Tree t, std::initializer_list<std::string> more) {
  t.insert(more.begin(), more.end());
  return t;
}

TEST(FolderSafeName, TrimsReplacesAndEmptiesDots) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ann", "Ann"},          {"  Ann\t", "Ann"},        {"a/b:c\\d", "a-b-c-d"},   {"\u3000Ann\u00a0", "Ann"},
      {" .. ", ""},            {".", ""},                 {"...", "..."},            {"a\r\nb", "a--b"},
      {"/ Ann /", "- Ann -"},  {"x*?", "x*?"},            {"\n", ""},               {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(mk::folder_safe_name(in), want) << in;
}

TEST(ShootFolderCreate, EachArgumentLeavesItsLayout) {
  struct Case {
    std::string what;
    json args;  // over the base arguments
    std::string error;
    Tree want;
  };
  const std::string nul_name("An\0n", 4);
  const std::vector<Case> cases = {
      {"nothing but the shoot", json::object(), "", kBare},
      {"pack name without bytes", {{"packName", "Brief"}}, "", kBare},
      {"pack bytes without a name", {{"packBase64", "QUJD"}}, "", kBare},
      {"pack named with dots only", {{"packName", " .. "}, {"packBase64", "QUJD"}}, "", with(kBare, {"pack/.mkpack"})},
      {"pack bytes with stray bits", {{"packName", "Brief"}, {"packBase64", "QUJDRB=="}}, "Bad pack bytes.", kBare},
      {"pack bytes without padding", {{"packName", "Brief"}, {"packBase64", "QUJDRA"}}, "Bad pack bytes.", kBare},
      {"places with separators", {{"places", places_arg({{"a/b:c", "{}"}})}}, "", with(kBare, {"Places/a-b-c.geojson"})},
      {"a blank place name is skipped", {{"places", places_arg({{" ", "[]"}, {"P", "42"}})}}, "", with(kBare, {"Places/P.geojson"})},
      {"a place that isn't JSON", {{"places", places_arg({{"A", "{}"}, {" ", "{"}, {"B", "{}"}})}}, "Places for   aren't valid GeoJSON: ",
       with(kBare, {"Places/A.geojson"})},
      // One folder per member id: a name that meets another, or no name, takes the id.
      {"members by the name rule", {{"members", places_arg({{"m1", "Ann"}, {"m2", "Ann "}, {"m3", ""}, {"m4", "\t"}})}}, "",
       with(kBare, {"Crew/Ann/", "Crew/Ann (m2)/", "Crew/m3/", "Crew/m4/"})},
      {"a member name holding NUL", {{"members", places_arg({{"m1", "Bob"}, {"m2", nul_name}})}}, "Invalid argument", with(kBare, {"Crew/Bob/"})},
  };
  for (const auto& c : cases) {
    CrewHost h;
    const fs::path folder = h.dir / "Cloud" / "Shoot";
    json args = {{"folder", folder.string()}, {"shoot", open_shoot()}, {"members", json::array()},
                 {"packName", nullptr}, {"packBase64", nullptr}, {"places", json::array()}};
    for (auto& [k, v] : c.args.items()) args[k] = v;
    auto r = h.host.call("shoot_folder_create", args);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ(*r, folder.string()) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.what << ": " << r.error();
    }
    EXPECT_EQ(tree(folder), c.want) << c.what;
  }
}

TEST(ShootFolderCreate, WritesShootJsonAndEveryFileAsGiven) {
  CrewHost h;
  const fs::path folder = h.dir / "Shoot";
  const std::string places = "{ \"type\" : \"FeatureCollection\" }\n";
  auto r = h.host.call("shoot_folder_create", {{"folder", folder.string()}, {"shoot", open_shoot()}, {"members", places_arg({{"m1", "Ann"}})},
                                               {"packName", "Brief"}, {"packBase64", "AAEC/w=="},
                                               {"places", places_arg({{"Client", places}})}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(folder / "shoot.json"), "{\n  \"v\": 2,\n  \"shootId\": \"s1\",\n  \"name\": \"Coast\",\n  \"from\": "
                                              "\"2024-06-01\",\n  \"to\": \"2024-06-03\",\n  \"timeZone\": \"UTC\",\n  "
                                              "\"productionKey\": \"PK\",\n  \"level\": \"open\",\n  \"keyVersion\": 3\n}");
  EXPECT_EQ(read_file(folder / "pack" / "Brief.mkpack"), std::string("\x00\x01\x02\xff", 4));
  EXPECT_EQ(read_file(folder / "Places" / "Client.geojson"), places);

  for (auto [path, want] : {std::pair<std::string, std::string>{"rel/Shoot", "Not a full file path: rel/Shoot"},
                            {(folder / "shoot.json" / "x").string(),
                             "Couldn't make " + (folder / "shoot.json" / "x").string() + ": Not a directory"}}) {
    auto refused = h.host.call("shoot_folder_create", {{"folder", path}, {"shoot", open_shoot()}, {"members", json::array()},
                                                       {"packName", nullptr}, {"packBase64", nullptr}, {"places", json::array()}});
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), want);
  }
}

// A Locked shoot's pack and places reach the shared folder only sealed, under the key the
// phones hold, and a shoot made Locked after an Open create leaves no readable copy behind.
TEST(ShootFolderCreate, LockedShootsWriteOnlySealedFiles) {
  CrewHost h;
  const fs::path folder = h.dir / "Shoot";
  auto create = [&](const std::string& level) {
    return h.host.call("shoot_folder_create", {{"folder", folder.string()}, {"shoot", open_shoot(level)}, {"members", places_arg({{"m1", "Ann"}})},
                                               {"packName", "Brief"}, {"packBase64", "QUJD"},
                                               {"places", places_arg({{"Client", "[1]"}})}});
  };
  auto refused = create("locked");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This is a Locked shoot and this computer doesn't hold its key yet: make the key first.");
  EXPECT_EQ(tree(folder), Tree{});
  EXPECT_TRUE(fs::is_directory(folder));

  ASSERT_TRUE(create("open"));
  EXPECT_EQ(tree(folder), with(kBare, {"pack/Brief.mkpack", "Places/Client.geojson", "Crew/Ann/"}));
  const mk::ShootKey key = h.make_key();
  ASSERT_TRUE(create("locked"));
  EXPECT_EQ(tree(folder), with(kBare, {"pack/Brief.mkpack.enc", "Places/Client.geojson.enc", "Crew/Ann/"}));
  EXPECT_EQ(mk::test::phone_opens(folder / "pack" / "Brief.mkpack.enc", key), "ABC");
  EXPECT_EQ(mk::test::phone_opens(folder / "Places" / "Client.geojson.enc", key), "[1]");
  EXPECT_EQ(read_file(folder / "pack" / "Brief.mkpack.enc")[4], '\x03');  // the key's version
  EXPECT_NE(read_file(folder / "shoot.json").find("\"level\": \"locked\""), std::string::npos);

  // Back to Open: the plain files return and the sealed ones stay, as the phones may still
  // be reading them.
  ASSERT_TRUE(create("open"));
  EXPECT_EQ(tree(folder), with(kBare, {"pack/Brief.mkpack", "pack/Brief.mkpack.enc", "Places/Client.geojson",
                                       "Places/Client.geojson.enc", "Crew/Ann/"}));
}

TEST(ShootFolderCreate, ASecondCreateAddsMembersAndRemovesNothing) {
  CrewHost h;
  const fs::path folder = h.dir / "Shoot";
  auto create = [&](json members, json places) {
    return h.host.call("shoot_folder_create", {{"folder", folder.string()}, {"shoot", open_shoot()}, {"members", members},
                                               {"packName", nullptr}, {"packBase64", nullptr}, {"places", places}});
  };
  ASSERT_TRUE(create(places_arg({{"m1", "Ann"}}), places_arg({{"Client", "{}"}})));
  write_file(folder / "Crew" / "Ann" / "hello.json", "{}");
  write_file(folder / "notes.txt", "x");
  ASSERT_TRUE(create(places_arg({{"m2", "Bob"}}), json::array()));
  EXPECT_EQ(tree(folder), with(kBare, {"Places/Client.geojson", "Crew/Ann/", "Crew/Ann/hello.json", "Crew/Bob/", "notes.txt"}));
}

// A cloud client uploads a file whenever it changes, and a phone opens whatever arrived: at no
// moment may the shared folder hold half a sealed file.
TEST(ShootFolderCreate, SealedFilesAreAlwaysWholeWhileRewritten) {
  CrewHost h;
  const fs::path folder = h.dir / "Shoot";
  const mk::ShootKey key = h.make_key();
  std::string places(256 * 1024, ' ');
  places.front() = '[';
  places.back() = ']';
  mk::ShootFolderCreate args{folder.string(), mk::read_shoot_json(open_shoot("locked").dump()).value(), {}, std::nullopt,
                             std::nullopt, {{"Client", places}}};
  ASSERT_TRUE(mk::shoot_folder_create(h.support(), h.places(), args));
  ASSERT_TRUE(mk::shoot_folder_cards(h.host.services().folders, h.places(), folder.string()));

  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, broken{0};
  std::thread reader([&] {
    while (!done) {
      for (const fs::path& p : {folder / "Places" / "Client.geojson.enc", folder / "Cards" / "offloads.json.enc"}) {
        std::string bytes;
        try {
          bytes = read_file(p);
        } catch (...) {
        }
        auto opened = mk::decrypt_shoot_file(bytes, key.bytes);
        ++reads;
        if (!opened) ++broken;
      }
    }
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(mk::shoot_folder_create(h.support(), h.places(), args));
    ASSERT_TRUE(mk::shoot_folder_cards(h.host.services().folders, h.places(), folder.string()));
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(broken.load(), 0) << "of " << reads.load() << " reads";
}

TEST(ShootFolderWrite, OnlyReceivedJsonIntoAnExistingMemberFolder) {
  CrewHost h;
  const fs::path folder = h.dir / "Shoot";
  fs::create_directories(folder / "Crew" / "Ann");
  auto write = [&](const std::string& member, const std::string& name) {
    return h.host.call("shoot_folder_write",
                       {{"folder", folder.string()}, {"member", member}, {"name", name}, {"text", "{\"held\":[]}"}});
  };
  // The member folder is named as the scan's receipt names it: one folder name, as it is.
  const std::vector<std::tuple<std::string, std::string, std::string>> refusals = {
      {"Ann", "Received.json", "Only received.json is written into a member's folder."},
      {"Ann", "received.json ", "Only received.json is written into a member's folder."},
      {" / ", "received.json", "That member has no name to find a folder by."},
      {" .. ", "received.json", "That member has no name to find a folder by."},
      {"Ann/", "received.json", "That member has no name to find a folder by."},
      {"  Ann", "received.json", "That member has no name to find a folder by."},
      {"Bob", "received.json", "That member has no folder yet."},
      {std::string("Ann\0x", 5), "received.json", "Invalid argument"},
  };
  for (const auto& [member, name, want] : refusals) {
    auto r = write(member, name);
    ASSERT_FALSE(r) << member;
    EXPECT_EQ(r.error(), want) << member;
  }
  EXPECT_EQ(tree(folder / "Crew"), Tree{"Ann/"});
  fs::create_directories(folder / "Crew" / "Ann (m2)");
  ASSERT_TRUE(write("Ann", "received.json"));
  ASSERT_TRUE(write("Ann (m2)", "received.json"));
  EXPECT_EQ(read_file(folder / "Crew" / "Ann (m2)" / "received.json"), "{\"held\":[]}");
  EXPECT_EQ(tree(folder / "Crew"), (Tree{"Ann/", "Ann/received.json", "Ann (m2)/", "Ann (m2)/received.json"}));
}

class ShootFolderScan : public ::testing::Test {
 protected:
  ShootFolderScan() { fs::create_directories(crew); }
  // A phone's member folder below Crew, signed for `shoot`.
  void member(const std::string& folder_name, const std::string& member_id, const std::string& name,
              const std::string& shoot = "s1") {
    mk::test::FieldPhone phone(crew / folder_name, "d-" + member_id, member_id);
    json hello = phone.hello_object(shoot);
    hello["name"] = name;
    phone.hello(hello);
    phone.deliver({{"Reports/checkins.jsonl", "{\"at\":1}\n"}});
    // The stand-in keeps its key and signing scratch beside the folder: plain files in Crew.
  }
  mk::Result<json> scan() { return h.host.call("shoot_folder_scan", {{"folder", folder.string()}}); }
  // The folder made for these members ([member id, name]) as the page makes it; shoot.json is
  // left to the test.
  void made_for(const std::vector<std::pair<std::string, std::string>>& members) {
    ASSERT_TRUE(h.host.call("shoot_folder_create", {{"folder", folder.string()}, {"shoot", open_shoot()},
                                                    {"members", places_arg(members)}, {"packName", nullptr},
                                                    {"packBase64", nullptr}, {"places", json::array()}}));
    fs::remove(folder / "shoot.json");
  }

  CrewHost h;
  fs::path folder = h.dir / "Shoot";
  fs::path crew = folder / "Crew";
};

TEST_F(ShootFolderScan, TakesEachMemberInByteOrderAndListsRefusals) {
  made_for({{"m1", "ann"}, {"m2", "Bob"}});
  write_file(folder / "shoot.json", open_shoot().dump());
  member("ann", "m1", "ann");
  member("Bob", "m2", "Bob");
  member("other", "m3", "Cid", "s2");
  member("tampered", "m4", "Dee");
  std::string hello = read_file(crew / "tampered" / "hello.json");
  hello.replace(hello.find("Dee"), 3, "Eve");
  write_file(crew / "tampered" / "hello.json", hello);
  member(".sync", "m5", "Hidden");
  fs::create_directories(crew / "nohello" / "Days");
  write_file(crew / "notes.txt", "x");

  auto r = scan();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["shoot"], json::parse(R"({"v":2,"shootId":"s1","name":"Coast","from":"2024-06-01","to":"2024-06-03",
                                           "timeZone":"UTC","productionKey":"PK","level":"open","keyVersion":3})"));
  ASSERT_EQ((*r)["members"].size(), 2u) << r->dump();
  EXPECT_EQ((*r)["members"][0]["memberId"], "m2");
  EXPECT_EQ((*r)["members"][1]["memberId"], "m1");
  EXPECT_EQ((*r)["members"][1]["held"], json({"Reports/checkins.jsonl"}));
  ASSERT_EQ((*r)["errors"].size(), 2u) << r->dump();
  EXPECT_EQ((*r)["errors"][0], "other: hello.json is for another shoot (s2).");
  EXPECT_EQ((*r)["errors"][1],
            "tampered: hello.json: The signature doesn't match: the file isn't from this phone, or it was changed.");
  // Nothing of the other shoot's folder was written into a store.
  EXPECT_FALSE(fs::exists(h.support() / "field-shoots" / "s2"));
  EXPECT_EQ(tree(h.support() / "field-shoots"),
            with({}, {"s1/", "s1/crew-folders.json", "s1/m1/", "s1/m1/Reports/", "s1/m1/Reports/checkins.jsonl", "s1/m1/hello.json",
                      "s1/m1/index.json", "s1/m1/state.json", "s1/m2/", "s1/m2/Reports/", "s1/m2/Reports/checkins.jsonl",
                      "s1/m2/hello.json", "s1/m2/index.json", "s1/m2/state.json"}));
  // The answer keeps the order shoot, members, errors.
  const std::string text = h.host.call_text("shoot_folder_scan", {{"folder", folder.string()}});
  EXPECT_LT(text.find("\"shoot\""), text.find("\"members\""));
  EXPECT_LT(text.find("\"members\""), text.find("\"errors\""));
}

// Each member id has a folder of its own, whatever names meet (in the folder-name rule, or on a
// drive that ignores case, as exFAT does); a phone is taken in only from its member's folder; and
// each receipt, written back as the page writes it, reaches the folder it was read from and
// names exactly what this computer holds from that phone.
TEST_F(ShootFolderScan, EachMemberIdHasItsFolderAndEachReceiptGoesBackWhereItWasRead) {
  made_for({{"m1", "Cat"}, {"m2", "Cat"}, {"m3", "Ann/B"}, {"m4", "Ann:B"}, {"m5", "Dan "}, {"m6", "Dan"},
            {"m7", "Sam"}, {"m8", "sam"}, {"m9", "Bob"}});
  const std::map<std::string, std::string> want = {{"m1", "Cat"}, {"m2", "Cat (m2)"}, {"m3", "Ann-B"}, {"m4", "Ann-B (m4)"},
                                                   {"m5", "Dan"}, {"m6", "Dan (m6)"}, {"m7", "Sam"}, {"m8", "sam (m8)"},
                                                   {"m9", "Bob"}};
  EXPECT_EQ(mk::crew_folders(h.support(), "s1"), want);
  std::set<std::string> folded;
  for (const auto& [id, name] : want) folded.insert(mk::full_lower_utf8(name));
  EXPECT_EQ(folded.size(), want.size());
  // A second create keeps every folder where it is.
  made_for({{"m9", "Bob"}, {"m1", "Cat"}});
  EXPECT_EQ(mk::crew_folders(h.support(), "s1"), want);
  write_file(folder / "shoot.json", open_shoot().dump());

  struct Phone {
    std::string folder, member, name;
    std::string error;  // empty: taken in
  };
  const std::vector<Phone> phones = {
      {"Cat", "m1", "Cat", ""},
      {"Cat (m2)", "m2", "Cat", ""},
      {"Bob", "m9", "Cat", ""},  // a phone that calls its member by another's name
      {"Dan", "m5", "Dan Smith", ""},
      {"Sam", "m7", "Sam", ""},
      {"sam (m8)", "m8", "sam", ""},
      {"Ann-B", "m50", "Ann",
       "Ann-B: this is the folder of member m3, but its phone signs the member id m50; its files are left out."},
      {"Ann-B (m4)", "m3", "Ann", "Ann-B (m4): its phone signs the member id m3, whose folder is Crew/Ann-B; its files are left out."},
      {"Stray", "m6", "Dan", "Stray: its phone signs the member id m6, whose folder is Crew/Dan (m6); its files are left out."},
      {"New", "m99", "Zed",
       "New: New phone for m99 (Ann's phone d-New): accept it in the shoot's member list first; until then its files are "
       "not taken in."},
  };
  for (const Phone& p : phones) {
    mk::test::FieldPhone phone(crew / p.folder, "d-" + p.folder.substr(0, 3), p.member);
    json hello = phone.hello_object();
    hello["name"] = p.name;
    phone.hello(hello);
    phone.deliver({{"Photos/IMG_0001.jpg", "the picture of " + p.folder}});
  }
  auto r = scan();
  ASSERT_TRUE(r) << r.error();
  std::set<std::string> errors;
  for (const Phone& p : phones)
    if (!p.error.empty()) errors.insert(p.error);
  EXPECT_EQ((*r)["errors"].get<std::set<std::string>>(), errors);
  // A phone's name renames nobody and points at no other folder.
  for (const auto& m : (*r)["members"]) EXPECT_EQ(m["folder"], want.at(m["memberId"].get<std::string>())) << m.dump();

  // The page's step: each receipt with held files written back into its folder.
  for (const auto& m : (*r)["members"]) {
    if (m["heldFiles"].empty()) continue;
    json text = {{"memberId", m["memberId"]}, {"deviceId", m["deviceId"]}, {"deviceKey", m["deviceKey"]},
                 {"paths", m["heldFiles"]}};
    ASSERT_TRUE(h.host.call("shoot_folder_write", {{"folder", folder.string()}, {"member", m["folder"]},
                                                   {"name", "received.json"}, {"text", text.dump()}}));
  }
  // Every phone told exactly what this computer holds from it, and nothing else.
  for (const Phone& p : phones) {
    SCOPED_TRACE(p.folder);
    const fs::path receipt = crew / p.folder / "received.json";
    if (!p.error.empty()) {
      EXPECT_FALSE(fs::exists(receipt));
      continue;
    }
    const json told = json::parse(read_file(receipt));
    EXPECT_EQ(told["memberId"], p.member);
    EXPECT_EQ(told["deviceId"], "d-" + p.folder.substr(0, 3));
    ASSERT_EQ(told["paths"].size(), 1u);
    EXPECT_EQ(told["paths"][0]["path"], "Photos/IMG_0001.jpg");
    const std::string held = read_file(h.support() / "field-shoots" / "s1" / p.member / "Photos/IMG_0001.jpg");
    EXPECT_EQ(held, "the picture of " + p.folder);
    EXPECT_EQ(told["paths"][0]["sha256"], mk::sha256_hex(held));
  }
}

// Whoever can write the shared folder can make a member folder a link to a folder of the user's:
// the scan names it and takes nothing from it, and no receipt is written through it.
TEST_F(ShootFolderScan, AMemberFolderThatIsALinkIsNamedAndNothingIsWrittenThroughIt) {
  made_for({{"m1", "Ann"}});
  fs::remove(crew / "Ann");
  write_file(folder / "shoot.json", open_shoot().dump());
  const fs::path ssh = h.dir / "home-ssh";
  mk::test::FieldPhone phone(ssh, "d1", "m1");
  phone.hello();
  phone.deliver({{"Reports/checkins.jsonl", "{}\n"}});
  fs::create_directory_symlink(ssh, crew / "Ann");
  auto r = scan();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["members"], json::array());
  EXPECT_EQ((*r)["errors"], json({"Ann: Crew/Ann -> " + ssh.string() + " is a link, not a member folder; it's left out."}));
  auto written = h.host.call("shoot_folder_write", {{"folder", folder.string()}, {"member", "Ann"},
                                                    {"name", "received.json"}, {"text", "{}"}});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Crew/Ann is a link, not a member folder: nothing is written through it.");
  EXPECT_FALSE(fs::exists(ssh / "received.json"));
  // "Crew" itself a link: nothing written either.
  fs::remove(crew / "Ann");
  fs::rename(crew, h.dir / "elsewhere");
  fs::create_directory_symlink(h.dir / "elsewhere", crew);
  fs::create_directories(h.dir / "elsewhere" / "Bob");
  auto through = h.host.call("shoot_folder_write", {{"folder", folder.string()}, {"member", "Bob"},
                                                    {"name", "received.json"}, {"text", "{}"}});
  ASSERT_FALSE(through);
  EXPECT_FALSE(fs::exists(h.dir / "elsewhere" / "Bob" / "received.json"));
}

TEST_F(ShootFolderScan, ABrokenShootJsonStillTakesMembersWithoutAKey) {
  made_for({{"m1", "ann"}});
  member("ann", "m1", "ann");
  for (const std::string& broken : {std::string(), std::string("{\"v\":"), open_shoot("locked").dump()}) {
    if (!broken.empty()) write_file(folder / "shoot.json", broken);
    auto r = scan();
    ASSERT_TRUE(r) << r.error();
    // A Locked shoot whose key isn't held is read without one, as a broken one is.
    if (broken == open_shoot("locked").dump()) EXPECT_EQ((*r)["shoot"]["level"], "locked");
    else EXPECT_TRUE((*r)["shoot"].is_null()) << broken;
    ASSERT_EQ((*r)["members"].size(), 1u) << broken;
    EXPECT_EQ((*r)["errors"], json::array());
  }
}

// A Locked shoot's phones seal their files; the scan opens them with the key this computer holds.
TEST_F(ShootFolderScan, ALockedShootsMembersAreTakenWithItsKey) {
  made_for({{"m1", "Ann"}});
  write_file(folder / "shoot.json", open_shoot("locked").dump());
  const mk::ShootKey key = h.make_key();
  mk::test::FieldPhone phone(crew / "Ann", "d1", "m1");
  phone.hello();
  phone.deliver({{"Places/note.geojson", "[1]", true}}, 1, &key.bytes);
  auto r = scan();
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ((*r)["members"].size(), 1u) << r->dump();
  EXPECT_EQ((*r)["members"][0]["refused"], json::array()) << r->dump();
  EXPECT_EQ((*r)["members"][0]["copied"], 1);
  EXPECT_EQ(read_file(h.support() / "field-shoots" / "s1" / "m1" / "Places" / "note.geojson"), "[1]");
}

TEST_F(ShootFolderScan, WithoutACrewFolderItIsNotAShootFolder) {
  write_file(folder / "shoot.json", open_shoot().dump());
  fs::remove_all(crew);
  write_file(crew, "a file called Crew");
  for (int i = 0; i < 2; ++i) {
    auto r = scan();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "That folder has no Crew folder: is it the shoot folder?");
    fs::remove(crew);
  }
}

}  // namespace
