// Moving files to the home Trash and back through the commands, the Trash record, the item
// rows the page hands back, and the Recycle Bin records of drives used on Windows.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <regex>

#include "metadata/trashed.h"
#include "metadata/recycle_info.h"
#include "platform/trash.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using test::read_file;
using test::TempDir;
using test::TempHome;
using test::write_file;

// Given when `to` is empty or can't be tied to a Trash item recorded for the row's path.
const std::string kWhere = "Mavikord doesn't know where it went: restore it from the Trash.";
// Given when the original path is occupied; a move back doesn't replace the file there.
const std::string kTaken = "A file with that name is back in the folder already.";

// Runs the commands against a temporary home, so the Trash that these tests fill and check is the
// one under home_ and not the user's own.
class HomeTrash : public ::testing::Test {
 protected:
  fs::path trash() const { return home_.path() / ".local/share/Trash"; }
  // A command that fails marks the test as failed and yields a null value, so the caller carries
  // on. Tests that expect an error call host_ directly.
  json call(const std::string& name, json args) {
    auto r = host_.call(name, std::move(args));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json();
  }
  // Members are constructed in this order and destroyed in reverse, so the temporary home exists
  // before the host starts and outlives it.
  TempHome home_;
  TempDir d_;
  test::TestHost host_;
};

TEST_F(HomeTrash, RoundTripKeepsOddNamesAndBytesAndRemovesTheRecord) {
  // The names bring blanks, a percent sign, letters outside ASCII and shell characters. They must
  // survive both as file names under files/ and as escaped text in the record.
  const std::vector<std::string> names = {"IMG 0001.CR3", "100% crop.jpg", "Zoë — Ünïcødé 東京.NEF", "#1;$(x)&.xmp"};
  std::vector<std::string> paths;
  for (const auto& n : names) {
    paths.push_back((d_ / "Shoot" / n).string());
    write_file(paths.back(), "bytes of " + n);
  }
  json moved = call("trash_files", {{"paths", paths}});
  ASSERT_EQ(moved.size(), names.size());
  // The line break right after the seconds rules out a fraction or a zone suffix in the date.
  const std::regex date(R"(DeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\n)");
  for (size_t i = 0; i < names.size(); ++i) {
    const json& row = moved[i];
    EXPECT_EQ(row["ok"], true) << row.dump();
    EXPECT_EQ(row["error"], "");
    // The name is free in the Trash, so the item keeps it unchanged, without a number.
    EXPECT_EQ(row["to"], (trash() / "files" / names[i]).string());
    EXPECT_FALSE(fs::exists(paths[i]));
    std::string info = read_file(trash() / "info" / (names[i] + ".trashinfo"));
    // The record holds the path with links in its folder resolved, so the expected text is built
    // from the canonical form of the temporary folder.
    EXPECT_EQ(trash_info_path(info), fs::canonical(d_.path()).string() + "/Shoot/" + names[i]);
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=/", 0), 0u) << info;
    // The heading "[Trash Info]" is 12 characters long and has a blank of its own, so the search
    // starts just behind it.
    EXPECT_EQ(info.find(' ', 12), std::string::npos) << info;  // blanks, "%" and letters are escaped
    EXPECT_TRUE(std::regex_search(info, date)) << info;
  }
  // The keys in their order, as the page reads them.
  EXPECT_EQ(host_.call_text("trash_files", {{"paths", json::array({paths[0]})}}),
            R"({"ok":[{"path":")" + paths[0] + R"(","ok":false,"to":"","error":"The file isn't there any more."}]})");
  // The rows go back exactly as trash_files returned them, since they carry both the original path
  // and the place in the Trash.
  json back = call("untrash_files", {{"items", moved}});
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(back[i]["ok"], true) << back[i].dump();
    // After a move back `to` still names the former place in the Trash, not the restored file.
    EXPECT_EQ(back[i]["to"], moved[i]["to"]);
    EXPECT_EQ(read_file(paths[i]), "bytes of " + names[i]);
    EXPECT_FALSE(fs::exists(trash() / "info" / (names[i] + ".trashinfo")));
    EXPECT_FALSE(fs::exists(trash() / "files" / names[i]));
  }
  // An empty list is a valid request and gives an empty answer, not an error.
  EXPECT_EQ(call("trash_files", {{"paths", json::array()}}), json::array());
  EXPECT_EQ(call("untrash_files", {{"items", json::array()}}), json::array());
}

