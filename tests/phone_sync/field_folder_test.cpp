// The field folder: the saved choice, the folder in effect, day-track names, the crew layout and
// the gathered, sorted summary of every day this computer holds.
#include "phone_sync/field_folder.h"
#include "support/test_host.h"
#include "sync_support.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using namespace test;
using nlohmann::json;

// Members are built in the order they are declared. home has to stay first, because choice and
// container are worked out from it and the host must start inside it.
class Field : public ::testing::Test {
 protected:
  TempHome home;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  TestHost host;
  fs::path choice = home.app_data() / "field-folder.txt";
  // Only a path at this point; a test that wants the container to exist creates it.
  fs::path container = home.path() / "iCloudDrive" / "iCloud~com~querbalt~mavikord~field" / "Documents";

  // Puts the fixture's store into the host, so phones saved by a test directly are the ones the
  // commands see.
  void SetUp() override { host.services().credentials = store; }
  // The files are empty because these tests depend on names and places, not on contents.
  void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    write_file(p, "");
  }
};

TEST_F(Field, TheChoiceIsReadAndSavedAsAFullPathAlone) {
  fs::create_directories(home.path() / "Field");
  const std::string field = (home.path() / "Field").string();
  // Only the first line counts, and blanks at its ends are trimmed, the no-break space included. A
  // relative path or text that isn't valid UTF-8 reads as no choice.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, json>>{
           {field + "\r\nsecond line", field}, {"  " + field + " \u00a0\n", field}, {"Field\n", nullptr}, {"", nullptr},
           {"\xff" + field, nullptr}}) {
    write_file(choice, text);
    EXPECT_EQ(*host.call("field_folder"), expected) << text;
  }
  // Blank clears, also with no file there.
  EXPECT_EQ(*host.call("set_field_folder", {{"path", "   "}}), nullptr);
  EXPECT_FALSE(fs::exists(choice));
  EXPECT_TRUE(host.call("set_field_folder", {{"path", "   "}}));
  // A Field folder does exist in the home, yet the relative name is refused and not looked up
  // there.
  EXPECT_EQ(host.call("set_field_folder", {{"path", "Field"}}).error(), "Not a full file path: Field");
  EXPECT_EQ(host.call("set_field_folder", {{"path", "  /no/such  "}}).error(), "/no/such isn't a folder.");
  // Neither refused path may leave a choice behind.
  EXPECT_FALSE(fs::exists(choice));
  ASSERT_TRUE(host.call("set_field_folder", {{"path", "  " + field + "  "}}));
  EXPECT_EQ(read_file(choice), field + "\n");
  EXPECT_TRUE(host.call("set_field_folder", {{"path", nullptr}}));
  EXPECT_FALSE(fs::exists(choice));
}

TEST_F(Field, TheFolderInEffect) {
  EXPECT_FALSE(field_folder_default());
  fs::create_directories(container);
  EXPECT_EQ(field_folder_default(), container);  // no choice: the container

  const fs::path c = home.path() / "Chosen";
  fs::create_directories(c / "Documents" / "Places");
  write_file(choice, c.string() + "\n");
  // The chosen folder has none of the known subfolders itself, but its Documents holds Places, so
  // Documents is used.
  EXPECT_EQ(field_folder_default(), c / "Documents");
  fs::create_directories(c / "Crew");
  // Crew now stands directly in the chosen folder, which therefore wins although Documents/Places
  // is still there.
  EXPECT_EQ(field_folder_default(), c);
  fs::remove_all(c);
  fs::create_directories(c);
  EXPECT_EQ(field_folder_default(), c);  // neither: the folder itself
  fs::remove_all(c);
  EXPECT_FALSE(field_folder_default());  // gone: no fallback to the container
}

