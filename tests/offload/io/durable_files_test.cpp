// Many written files put on their drive together, through the fault Io: where the drive offers
// no whole flush every file and every folder that took a name is flushed by itself, bytes before
// names, and any flush that fails is the answer, never a success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "offload/io/durable_files.h"
#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

// A task's files below a folder of its own, written through the fault Io without a flush, as
// a batch writes them before putting them on the drive together.
class DurableFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* rel : {"Photos/a.jpg", "Photos/b.jpg", "Days/d1/day.json", "parts/c.part", "Reports/r.txt"}) {
      const std::string path = at(rel);
      ASSERT_TRUE(io.create_dir_all(path.substr(0, path.rfind('/'))));
      auto w = io.create_new(path);
      ASSERT_TRUE(w) << w.error().words();
      ASSERT_TRUE((*w)->write_all(rel));
    }
    // Put on the drive by its own writer; only its new name is left to flush.
    ASSERT_TRUE(io.flush_file(at("Reports/r.txt")));
  }
  std::string at(const std::string& rel) const { return dir.str() + "/" + rel; }
  // The batch: three files stored under their names, a part whose name doesn't matter, and a
  // name given to a file already flushed.
  void record(DurableFiles& files) const {
    files.stored(at("Photos/a.jpg"));
    files.stored(at("Days/d1/day.json"));
    files.written(at("parts/c.part"));
    files.stored(at("Photos/b.jpg"));
    files.named(at("Reports/r.txt"));
  }

  test::TempDir dir;
  FaultIo io{posix_io()};
  const std::vector<std::string> flushed_files{"Photos/a.jpg", "Days/d1/day.json", "parts/c.part", "Photos/b.jpg"};
  const std::vector<std::string> named_folders{"Photos", "Days/d1", "Reports"};
};

TEST_F(DurableFilesTest, WithoutAWholeFlushEachFileThenEachFolderThatTookANameIsFlushedOnce) {
  DurableFiles files(io, dir.str());
  ASSERT_FALSE(files.whole());
  record(files);
  ASSERT_TRUE(files.on_disk());
  for (const std::string& rel : flushed_files) EXPECT_EQ(io.calls(FaultOp::flush, at(rel)), 1u) << rel;
  EXPECT_EQ(io.calls(FaultOp::flush, at("Reports/r.txt")), 1u) << "flushed before, by itself alone";
  for (const std::string& rel : named_folders) EXPECT_EQ(io.calls(FaultOp::flush_dir, at(rel)), 1u) << rel;
  EXPECT_EQ(io.calls(FaultOp::flush_dir, at("parts")), 0u) << "a part's name needn't reach the drive";
  EXPECT_EQ(io.calls(FaultOp::flush_dir), named_folders.size());
  EXPECT_TRUE(io.unflushed_below(dir.str()).empty());
  // What is on the drive is not flushed again.
  ASSERT_TRUE(files.on_disk());
  EXPECT_EQ(io.calls(FaultOp::flush), flushed_files.size() + 1);
  EXPECT_EQ(io.calls(FaultOp::flush_dir), named_folders.size());
}

TEST_F(DurableFilesTest, WhereTheDriveTakesOneFlushNoFileOrFolderHasItsOwn) {
  io.offer_drive_flush();
  DurableFiles files(io, dir.str());
  ASSERT_TRUE(files.whole());
  record(files);
  ASSERT_TRUE(files.on_disk());
  EXPECT_TRUE(io.unflushed_below(dir.str()).empty());
  EXPECT_EQ(io.calls(FaultOp::flush), 2u) << "the drive's flush alone, after the one before";
  EXPECT_EQ(io.calls(FaultOp::flush_dir), 0u);

  // A drive left to each file's flush (the computer's own, written by every other program).
  DurableFiles each(io, dir.str(), DurableFiles::Whole::never);
  EXPECT_FALSE(each.whole());
}

