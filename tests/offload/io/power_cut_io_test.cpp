// The power-cut Io keeps what each flush put on the drive and drops the rest: a file's bytes
// by its own flush, a name by its folder's, a folder by its parent's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "offload/io/posix_io.h"
#include "offload/io/power_cut_io.h"
#include "support/temp_dir.h"

namespace mk {
namespace {
namespace fs = std::filesystem;

Status write_new(const Io& io, const std::string& path, const std::string& bytes, bool flush) {
  auto w = io.create_new(path);
  if (!w) return std::unexpected(w.error());
  if (auto s = (*w)->write_all(bytes); !s) return s;
  if (flush) return (*w)->flush();
  return {};
}

TEST(PowerCutIo, ACutKeepsOnlyWhatTheFlushesPutOnTheDrive) {
  test::TempDir dir;
  const std::string root = dir.str();
  test::write_file(dir / "old.txt", "there before");
  PowerCutIo io(posix_io(), root);

  // Flushed bytes under a name flushed into a folder that was there before.
  ASSERT_TRUE(write_new(io, root + "/kept.part", "kept", true));
  ASSERT_TRUE(io.rename_no_replace(root + "/kept.part", root + "/kept"));
  // Name flushed, bytes never.
  ASSERT_TRUE(write_new(io, root + "/empty", "lost bytes", false));
  // Bytes flushed, then more written: only the first reach the drive.
  {
    auto w = io.create_new(root + "/grown");
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write_all("first"));
    ASSERT_TRUE((*w)->flush());
    ASSERT_TRUE((*w)->write_all(" and more"));
  }
  ASSERT_TRUE(write_new(io, root + "/moved.part", "moved", true));
  // New folders: the file in them is flushed and named, but only the outer folder's name
  // reaches the root; the inner one's never reaches the outer.
  ASSERT_TRUE(io.create_dir_all(root + "/a/b"));
  ASSERT_TRUE(write_new(io, root + "/a/b/deep", "deep", true));
  ASSERT_TRUE(io.flush_folder(root + "/a/b"));
  ASSERT_TRUE(io.flush_folder(root));
  // After the root's last flush: flushed bytes whose name never is, a rename and a removal.
  ASSERT_TRUE(write_new(io, root + "/unnamed", "bytes", true));
  ASSERT_TRUE(io.replace_unflushed(root + "/moved.part", root + "/moved"));
  ASSERT_TRUE(io.remove_file(root + "/old.txt"));

  io.cut();
  EXPECT_EQ(test::read_file(dir / "kept"), "kept");
  EXPECT_FALSE(fs::exists(dir / "kept.part"));
  EXPECT_FALSE(fs::exists(dir / "unnamed"));
  EXPECT_TRUE(fs::exists(dir / "empty"));
  EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
  EXPECT_EQ(test::read_file(dir / "moved.part"), "moved");
  EXPECT_FALSE(fs::exists(dir / "moved"));
  EXPECT_TRUE(fs::is_directory(dir / "a"));
  EXPECT_FALSE(fs::exists(dir / "a/b")) << "its name was never flushed into a";
  EXPECT_EQ(test::read_file(dir / "old.txt"), "there before");
  EXPECT_EQ(test::read_file(dir / "grown"), "first");

  // What is left counts as durable: a second cut changes nothing.
  io.cut();
  EXPECT_EQ(test::read_file(dir / "kept"), "kept");
  EXPECT_EQ(test::read_file(dir / "old.txt"), "there before");
}

TEST(PowerCutIo, ThePowerGoesAfterTheGivenStepAndAWholeFlushKeepsEverything) {
  test::TempDir dir;
  const std::string root = dir.str();
  PowerCutIo io(posix_io(), root);
  io.offer_drive_flush();
  auto whole = io.drive_flush(root);
  ASSERT_TRUE(whole);
  ASSERT_TRUE(io.create_dir_all(root + "/x/y"));
  ASSERT_TRUE(write_new(io, root + "/x/y/f", "whole", false));
  ASSERT_TRUE(whole->flush());
  io.power_off_after(2);
  ASSERT_TRUE(write_new(io, root + "/x/y/g", "late", false));  // create and write: two steps
  EXPECT_TRUE(io.off());
  EXPECT_FALSE(whole->flush());
  EXPECT_FALSE(io.read_all(root + "/x/y/f"));
  io.cut();
  EXPECT_FALSE(io.off());
  EXPECT_EQ(test::read_file(dir / "x/y/f"), "whole");
  EXPECT_FALSE(fs::exists(dir / "x/y/g"));
}

TEST(PowerCutIo, ACutThatKeepsEveryNameKeepsOnlyFlushedBytesAndZerosBeyond) {
  test::TempDir dir;
  const std::string root = dir.str();
  PowerCutIo io(posix_io(), root);
  ASSERT_TRUE(io.create_dir_all(root + "/new"));
  ASSERT_TRUE(write_new(io, root + "/new/never", "never flushed", false));
  {
    auto w = io.create_new(root + "/half");
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write_all("kept"));
    ASSERT_TRUE((*w)->flush());
    ASSERT_TRUE((*w)->write_all("lost"));
  }
  io.cut(PowerCutIo::Names::all);
  EXPECT_EQ(test::read_file(dir / "new/never"), std::string(13, '\0'));
  EXPECT_EQ(test::read_file(dir / "half"), std::string("kept") + std::string(4, '\0'));
}

}  // namespace
}  // namespace mk