TEST_F(HomeTrash, TwoVersionsOfOnePathComeBackAsThemselves) {
  const std::string p = (d_ / "A.jpg").string();
  write_file(p, "first");
  json one = call("trash_files", {{"paths", {p}}})[0];
  write_file(p, "second");
  json two = call("trash_files", {{"paths", {p}}})[0];
  ASSERT_TRUE(one["ok"] && two["ok"]);
  EXPECT_NE(one["to"], two["to"]);
  // A.jpg is taken in the Trash by the first version, so the second gets a number before its
  // extension, counting from 2. Both records hold the same original path, which leaves `to` as the
  // only thing that tells the two items apart.
  EXPECT_EQ(two["to"], (trash() / "files/A.2.jpg").string());
  // Undo of the later move brings back the later version, whatever the older item is called.
  json back = call("untrash_files", {{"items", {two}}})[0];
  EXPECT_EQ(back["ok"], true);
  EXPECT_EQ(read_file(p), "second");
  // The path is taken now: nothing moves, nothing is replaced, the item stays in the Trash.
  json refused = call("untrash_files", {{"items", {one}}})[0];
  // The refused row keeps its `to`, so the caller can hand the same item in again later.
  EXPECT_EQ(refused, json({{"path", p}, {"ok", false}, {"to", one["to"]}, {"error", kTaken}}));
  EXPECT_EQ(read_file(p), "second");
  EXPECT_EQ(read_file(one["to"].get<std::string>()), "first");
  // The record must outlast a refusal, because a later move back checks the item against it.
  EXPECT_TRUE(fs::exists(trash() / "info/A.jpg.trashinfo"));
  // Once the path is free the same item can be given again.
  fs::remove(p);
  EXPECT_EQ(call("untrash_files", {{"items", {one}}})[0]["ok"], true);
  EXPECT_EQ(read_file(p), "first");
}

// A `to` from the caller is accepted only when it names an item directly in a Trash, in plain form
// and not through a link, and when that item's record holds the row's path. Without these checks
// the command could move any file to any place.
TEST_F(HomeTrash, AMoveBackTouchesOnlyItemsOfTheTrashThatRecordThePath) {
  const std::string p = (d_ / "A.jpg").string(), q = (d_ / "B.jpg").string();
  write_file(p, "a");
  write_file(q, "b");
  json a = call("trash_files", {{"paths", {p}}})[0];
  json b = call("trash_files", {{"paths", {q}}})[0];
  write_file(d_ / "elsewhere/victim.txt", "victim");
  // This folder is called files but has no info folder beside it, so the name alone doesn't make
  // it a Trash.
  write_file(d_ / "files/fake.txt", "fake");
  fs::create_directories(d_ / "links");
  // The item and its record are real when reached this way; only the link in the path is a reason
  // to refuse.
  fs::create_directory_symlink(trash(), d_ / "links/Trash");
  const std::string a_to = a["to"], b_to = b["to"];
  struct Case {
    std::string path, to;
  };
  // Each target path is free at this point, since both p and q are in the Trash and moved.txt
  // doesn't exist. A refusal therefore comes from the check of `to` and not from a name that is
  // taken.
  const std::vector<Case> cases = {
      {(d_ / "moved.txt").string(), (d_ / "elsewhere/victim.txt").string()},  // any file at all
      {(d_ / "moved.txt").string(), (d_ / "files/fake.txt").string()},        // a files/ that is no Trash
      {q, a_to},                                                              // an item recorded for another path
      {p, (d_ / "links/Trash/files/A.jpg").string()},                         // a Trash reached through a link
      {p, (trash() / "files/../files/A.jpg").string()},                       // not in its plain form
      {p, (trash() / "info/A.jpg.trashinfo").string()},                       // the record itself
      {p, ""},                                                                // nothing known
  };
  for (const auto& c : cases) {
    // The short array form is used here: path, ok and to, with the error left out.
    json r = call("untrash_files", {{"items", json::array({json::array({c.path, true, c.to})})}})[0];
    EXPECT_EQ(r["error"], kWhere) << c.to;
    EXPECT_EQ(r["ok"], false);
  }
  // The refused files must still be where they were, with their contents unchanged, and nothing
  // may have appeared at the requested path.
  EXPECT_EQ(read_file(d_ / "elsewhere/victim.txt"), "victim");
  EXPECT_EQ(read_file(d_ / "files/fake.txt"), "fake");
  EXPECT_FALSE(fs::exists(d_ / "moved.txt"));
  EXPECT_TRUE(fs::exists(a_to) && fs::exists(b_to));
  EXPECT_TRUE(fs::exists(trash() / "info/A.jpg.trashinfo") && fs::exists(trash() / "info/B.jpg.trashinfo"));
  // Only that item's record goes with a move back.
  EXPECT_EQ(call("untrash_files", {{"items", {b}}})[0]["ok"], true);
  EXPECT_TRUE(fs::exists(trash() / "info/A.jpg.trashinfo"));
  EXPECT_FALSE(fs::exists(trash() / "info/B.jpg.trashinfo"));
}

