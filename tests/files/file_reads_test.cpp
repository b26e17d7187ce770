// The platform's reads of what others left on the disk: a folder's names and a whole file,
// neither of which may hang on a FIFO or a device.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/file_reads.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

namespace fs = std::filesystem;

TEST(FileReads, FolderNamesLeaveOutOnlyTheDotEntries) {
  test::TempDir t;
  const fs::path f = t / "card";
  fs::create_directories(f / "DCIM");
  test::write_file(f / "A001.MOV", "m");
  test::write_file(f / ".hidden", "h");
  // The target does not exist, yet the link's own name must still be listed.
  fs::create_symlink(f / "gone", f / "dangling");
  fs::create_directory_symlink(f, t / "link");

  // The second pass reaches the same folder through a symlink, which has to be followed.
  for (const fs::path& at : {f, t / "link"}) {
    auto names = folder_entry_names(at.string());
    ASSERT_TRUE(names) << at;
    // Directory order is unspecified, so the names are sorted by byte value, capitals before small
    // letters.
    std::ranges::sort(*names);
    EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "A001.MOV", "DCIM", "dangling"})) << at;
  }
  // A missing folder gives no value, whereas an existing empty one gives an empty list.
  EXPECT_EQ(folder_entry_names((t / "empty").string()), std::nullopt);
  fs::create_directory(t / "empty");
  EXPECT_EQ(folder_entry_names((t / "empty").string()), std::vector<std::string>{});
  EXPECT_EQ(folder_entry_names((f / "A001.MOV").string()), std::nullopt);
}

TEST(FileReads, AWholeFileOnlyWhenRegularAndWithinTheLimit) {
  test::TempDir t;
  test::write_file(t / "clip.xml", "<xml/>");
  // A plain blocking open of a FIFO waits for a writer, so a careless read would hang this test.
  ASSERT_EQ(::mkfifo((t / "fifo.xml").c_str(), 0600), 0);
  // The text is 6 bytes long: a limit of 6 still passes, while 5 fails and reports the real size.
  EXPECT_EQ(read_regular_file((t / "clip.xml").string(), 6).value(), "<xml/>");
  EXPECT_EQ(read_regular_file((t / "clip.xml").string(), 5).error().kind, ReadFailure::Kind::too_large);
  EXPECT_EQ(read_regular_file((t / "clip.xml").string(), 5).error().size, 6u);
  EXPECT_EQ(read_regular_file((t / "fifo.xml").string(), 100).error().kind, ReadFailure::Kind::not_regular);
  EXPECT_EQ(read_regular_file(t.str(), 100).error().text, "Is a directory (os error 21)");
  EXPECT_EQ(read_regular_file((t / "none").string(), 100).error().text, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace mk
