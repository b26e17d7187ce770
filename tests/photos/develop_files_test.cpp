// The work folder's names and clean-ups, judged by names alone, with the process number given.
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "photos/develop_files.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

namespace fs = std::filesystem;

// Gives the bare names sorted, so a comparison does not depend on the order the directory lists
// them in. Folders are included as well as files.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

void touch_all(const fs::path& dir, std::initializer_list<const char*> names) {
  for (const char* n : names) test::write_file(dir / n, "x");
}

// Three of the nine files go: r999-1.jpg, r12345-1.jpg and rx-1.jpg. r12345 shows that the process
// number is compared whole, since it merely begins with 1234, and rx shows that the part before
// the dash need not be a number.
TEST(DevelopFiles, StaleRendersOfOtherProcessesGoButRunningCopiesAreSpared) {
  test::TempDir dir;
  touch_all(dir.path(), {"r999-1.jpg", "r12345-1.jpg", "r1234-7.jpg", "R999-1.jpg", "r999-1.JPG", "r999.jpg",
                         "t-00ab-1.jpg", "r77-2.jpg", "rx-1.jpg"});
  fs::create_directory(dir / "r1-1.jpg");  // a folder named like a render stays
  remove_stale_renders(dir.path(), 1234, [](pid_t pid) { return pid == 77; });
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"r1234-7.jpg", "R999-1.jpg", "r999-1.JPG", "r999.jpg",
                                                          "t-00ab-1.jpg", "r77-2.jpg", "r1-1.jpg"}));
}

TEST(DevelopFiles, OwnProgramIsRecognisedThroughProc) {
  EXPECT_TRUE(process_runs_this_program(::getpid()));
  // Linux caps process numbers at 4194304, far below 1 << 30, so this number can never belong to a
  // running process.
  EXPECT_FALSE(process_runs_this_program(1 << 30));  // no such process
}

TEST(DevelopFiles, FolderCleansOnceAndOnlyAfterASuccessfulCall) {
  test::TempHome home;
  std::once_flag once;
  // The cache folder is a file: the call fails and the clean-up waits for a later call.
  test::write_file(home.path() / ".cache", "in the way");
  // The failed call must leave the flag unused, or the later call with the same flag would skip
  // the clean-up.
  EXPECT_FALSE(develop_folder(once, 1234));
  fs::remove(home.path() / ".cache");
  fs::create_directories(home.path() / ".cache/com.querbalt.mavikord/develop");
  fs::path dev = home.path() / ".cache/com.querbalt.mavikord/develop";
  test::write_file(dev / "r999-1.jpg", "x");
  auto got = develop_folder(once, 1234);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, dev);
  EXPECT_FALSE(fs::exists(dev / "r999-1.jpg"));
  test::write_file(dev / "r998-1.jpg", "x");
  ASSERT_TRUE(develop_folder(once, 1234));
  EXPECT_TRUE(fs::exists(dev / "r998-1.jpg"));  // a second call deletes nothing
}

TEST(DevelopFiles, RenderCleanUpKeepsTheSixNewestNumbersOfItsOwnProcess) {
  test::TempDir dir;
  std::string nines = "r4120-" + std::string(21, '9') + ".jpg";
  // With newest number 20 the limit is 20 - 6 = 14, so 14, +3 and 0007 go while 15 stays. A bare
  // sign, a negative number, a letter or 21 nines, too large for 64 bits, does not count as a
  // number and keeps its file.
  touch_all(dir.path(), {"r4120-14.jpg", "r4120-+3.jpg", "r4120-0007.jpg", "r4120-15.jpg", "r4120-14.JPG",
                         "r4120-.jpg", "r4120-+.jpg", "r4120--3.jpg", "r4120-x3.jpg", "r4120-3.jpg.bak",
                         nines.c_str(), "r999-3.jpg", "t-0000000000000000-3.jpg"});
  remove_old_renders(dir.path(), 4120, 5);  // below 6: nothing
  EXPECT_EQ(names_in(dir.path()).size(), 13u);
  remove_old_renders(dir.path(), 4120, 20);
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"r4120-15.jpg", "r4120-14.JPG", "r4120-.jpg", "r4120-+.jpg", "r4120--3.jpg",
                                   "r4120-x3.jpg", "r4120-3.jpg.bak", nines, "r999-3.jpg", "t-0000000000000000-3.jpg"}));
}

TEST(DevelopFiles, RenderSixDeletesOnlyNumberZero) {
  test::TempDir dir;
  touch_all(dir.path(), {"r7-0.jpg", "r7-1.jpg", "r7-5.jpg"});
  // 6 - 6 = 0, so number 0 goes and 1 is the oldest kept.
  remove_old_renders(dir.path(), 7, 6);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"r7-1.jpg", "r7-5.jpg"}));
}

TEST(DevelopFiles, NamesAndKeys) {
  EXPECT_EQ(render_file_name(4120, 7), "r4120-7.jpg");
  EXPECT_EQ(thumbnail_key(""), "cbf29ce484222325");
  // This is 64-bit FNV-1a in lower-case hex.
  EXPECT_EQ(thumbnail_key("a"), "af63dc4c8601ec8c");
  // The path is hashed as plain text: neither letter case nor a doubled slash is evened out.
  EXPECT_NE(thumbnail_key("/A/b.dng"), thumbnail_key("/a/b.dng"));
  EXPECT_NE(thumbnail_key("/a/b.dng"), thumbnail_key("/a//b.dng"));
  EXPECT_EQ(thumbnail_file_name(thumbnail_key("a"), 3), "t-af63dc4c8601ec8c-3.jpg");
  // "t-", 16 hex digits and "-" make 19, then one digit and ".jpg".
  EXPECT_EQ(thumbnail_file_name(thumbnail_key("a"), 3).size(), 19u + 1 + 4);
}

TEST(DevelopFiles, ThumbnailCleanUpTakesEveryEntryWithThePrefixButTheNewOne) {
  test::TempDir dir;
  std::string key = thumbnail_key("/p.dng");
  std::string p = "t-" + key + "-";
  // The temporary strings live until this full statement ends, so the pointers stay valid
  // throughout the call.
  touch_all(dir.path(), {(p + "1.jpg").c_str(), (p + "old.txt").c_str(), (p + "9.jpg").c_str(), "t-0123-1.jpg"});
  remove_old_thumbnails(dir.path(), key, dir / (p + "9.jpg"));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{p + "9.jpg", "t-0123-1.jpg"}));
}

}  // namespace
}  // namespace mk