// A move back that can't happen says where the file is now and what to do, never the system's
// "No such file or directory (os error 2)" alone; nothing is moved or replaced.
TEST_F(HomeTrash, AMoveBackThatCantHappenSaysWhereTheFileIs) {
  // The three files stand for three states: item and record both gone, item gone but record left,
  // and item present while its original folder is gone.
  const std::string emptied = (d_ / "emptied.jpg").string(), picked = (d_ / "picked.jpg").string(),
                    lost = (d_ / "Day 2/lost.jpg").string();
  for (const auto& p : {emptied, picked, lost}) write_file(p, "bytes");
  json moved = call("trash_files", {{"paths", {emptied, picked, lost}}});
  ASSERT_EQ(moved.size(), 3u);
  for (const auto& row : moved) ASSERT_EQ(row["ok"], true) << row.dump();
  // Emptied by hand in Files: the item and its record go; deleted from files/ alone: the record stays.
  fs::remove(moved[0]["to"].get<std::string>());
  fs::remove(trash() / "info/emptied.jpg.trashinfo");
  // The record of picked.jpg remains, yet the answer is the same as for an emptied Trash, because
  // without the item there is nothing to put back.
  fs::remove(moved[1]["to"].get<std::string>());
  fs::remove_all(d_ / "Day 2");  // the folder it came from went

  const std::string kEmptied =
      "It's no longer in the Trash (the Trash was emptied, or it was deleted from there), so it can't be put back: "
      "copy it back from a backup, such as the offload's second drive.";
  // Here the bytes still exist, so the text tells the user how to get them back instead of
  // pointing to a backup.
  const std::string kFolderGone =
      "Its folder isn't there any more (card or drive unplugged, or the folder moved or deleted), so it's still in the "
      "Trash: put the folder back and try again, or restore it from the Trash in Files.";
  json back = call("untrash_files", {{"items", moved}});
  ASSERT_EQ(back.size(), 3u);
  // The expected texts follow the order of the rows in moved, which is the order the paths were
  // given in.
  const std::string want[] = {kEmptied, kEmptied, kFolderGone};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i]["ok"], false) << back[i].dump();
    EXPECT_EQ(back[i]["error"], want[i]) << i;
  }
  EXPECT_EQ(read_file(moved[2]["to"].get<std::string>()), "bytes");
  EXPECT_TRUE(fs::exists(trash() / "info/lost.jpg.trashinfo"));
  // The missing folder isn't created by the attempt. On an unplugged drive that would put the file
  // in a stray folder instead of on the drive.
  EXPECT_FALSE(fs::exists(d_ / "Day 2"));
  // With its folder back, it comes back.
  fs::create_directories(d_ / "Day 2");
  // The row from the first move is still good, since the failed attempt left both the item and its
  // record in place.
  EXPECT_EQ(call("untrash_files", {{"items", {moved[2]}}})[0]["ok"], true);
  EXPECT_EQ(read_file(lost), "bytes");
}

// _exit ends the process at once, without destructors or exit handlers, much like a sudden stop.
// The code 9 lets the parent tell that the hook was reached.
void die_after_info(const std::string&) { ::_exit(9); }