TEST_F(Field, DayTrackNamesAndTheCrewLayout) {
  const fs::path f = home.path() / "F";
  // The name must be digits in the 4-2-2 shape, but no calendar is consulted, so 2024-13-45
  // passes. A file not yet downloaded needs both the leading dot and the ".icloud" ending; with
  // the ending alone it is skipped.
  for (const char* name : {"2024-05-01.gpx", ".2024-05-02.gpx.icloud", "2024-05-01.GPX", "2024-5-01.gpx", "2024_05_01.gpx",
                           "abcd-ef-gh.gpx", ".gpx", "2024-05-03.gpx.icloud", "2024-13-45.gpx"})
    touch(f / "Days" / name);
  // The crew layout is shoot, then person, then day file. The next two files break it, with a
  // hidden person folder and a track directly under the shoot, and must not appear.
  touch(f / "Crew" / "Alps" / "Vud" / "2024-05-04.gpx");
  touch(f / "Crew" / "Alps" / ".hidden" / "2024-05-05.gpx");
  touch(f / "Crew" / "Alps" / "2024-05-06.gpx");
  fs::create_directories(f / "Crew" / "Beach");
  // If links were followed, the fourth of May would turn up a second time under Beach.
  fs::create_directory_symlink(f / "Crew" / "Alps" / "Vud", f / "Crew" / "Beach" / "Linked");
  std::vector<json> list;
  // Going through text gives plain json objects, whose comparison ignores key order.
  for (const FieldDay& d : field_day_folders(f)) list.push_back(json::parse(field_day_json(d).dump()));
  // The order in which days are found is not part of this check; each day occurs once, so sorting
  // by day gives a definite list.
  std::ranges::sort(list, [](const json& a, const json& b) { return a["day"] < b["day"]; });
  json days = list;
  const std::string dir = (f / "Days").string();
  // For the second of May the path is the track's final name, without the dot and ".icloud",
  // although only the placeholder is on disk.
  EXPECT_EQ(days, json::parse(R"([
    {"day":"2024-05-01","path":")" + dir + R"(/2024-05-01.gpx","downloaded":true},
    {"day":"2024-05-02","path":")" + dir + R"(/2024-05-02.gpx","downloaded":false},
    {"day":"2024-05-04","path":")" + (f / "Crew/Alps/Vud").string() + R"(/2024-05-04.gpx","downloaded":true,"person":"Vud","shoot":"Alps"},
    {"day":"2024-13-45","path":")" + dir + R"(/2024-13-45.gpx","downloaded":true}])"));
}

TEST_F(Field, TheSummaryGathersSortsAndIsNullWithNothing) {
  EXPECT_EQ(*host.call("field_info"), nullptr);

  fs::create_directories(container);
  touch(container / "Days" / "2024-05-01.gpx");
  Stored a = paired("127.0.0.1", 1, kToken, "");
  Stored b = paired("127.0.0.1", 2, kToken, "B");
  // The second record needs an identifier of its own to count as another phone.
  b.phone.id = "1111111111111111";
  ASSERT_TRUE(save_phones(*store, {a, b}));
  touch(home.support() / "field-phones" / kId / "Days" / "2024-05-01.gpx");
  touch(home.support() / "field-phones" / kId / "Days" / "2024-05-02.gpx");
  // A member of a shoot, by name.
  ASSERT_TRUE(save_member_state(*member_dir(home.support(), "s1", "m1"), MemberState{"m1", "Bea", {}, {}, {}, {}, {}, {}, {}, {}}));
  touch(*member_dir(home.support(), "s1", "m1") / "Days" / "2024-05-01.gpx");

  auto info = *host.call("field_info");
  EXPECT_EQ(info["folder"], container.string());
  std::vector<std::string> order;
  // Each day becomes one string of day, person and phone, with "-" for a missing key, so order and
  // origin are checked together. Newer days come first; within a day the field folder precedes the
  // phone, and the phone precedes the shoot member. The same day from three sources stays three
  // entries.
  for (const auto& d : info["days"]) order.push_back(d["day"].get<std::string>() + " " + d.value("person", "-") + " " + d.value("phone", "-"));
  EXPECT_EQ(order, (std::vector<std::string>{"2024-05-02 - Anna's Pixel", "2024-05-01 - -", "2024-05-01 - Anna's Pixel",
                                             "2024-05-01 Bea Bea"}));
  ASSERT_EQ(info["phones"].size(), 1u);  // B has no folder here
  EXPECT_EQ(info["phones"][0]["id"], kId);
  // The record was saved with a token, which must not be passed on to the caller.
  EXPECT_FALSE(info["phones"][0].contains("token"));
}

}  // namespace
}  // namespace mk
