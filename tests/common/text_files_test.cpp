// Text files, file questions, work folders, folder signatures and logos, called as the page
// calls them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/logo.h"
#include "common/path_checks.h"
#include "common/text_files.h"
#include "platform/file_reads.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::read_file;
using test::write_file;

std::string extension_refusal(const std::string& ext) {
  return "Mavikord doesn't handle ." + ext + " files here.";
}

TEST(TextFiles, ReadAndWriteAllowListsAsTheyStand) {
  test::TempDir dir;
  test::TestHost host;
  // Extension: readable, writable.
  struct Case { const char* ext; bool read; bool write; };
  // The two lists are separate: gpx can be read but not written, fcpxml and html written but not
  // read. TSV and Html show that case doesn't matter, and gpx.bak that the last extension decides.
  const Case cases[] = {
      {"gpx", true, false},  {"json", true, true},   {"xml", true, true},      {"txt", true, true},
      {"kml", true, false},  {"geojson", true, false}, {"csv", true, true},    {"ale", true, true},
      {"tsv", true, false},  {"mkpack", true, true}, {"mkproduction", true, true},
      {"mkrequest", true, true}, {"fcpxml", false, true}, {"html", false, true},
      {"jpg", false, false}, {"gpx.bak", false, false}, {"TSV", true, false}, {"Html", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    std::string path = (dir / (std::string("file.") + c.ext)).string();
    // The file is laid down directly, past the allow lists, so a refused read can't be blamed on a
    // missing file and a refused write has contents to leave alone.
    write_file(path, "text of " + std::string(c.ext));
    auto r = host.call("read_text_file", {{"path", path}});
    std::string lower = file_extension(path).value();
    if (c.read) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, "text of " + std::string(c.ext));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), extension_refusal(lower));
    }
    // Writing comes after reading because a permitted write replaces the text the read expects.
    auto w = host.call("write_text_file", {{"path", path}, {"contents", "new"}});
    if (c.write) {
      ASSERT_TRUE(w) << w.error();
      EXPECT_TRUE(w->is_null());
      EXPECT_EQ(read_file(path), "new");
    } else {
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error(), extension_refusal(lower));
      EXPECT_EQ(read_file(path), "text of " + std::string(c.ext));  // untouched
    }
  }
}

TEST(TextFiles, BytesCrossUnchangedBothWays) {
  test::TempDir dir;
  test::TestHost host;
  // A byte-order mark, Windows and old Mac line ends and non-ASCII text stay as stored.
  const std::string text = "\xEF\xBB\xBFScene;Take\r\n1;\"Ålesund\"\r2\n";
  // Neither new nor sub exists yet, so the save has to create both folders before it can store the
  // file.
  auto target = dir / "new" / "sub" / "notes.txt";
  auto w = host.call("write_text_file", {{"path", target.string()}, {"contents", text}});
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(read_file(target), text);
  auto r = host.call("read_text_file", {{"path", target.string()}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->get<std::string>(), text);
}

TEST(TextFiles, ReadFailuresNameThePathAsSent) {
  test::TempDir dir;
  test::TestHost host;
  auto call = [&](const std::string& p) { return host.call("read_text_file", {{"path", p}}); };

  // A relative path is refused as such, not reported as a missing file.
  EXPECT_EQ(call("Logs/day.csv").error(), "Not a full file path: Logs/day.csv");
  std::string gone = (dir / "gone.csv").string();
  EXPECT_EQ(call(gone).error(), "Couldn't read " + gone + ": No such file or directory (os error 2)");

  std::string legacy = (dir / "legacy.csv").string();
  write_file(legacy, "Caf\xE9;M\xFCnchen\n");  // a legacy code page, not UTF-8
  EXPECT_EQ(call(legacy).error(), "Couldn't read " + legacy + ": stream did not contain valid UTF-8");

  // The .csv ending gets the folder past the extension list, so the refusal comes from the read;
  // the pipe and the device below are named alike for that reason.
  fs::create_directory(dir / "folder.csv");
  std::string folder = (dir / "folder.csv").string();
  EXPECT_EQ(call(folder).error(), "Couldn't read " + folder + ": Is a directory (os error 21)");

  // Neither a FIFO without a writer nor an endless device may hang the read or fill memory.
  std::string fifo = (dir / "pipe.csv").string();
  // Opening a FIFO to read normally waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string device = (dir / "zero.csv").string();
  // /dev/zero never reaches an end of file. The refusal shows that the link's target is judged,
  // not its .csv name.
  fs::create_symlink("/dev/zero", device);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call(fifo).error(), "Couldn't read " + fifo + ": it is not a regular file");
  EXPECT_EQ(call(device).error(), "Couldn't read " + device + ": it is not a regular file");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  std::string huge = (dir / "huge.json").string();
  // The file has to exist before resize_file can stretch it; one byte over the limit is enough for
  // the refusal.
  write_file(huge, "");
  fs::resize_file(huge, kTextFileLimit + 1);  // sparse: no real bytes written
  EXPECT_EQ(call(huge).error(), "Couldn't read " + huge + ": the file is larger than 256 MB");
}