// The record is written before the file is moved, so a stop between the two leaves the file in its
// folder and at worst a record without an item.
TEST_F(HomeTrash, AMoveThatDiesAfterItsRecordLosesNothing) {
  const std::string p = (d_ / "A.jpg").string();
  write_file(p, "precious");
  // The stop happens in a forked child, so the test process survives to look at what is left on
  // disk.
  pid_t child = ::fork();
  // The child must not return into the test framework, so it ends with _exit on either path. If
  // the hook isn't called it exits with 0, and the status check below fails.
  if (child == 0) {
    TrashMover mover;
    mover.after_info_written = die_after_info;
    (void)mover.move(p);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
  // The file is where it was; the record without data is harmless and keeps its name.
  EXPECT_EQ(read_file(p), "precious");
  EXPECT_TRUE(fs::exists(trash() / "info/A.jpg.trashinfo"));
  EXPECT_FALSE(fs::exists(trash() / "files/A.jpg"));
  json moved = call("trash_files", {{"paths", {p}}})[0];
  // The leftover record reserves its name although files/A.jpg doesn't exist, so the next move
  // takes A.2.jpg and doesn't overwrite the record.
  EXPECT_EQ(moved["to"], (trash() / "files/A.2.jpg").string());
  EXPECT_EQ(call("untrash_files", {{"items", {moved}}})[0]["ok"], true);
  EXPECT_EQ(read_file(p), "precious");
}

// Reading the items comes first, then the path checks, and only then does a row get an answer of
// its own. An error in either of the first two fails the whole call, with no rows returned.
TEST_F(HomeTrash, ItemsReadAsObjectsOrShortArraysAndTheirPathsAreChecked) {
  // Returns the error text, or "answered" when the call went through, so that input accepted by
  // mistake shows up as a plain mismatch.
  auto err = [&](json items) {
    auto r = host_.call("untrash_files", {{"items", std::move(items)}});
    return r ? std::string("answered") : r.error();
  };
  const std::string pre = "invalid args `items` for command `untrash_files`: ";
  EXPECT_EQ(err(json::array({{{"ok", true}}})), pre + "missing field `path`");
  EXPECT_EQ(err(json::array({{{"path", "/a"}}})), pre + "missing field `ok`");
  EXPECT_EQ(err(json::array({{{"path", "/a"}, {"ok", "yes"}}})), pre + "invalid type: string \"yes\", expected a boolean");
  // An array needs at least path and ok; to and error may be left off its end, but a fifth element
  // is refused.
  EXPECT_EQ(err(json::array({json::array({"/a"})})), pre + "invalid length 1, expected struct Trashed with 4 elements");
  EXPECT_EQ(err(json::array({json::array({"/a", true, "", "", 5})})), pre + "trailing characters");
  EXPECT_EQ(err(json::array({json::array({"/a", true, 3})})), pre + "invalid type: integer `3`, expected a string");
  // Every path first, then every `to` that isn't empty.
  EXPECT_EQ(err(json::array({json::array({"/a", true, "rel"}), json::array({"b", false})})), "Not a full file path: b");
  EXPECT_EQ(err(json::array({json::array({"/a", true, "rel"}), json::array({"/b", false})})), "Not a full file path: rel");
  // Object keys in any order, unknown ones skipped; `to` and `error` may be missing.
  auto r = host_.call("untrash_files", {{"items", json::array({{{"extra", 1}, {"ok", true}, {"path", (d_ / "x").string()}},
                                                               json::array({(d_ / "y").string(), false})})}});
  ASSERT_TRUE(r) << r.error();
  // Fields that were missing come back filled in, and a row without `to` is answered with kWhere
  // although its path is valid.
  EXPECT_EQ((*r)[0], json({{"path", (d_ / "x").string()}, {"ok", false}, {"to", ""}, {"error", kWhere}}));
  EXPECT_EQ((*r)[1]["error"], kWhere);
  // A path with a drive letter isn't a full path here, and one such entry fails the whole call
  // even beside a good one.
  EXPECT_EQ(host_.call("trash_files", {{"paths", {"/ok", "C:\\x"}}}).error(), "Not a full file path: C:\\x");
}

// ---- the record and names, pure ----

TEST(TrashRecord, EscapesReadBackAndNamesFit) {
  // The third path holds a control character and a byte that isn't valid UTF-8, so escaping has to
  // work byte by byte and can't depend on readable text.
  for (std::string p : {"/a b/100%.jpg", "/Zoë/東京 #1?.NEF", "/x/\x01\xff", "/plain/A-_.~"}) {
    std::string text = trash_info_text(p, "2026-12-17T01:02:03");
    EXPECT_EQ(trash_info_path(text), p) << text;
    EXPECT_EQ(text.find(' ', 12), std::string::npos);
  }
  // Slashes stay as they are and each byte of a letter is escaped by itself, so "é" becomes
  // %C3%A9.
  EXPECT_EQ(trash_escape_path("/a b/%/é"), "/a%20b/%25/%C3%A9");
  // Only a Path under the [Trash Info] heading counts, so /no is passed over. Windows line ends,
  // another order of keys and a relative path are all accepted, and the relative path is returned
  // as it stands.
  EXPECT_EQ(trash_info_path("[Other]\nPath=/no\n[Trash Info]\r\nDeletionDate=x\r\nPath=rel/a%20b\r\n"), "rel/a b");
  // A damaged record gives no path at all instead of a partial one: an escape cut short, one that
  // isn't hexadecimal, an escaped NUL, a missing heading or a missing Path.
  for (const char* bad : {"[Trash Info]\nPath=/a%2", "[Trash Info]\nPath=/a%zz", "[Trash Info]\nPath=/a%00b", "Path=/a",
                          "[Trash Info]\nDeletionDate=x\n", ""})
    EXPECT_EQ(trash_info_path(bad), std::nullopt) << bad;
  EXPECT_EQ(trash_item_name("IMG_1.CR3", 1), "IMG_1.CR3");
  EXPECT_EQ(trash_item_name("IMG_1.CR3", 2), "IMG_1.2.CR3");
  // The leading dot doesn't start an extension, so the number goes to the end and not in front of
  // "hidden".
  EXPECT_EQ(trash_item_name(".hidden", 3), ".hidden.3");
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "é";  // 200 bytes
  long_name += "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.jpg";  // 254 in all
  for (unsigned n : {1u, 2u, 1234u}) {
    std::string name = trash_item_name(long_name, n);
    // The record is named after the item plus ".trashinfo", which is 10 bytes, and both names must
    // fit in 255. The name of 254 bytes therefore has to shrink even for number 1, and it does so
    // before the extension.
    EXPECT_LE(name.size() + 10, 255u) << n;
    EXPECT_TRUE(name.ends_with(".jpg"));
  }
  // The limit of 245 bytes leaves 115 for the two-byte letters after the 130 x's. That is 57 whole
  // letters and half of the next, so a plain cut at the limit would split a letter.
  std::string utf(130, 'x');
  for (int i = 0; i < 60; ++i) utf += "é";  // 250 bytes: shortened inside the letters
  std::string shortened = trash_item_name(utf, 1);
  EXPECT_LE(shortened.size(), 245u);
  EXPECT_EQ(static_cast<unsigned char>(shortened.back()), 0xA9);  // ends after a whole "é"
}

// The two exfat rows differ only in the removable flag, so that flag decides and not the file
// system. The cifs row has a block device and is still refused for being a network share, while
// tmpfs and ramfs are refused by name.
TEST(TrashRecord, OnlyFixedLocalDisksHaveATrash) {
  struct Row {
    const char* fs;
    bool network, removable, block, has;
  };
  for (const Row& r : std::initializer_list<Row>{{"ext4", false, false, true, true},
                                                  {"btrfs", false, false, true, true},
                                                  {"exfat", false, false, true, true},
                                                  {"exfat", false, true, true, false},   // a card or stick
                                                  {"nfs4", true, false, false, false},   // a share
                                                  {"cifs", true, false, true, false},
                                                  {"tmpfs", false, false, true, false},
                                                  {"ramfs", false, false, true, false},
                                                  {"fuse.sshfs", false, false, false, false},  // no device behind it
                                                  {"overlay", false, false, false, false}})
    EXPECT_EQ(volume_has_trash(r.fs, r.network, r.removable, r.block), r.has) << r.fs;
}

// ---- Recycle Bin records ----

std::string le(std::uint64_t v, int n) {
  // Puts the lowest byte first, so le(0x01DA, 2) gives DA 01. The count n must not exceed 8,
  // because a shift by 64 bits or more is undefined.
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}
// Adds no closing NUL; a case that wants one appends le(0, 2) itself.
std::string utf16(std::u16string_view s) {
  std::string out;
  for (char16_t u : s) out += le(u, 2);
  return out;
}
// Three fields of 8 bytes make 24. A version 1 path starts right there, while version 2 first has
// a 4-byte length and starts its path at byte 28.
std::string header(int version) { return le(version, 8) + le(1234, 8) + le(0x01DA000000000000ull, 8); }

TEST(RecycleRecords, VersionsAndEveryRule) {
  const std::u16string path = u"C:\\Shoot\\Zo\u00eb.jpg";
  struct Case {
    const char* what;
    std::string bytes;
    // No value means that the record can't be read, which differs from an empty text: a record
    // whose first unit is NUL is read and has an empty path.
    std::optional<std::string> want;
  };
  std::string v1_long = header(1) + utf16(std::u16string(300, u'a'));  // 24 + 600 bytes
  // The length in version 2 counts UTF-16 units including the NUL, hence path.size() + 1 and a
  // length of 3 for one surrogate pair. In version 1 the path ends at byte 544 at the latest: 544
  // less the header's 24 leaves 520 bytes, or 260 units. The case with the lone low surrogate has
  // exactly 28 bytes, the shortest record that is read.
  std::vector<Case> cases = {
      {"version 2", header(2) + le(path.size() + 1, 4) + utf16(path) + le(0, 2), "C:\\Shoot\\Zoë.jpg"},
      {"version 1", header(1) + utf16(path) + le(0, 2) + std::string(100, '\0'), "C:\\Shoot\\Zoë.jpg"},
      {"version 1 over 544 bytes: at most 520 bytes of path", v1_long, std::string(260, 'a')},
      {"version 1, odd count: last byte left out", header(1) + utf16(u"ab") + "c", "ab"},
      {"version 2 shorter than its length", header(2) + le(10, 4) + utf16(u"abc"), std::nullopt},
      {"version 3", header(3) + le(2, 4) + utf16(u"a") + le(0, 2), std::nullopt},
      {"shorter than 28 bytes", header(2) + "abc", std::nullopt},
      {"first unit NUL", header(2) + le(2, 4) + le(0, 2) + utf16(u"a"), std::string()},
      {"unpaired surrogate", header(2) + le(4, 4) + utf16(u"a") + le(0xD800, 2) + utf16(u"b") + le(0, 2), "a\uFFFDb"},
      {"lone low surrogate at the end", header(1) + utf16(u"x") + le(0xDC00, 2), "x\uFFFD"},
      {"a pair", header(2) + le(3, 4) + le(0xD83D, 2) + le(0xDCF7, 2) + le(0, 2), "\U0001F4F7"},
      {"version 2 without NUL ends at its length", header(2) + le(2, 4) + utf16(u"abcd"), "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_recycle_info(c.bytes), c.want) << c.what;
  // Whatever bytes a drive holds, the reader answers within them: random records of every
  // length around the thresholds, half of them with a version that is read.
  std::mt19937_64 rng(20261217);
  // The generator has a fixed seed, so a failing record comes up again on the next run. Lengths
  // run from 0 to 599 and so cross both 28 and 544.
  for (int i = 0; i < 20000; ++i) {
    std::string bytes(rng() % 600, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    // Random bytes would hardly ever form a version that is read, so every second record of at
    // least 8 bytes gets version 1 or 2.
    if (bytes.size() >= 8 && i % 2) bytes.replace(0, 8, le(1 + (rng() % 2), 8));
    if (auto got = parse_recycle_info(bytes)) {
      // One 2-byte unit becomes at most 3 bytes of UTF-8, the replacement character included, and
      // a pair becomes 4 bytes from two units. A longer result would mean that the reader went
      // past the end of the record.
      EXPECT_LE(got->size(), 3 * (bytes.size() / 2));
    }
    (void)trash_info_path("[Trash Info]\nPath=" + bytes);
  }
  // Upper and lower case are treated as equal for ASCII letters only, and a trailing blank makes a
  // different path.
  EXPECT_TRUE(recycle_path_matches("C:\\Shoot\\A.JPG", "c:\\shoot\\a.jpg"));
  EXPECT_FALSE(recycle_path_matches("C:\\Zoë.jpg", "C:\\ZOË.jpg"));  // non-ASCII letters must match
  EXPECT_FALSE(recycle_path_matches("C:\\a", "C:\\a "));
}

}  // namespace
}  // namespace mk