// Each flush that can fail answers where it stopped, with the system's error; a file's bytes
// come before any folder's names, and a failed whole flush is not passed over by flushing each
// file after it. Once the drive takes them, what stayed recorded reaches it.
TEST_F(DurableFilesTest, AFailedFlushIsTheAnswerAndWhatStayedRecordedReachesTheDriveNextTime) {
  const Failure eio{"Input/output error (os error 5)", Kind::other, 5};
  struct Case {
    const char* name;
    bool whole;
    FaultOp op;
    std::string fails;  // the path whose flush fails
    FlushStop::At at;
    std::uint64_t folders_flushed;  // before the answer
  } cases[] = {
      {"a file's flush", false, FaultOp::flush, at("Days/d1/day.json"), FlushStop::At::file, 0},
      {"the last file's flush", false, FaultOp::flush, at("Photos/b.jpg"), FlushStop::At::file, 0},
      {"a folder's flush", false, FaultOp::flush_dir, at("Days/d1"), FlushStop::At::folder, 2},
      {"the drive's one flush", true, FaultOp::flush, dir.str(), FlushStop::At::drive, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    io.clear();
    if (c.whole) io.offer_drive_flush();
    DurableFiles files(io, dir.str());
    ASSERT_EQ(files.whole(), c.whole);
    record(files);
    io.add_fault({.op = c.op, .path_part = c.fails, .repeat = true, .error = eio});
    const std::uint64_t files_before = io.calls(FaultOp::flush), folders_before = io.calls(FaultOp::flush_dir);
    auto s = files.on_disk();
    ASSERT_FALSE(s) << "a failed flush answered as a success";
    EXPECT_EQ(s.error().at, c.at);
    EXPECT_EQ(s.error().path, c.fails);
    EXPECT_EQ(s.error().error.words(), eio.words());
    EXPECT_EQ(io.calls(FaultOp::flush_dir) - folders_before, c.folders_flushed);
    if (c.whole) {
      EXPECT_EQ(io.calls(FaultOp::flush) - files_before, 1u) << "no file's flush after the drive's failed";
    }
    ASSERT_FALSE(files.on_disk()) << "still failing";

    io.clear();
    if (c.whole) io.offer_drive_flush();
    ASSERT_TRUE(files.on_disk());
    EXPECT_TRUE(io.unflushed_below(dir.str()).empty());
  }
}

}  // namespace
}  // namespace mk

namespace mk {
namespace {

// A folder made for a copy has its name on the drive before the copy counts: on a drive
// flushed file by file each new folder's parent is flushed at once, from the outermost one
// made; a drive flushed whole puts the names there with its one flush instead.
TEST(DurableFilesFolders, EachFolderMadeHasItsNameFlushedIntoItsParent) {
  test::TempDir dir;
  const std::string root = dir.str();
  ASSERT_TRUE(posix_io().create_dir_all(root + "/dest"));
  {
    FaultIo io(posix_io());
    DurableFiles files(io, root + "/dest");
    ASSERT_TRUE(files.make_folder(root + "/dest/master/DCIM/100CANON"));
    EXPECT_TRUE(std::filesystem::is_directory(root + "/dest/master/DCIM/100CANON"));
    // dest, dest/master and dest/master/DCIM (paths match by what they contain).
    EXPECT_EQ(io.calls(FaultOp::flush_dir), 3u) << "the folders that were there need no flush";
    EXPECT_EQ(io.calls(FaultOp::flush_dir, "/master"), 2u);
    EXPECT_EQ(io.calls(FaultOp::flush_dir, "/master/DCIM"), 1u);
    EXPECT_EQ(io.calls(FaultOp::flush_dir, "/100CANON"), 0u);
    // Already there: nothing more is made or flushed.
    ASSERT_TRUE(files.make_folder(root + "/dest/master/DCIM/100CANON"));
    EXPECT_EQ(io.calls(FaultOp::flush_dir), 3u);
  }
  {
    FaultIo io(posix_io());
    io.add_fault(PlannedFault{FaultOp::flush_dir, root + "/dest/master", 1, false});
    DurableFiles files(io, root + "/dest");
    EXPECT_FALSE(files.make_folder(root + "/dest/master/PRIVATE")) << "a folder whose name may not be on the drive";
  }
  {
    FaultIo io(posix_io());
    io.offer_drive_flush();
    DurableFiles files(io, root + "/dest");
    ASSERT_TRUE(files.whole());
    ASSERT_TRUE(files.make_folder(root + "/dest/other/CLIP"));
    EXPECT_EQ(io.calls(FaultOp::flush_dir), 0u) << "the drive's whole flush puts the names there";
  }
}

}  // namespace
}  // namespace mk