TEST(TextFiles, WriterFailuresReachThePage) {
  test::TempDir dir;
  test::TestHost host;
  write_file(dir / "notes.txt", "a file, not a folder");
  // notes.txt is a file, so no folder day can be made below it.
  std::string below = (dir / "notes.txt" / "day" / "log.csv").string();
  auto w = host.call("write_text_file", {{"path", below}, {"contents", "x"}});
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().starts_with("Couldn't create " + (dir / "notes.txt" / "day").string() + ": ") ||
              w.error().starts_with("Couldn't create " + (dir / "notes.txt").string()))
      << w.error();
  EXPECT_EQ(read_file(dir / "notes.txt"), "a file, not a folder");
  EXPECT_EQ(host.call("write_text_file", {{"path", "out/log.csv"}, {"contents", "x"}}).error(),
            "Not a full file path: out/log.csv");
}

// A save replaces a file through a rename, which would as readily put a file in place of a
// FIFO, a device, a socket or a link to a folder: each is refused as the folder itself is, and
// stays as it was.
TEST(TextFiles, ASaveOverWhatIsNoFileIsRefusedAndLeavesItStanding) {
  test::TempDir dir;
  test::TestHost host;
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0644), 0);
  // The link to a folder is refused as a folder and the link to a device as no regular file, so
  // the check before the save has to look at what a link leads to.
  fs::create_directory_symlink(dir / "folder", dir / "to-folder.csv");
  fs::create_symlink("/dev/null", dir / "device.csv");
  fs::create_directory(dir / "folder.csv");
  const std::string not_regular = ": it is not a regular file";
  const std::string is_folder = ": Is a directory (os error 21)";
  struct Case { const char* name; std::string why; fs::file_type left; };
  const Case cases[] = {{"folder.csv", is_folder, fs::file_type::directory},
                        {"to-folder.csv", is_folder, fs::file_type::symlink},
                        {"pipe.csv", not_regular, fs::file_type::fifo},
                        {"device.csv", not_regular, fs::file_type::symlink}};
  for (const auto& c : cases) {
    const std::string path = (dir / c.name).string();
    auto w = host.call("write_text_file", {{"path", path}, {"contents", "x"}});
    ASSERT_FALSE(w) << c.name;
    EXPECT_EQ(w.error(), "Couldn't save " + path + c.why) << c.name;
    // symlink_status doesn't follow links, so the expected type for the two links is symlink, and
    // a rename that replaced one would show as a regular file.
    EXPECT_EQ(fs::symlink_status(path).type(), c.left) << c.name;
  }
  // Nothing may have been saved through the link, and no temporary file left in its folder.
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST(FileExists, FollowsLinksAndNeverFailsAfterThePathCheck) {
  test::TempDir dir;
  test::TestHost host;
  write_file(dir / "a.txt", "x");
  fs::create_symlink(dir / "a.txt", dir / "link");
  fs::create_symlink(dir / "missing", dir / "broken");
  struct Case { std::string path; bool exists; };
  // A broken link and a path that runs through a file both answer false. For the second the system
  // reports that a.txt is not a folder, which has to count as absent too.
  const Case cases[] = {{dir.str(), true}, {(dir / "a.txt").string(), true},
                        {(dir / "link").string(), true}, {(dir / "broken").string(), false},
                        {(dir / "missing").string(), false},
                        {(dir / "a.txt" / "below").string(), false}};
  for (const auto& c : cases) {
    auto r = host.call("file_exists", {{"path", c.path}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.exists) << c.path;
  }
  EXPECT_EQ(host.call("file_exists", {{"path", "a.txt"}}).error(), "Not a full file path: a.txt");
}

TEST(DefaultWorkDir, JobNamesBecomeSafeFolderNames) {
  test::TempHome home;
  test::TestHost host;
  const std::string base = (home.path() / "Pictures" / "Mavikord").string() + "/";
  // Separators, reserved characters and control characters become one dash each: the tab, 0x7F and
  // the pair 0xC2 0x85, one character in UTF-8, give tab-here--end. Dots are trimmed at both ends
  // but kept inside, and a name with nothing left becomes Job, so two dots can't lead out of the
  // base folder. That text is joined from pieces because the e of end would otherwise be read as a
  // further hex digit.
  const std::pair<std::string, std::string> cases[] = {
      {"Coast / Day 2: final?", "Coast - Day 2- final-"},
      {".hidden.trip.", "hidden.trip"},
      {"", "Job"},
      {"...", "Job"},
      {"..", "Job"},
      {"  blanks stay  ", "  blanks stay  "},
      {"a\\b*c\"d<e>f|g", "a-b-c-d-e-f-g"},
      {std::string("tab\there\x7f") + "\xC2\x85" + "end", "tab-here--end"},
      {"Ålesund – Tag 2", "Ålesund – Tag 2"},
  };
  for (const auto& [job, folder] : cases) {
    auto r = host.call("default_work_dir", {{"job", job}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, base + folder) << job;
  }
  EXPECT_FALSE(fs::exists(home.path() / "Pictures" / "Mavikord"));  // not created
}

void set_mtime(const fs::path& p, std::int64_t seconds) {
  // The first entry is the access time, the second the modification time. Negative seconds lie
  // before 1970, which old.wav below relies on.
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(FolderSignature, CountsMediaFilesAndSkipsWhatTheWalkMustNotEnter) {
  test::TempDir dir;
  test::TestHost host;
  auto card = dir / "card";
  // Three files may count: 10 bytes here, 20 in DCIM and 5 in old.wav, 35 in all. Fixed times make
  // the newest one known.
  write_file(card / "A001.MOV", std::string(10, 'v'));
  write_file(card / "DCIM" / "IMG_0001.CR3", std::string(20, 'r'));
  set_mtime(card / "A001.MOV", 1700000000);
  set_mtime(card / "DCIM" / "IMG_0001.CR3", 1700000500);
  // From here to far.mov nothing may count. These files carry the time of the test run, so
  // counting one would not only change the sums but also raise newest above 1700000500.
  write_file(card / "README.TXT", "not media");
  write_file(card / "noextension", "x");
  write_file(card / ".hidden.mov", "x");
  write_file(card / ".thumbnails" / "t.jpg", "x");
  write_file(card / "Mavikord exports" / "e.jpg", "x");
  write_file(card / "Mavikord previews" / "p.jpg", "x");
  // This file marks its whole folder: d.jpg beside it is left out too.
  write_file(card / "delivered" / "mavikord-keywords.json", "{}");
  write_file(card / "delivered" / "d.jpg", "x");
  write_file(dir / "elsewhere" / "far.mov", "x");
  fs::create_directory_symlink(dir / "elsewhere", card / "linked-folder");  // never followed
  write_file(card / "old.wav", std::string(5, 'w'));
  set_mtime(card / "old.wav", -86400);  // before 1970: counted, but not the newest

  auto r = host.call("folder_signature", {{"targets", {card.string()}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (json{{"files", 3}, {"bytes", 35}, {"newest", 1700000500}}));

  // Twice the same target counts twice; a file or a missing folder adds nothing.
  auto twice = host.call("folder_signature",
                         {{"targets", {card.string(), card.string(), (card / "A001.MOV").string(),
                                       (dir / "missing").string()}}});
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(*twice, (json{{"files", 6}, {"bytes", 70}, {"newest", 1700000500}}));
}

TEST(FolderSignature, TenLevelsBelowTheTargetAndNoMore) {
  test::TempDir dir;
  test::TestHost host;
  fs::path p = dir.path();
  for (int level = 1; level <= 11; ++level) {
    p /= "d" + std::to_string(level);
    // A clip's size in bytes is its level, so the sum shows which levels were counted: 55 for
    // levels 1 to 10, 66 if the eleventh were included.
    write_file(p / ("clip" + std::to_string(level) + ".mp4"), std::string(level, 'x'));
  }
  auto r = host.call("folder_signature", {{"targets", {dir.str()}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["files"], 10);
  EXPECT_EQ((*r)["bytes"], 55);  // 1 + 2 + ... + 10; the file 11 levels down is left out
}

TEST(FolderSignature, EmptyAndRefusedTargets) {
  test::TestHost host;
  auto r = host.call("folder_signature", {{"targets", json::array()}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (json{{"files", 0}, {"bytes", 0}, {"newest", 0}}));
  // One relative target refuses the whole call, even after a full path.
  auto bad = host.call("folder_signature", {{"targets", {"/ok", "rel/folder"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Not a full file path: rel/folder");
}

TEST(ReadLogo, TypesByExtensionAndTheSizeRule) {
  test::TempDir dir;
  test::TestHost host;
  // Creates the file before asking for it, so the missing file, the FIFO and the relative path
  // below have to call the host directly.
  auto logo = [&](const std::string& name, const std::string& bytes) {
    write_file(dir / name, bytes);
    return host.call("read_logo", {{"path", (dir / name).string()}});
  };
  // Three bytes fill four base64 characters exactly; the two bytes and the one byte below need one
  // and two equals signs.
  EXPECT_EQ(*logo("a.PNG", "Man"), "data:image/png;base64,TWFu");
  EXPECT_EQ(*logo("b.jpg", "Ma"), "data:image/jpeg;base64,TWE=");
  EXPECT_EQ(*logo("c.JPEG", "M"), "data:image/jpeg;base64,TQ==");
  EXPECT_EQ(*logo("d.svg", "<svg/>"), "data:image/svg+xml;base64,PHN2Zy8+");
  EXPECT_EQ(*logo("empty.png", ""), "data:image/png;base64,");
  // These are the bytes a real PNG starts with, so the refusals can only come from the names; .png
  // alone counts as having no extension.
  const std::string png_bytes = "\x89PNG\r\n\x1a\n";
  for (const char* name : {"e.gif", "noext", ".png", "f.png.txt"})
    EXPECT_EQ(logo(name, png_bytes).error(), "Choose a PNG, JPEG or SVG logo.") << name;

  // 512000 is 500 times 1024 and still allowed. It is no multiple of 3: 170666 full groups and a
  // padded last one make 170667 groups of 4 characters, 682668 in all.
  auto at_limit = logo("limit.png", std::string(512000, '\0'));
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->get<std::string>().size(), std::string("data:image/png;base64,").size() + 682668);
  // One byte over is refused, yet shows as 500 KB because the size is given in whole KB of 1024
  // bytes.
  EXPECT_EQ(logo("over.png", std::string(512001, '\0')).error(),
            "The logo is 500 KB; please use one of 500 KB or less.");
  EXPECT_EQ(logo("mib.png", std::string(1024 * 1024, '\0')).error(),
            "The logo is 1024 KB; please use one of 500 KB or less.");

  std::string missing = (dir / "gone.png").string();
  EXPECT_EQ(host.call("read_logo", {{"path", missing}}).error(),
            "Couldn't read the logo: No such file or directory (os error 2)");
  std::string fifo = (dir / "pipe.svg").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(host.call("read_logo", {{"path", fifo}}).error(),
            "Couldn't read the logo: it is not a regular file");
  EXPECT_EQ(host.call("read_logo", {{"path", "logo.png"}}).error(), "Not a full file path: logo.png");
}

TEST(Base64, MatchesTheStandardAlphabet) {
  EXPECT_EQ(base64_encode(""), "");
  // The 24 bits split into the values 62, 63, 62 and 63, where the URL-safe alphabet would give
  // other characters.
  EXPECT_EQ(base64_encode("\xfb\xff\xbf"), "+/+/");
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("fooba"), "Zm9vYmE=");
}

// The platform's reads of what others left on the disk: a folder's names and a whole file,
// neither of which may hang on a FIFO or a device.
TEST(FileReads, FolderNamesLeaveOutOnlyTheDotEntries) {
  test::TempDir t;
  const fs::path f = t / "card";
  fs::create_directories(f / "DCIM");
  test::write_file(f / "A001.MOV", "m");
  test::write_file(f / ".hidden", "h");
  // The target never exists; the name is listed all the same, since a listing doesn't depend on
  // where a link leads.
  fs::create_symlink(f / "gone", f / "dangling");
  fs::create_directory_symlink(f, t / "link");

  for (const fs::path& at : {f, t / "link"}) {
    auto names = folder_entry_names(at.string());
    ASSERT_TRUE(names) << at;
    // The system gives entries in no fixed order, so they are sorted, by bytes: the dot first,
    // then upper case, then lower case.
    std::ranges::sort(*names);
    EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "A001.MOV", "DCIM", "dangling"})) << at;
  }
  // Asked before the folder exists: nullopt means it couldn't be listed, while an empty folder
  // gives an empty list, and callers can tell them apart.
  EXPECT_EQ(folder_entry_names((t / "empty").string()), std::nullopt);
  fs::create_directory(t / "empty");
  EXPECT_EQ(folder_entry_names((t / "empty").string()), std::vector<std::string>{});
  EXPECT_EQ(folder_entry_names((f / "A001.MOV").string()), std::nullopt);
}

TEST(FileReads, AWholeFileOnlyWhenRegularAndWithinTheLimit) {
  test::TempDir t;
  test::write_file(t / "clip.xml", "<xml/>");
  ASSERT_EQ(::mkfifo((t / "fifo.xml").c_str(), 0600), 0);
  // The limit is inclusive: the text is six bytes long, so 6 passes and 5 is refused with the real
  // size in the error.
  EXPECT_EQ(read_regular_file((t / "clip.xml").string(), 6).value(), "<xml/>");
  EXPECT_EQ(read_regular_file((t / "clip.xml").string(), 5).error().kind, Kind::tooLarge);
  EXPECT_EQ(read_regular_file((t / "clip.xml").string(), 5).error().size, 6u);
  EXPECT_EQ(read_regular_file((t / "fifo.xml").string(), 100).error().kind, Kind::notRegular);
  EXPECT_EQ(read_regular_file(t.str(), 100).error().words(), "Is a directory (os error 21)");
  EXPECT_EQ(read_regular_file((t / "none").string(), 100).error().words(), "No such file or directory (os error 2)");
  // Besides the words the error keeps the system's number, so a caller can tell a missing file
  // from other failures without comparing texts.
  EXPECT_EQ(read_regular_file((t / "none").string(), 100).error().code, ENOENT);
  // The reader in pieces refuses the same way.
  EXPECT_EQ(RegularFileReader::open((t / "fifo.xml").string()).error().kind, Kind::notRegular);
  EXPECT_EQ(RegularFileReader::open((t / "fifo.xml").string()).error().words(), "it is not a regular file");
  EXPECT_EQ(RegularFileReader::open(t.str()).error().code, EISDIR);
  EXPECT_EQ(RegularFileReader::open(t.str()).error().words(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace mk
