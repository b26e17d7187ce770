// The one durability rule meeting drives that fail: a write the drive refuses after the program's
// own write has returned (the system's write-back) must come back from the flush, whether the
// file system takes one flush for all or each file and folder is flushed by itself (the files
// a task writes, put on the drive through the Linux Io). The drives
// are images on loop devices whose backing store is a tmpfs far smaller than the image, so
// the drive takes the first megabytes and refuses the rest when the system writes them out
// (root, loop devices, and FUSE for exFAT needed; each test says what is missing and skips).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "offload/io/durable_files.h"
#include "offload/io/posix_io.h"
#include "platform/file_system_flush.h"
#include "platform/process.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

namespace fs = std::filesystem;

using test::tool_error;

// A 64 MiB drive whose device holds 4 MiB: mounted through the kernel (ext4) or its FUSE program
// (exFAT) on a loop device. Unmounted and detached when it goes, whatever happened.
class FillingDrive {
 public:
  explicit FillingDrive(const std::string& kind) {
    if (::geteuid() != 0) { why_ = "needs root for tmpfs, loop devices and mounts"; return; }
    if (kind == "exfat" && !fs::exists("/dev/fuse")) { why_ = "no /dev/fuse here"; return; }
    backing_ = (dir_ / "backing").string();
    mount_ = (dir_ / "drive").string();
    fs::create_directories(backing_);
    fs::create_directories(mount_);
    if (auto e = tool_error({"mount", "-t", "tmpfs", "-o", "size=4M", "tmpfs", backing_})) { why_ = *e; return; }
    backing_mounted_ = true;
    const std::string image = backing_ + "/drive.img";
    { std::ofstream(image).close(); }
    fs::resize_file(image, 64 << 20);
    std::string dev;
    if (auto e = tool_error({"losetup", "-f", "--show", image}, &dev)) { why_ = "no loop device: " + *e; return; }
    while (!dev.empty() && (dev.back() == '\n' || dev.back() == ' ')) dev.pop_back();
    device_ = dev;
    const bool ext4 = kind == "ext4";
    const std::vector<std::string> mkfs =
        ext4 ? std::vector<std::string>{"mkfs.ext4", "-q", "-E", "lazy_itable_init=1,lazy_journal_init=1", device_}
             : std::vector<std::string>{"mkfs.exfat", device_};
    if (auto e = tool_error(mkfs)) { why_ = *e; return; }
    const std::vector<std::string> mount =
        ext4 ? std::vector<std::string>{"mount", device_, mount_} : std::vector<std::string>{"mount.exfat-fuse", device_, mount_};
    if (auto e = tool_error(mount)) { why_ = "mount failed: " + *e; return; }
    mounted_ = true;
  }
  ~FillingDrive() {
    if (mounted_ && ::umount2(mount_.c_str(), 0) != 0) ::umount2(mount_.c_str(), MNT_DETACH);
    if (!device_.empty()) (void)tool_error({"losetup", "-d", device_});
    if (backing_mounted_) ::umount2(backing_.c_str(), MNT_DETACH);
  }
  const std::string& skip_reason() const { return why_; }
  const std::string& mount() const { return mount_; }

  // Writes more than the device holds into `rel`; the write itself only fills the cache.
  std::string overfill(const std::string& rel) const {
    const std::string path = mount_ + "/" + rel;
    std::ofstream out(path, std::ios::binary);
    std::string piece(1 << 20, '\0');
    for (int i = 0; i < 12; ++i) {
      for (std::size_t k = 0; k < piece.size(); k += 4096) piece[k] = static_cast<char>(i * 7 + k / 4096);
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    EXPECT_TRUE(out.good()) << path;
    return path;
  }

 private:
  test::TempDir dir_;
  std::string backing_, mount_, device_;
  bool backing_mounted_ = false, mounted_ = false;
  std::string why_;
};

#define NEED(drive) \
  if (!(drive).skip_reason().empty()) GTEST_SKIP() << (drive).skip_reason()

// ext4 takes one flush for every file: the write the drive refused comes back from that flush,
// through the batch of files as through the flush itself.
TEST(FileSystemFlush, AWriteTheDriveRefusedComesBackFromTheOneFlush) {
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "the batch of files" : "the flush itself");
    FillingDrive drive("ext4");
    NEED(drive);
    auto whole = FileSystemFlush::open(drive.mount());
    ASSERT_TRUE(whole) << "ext4 takes one flush for all";
    DurableFiles files(posix_io(), drive.mount());
    ASSERT_TRUE(files.whole());
    const std::string path = drive.overfill("clip.mov");
    if (batch) {
      files.stored(path);
      auto flushed = files.on_disk();
      ASSERT_FALSE(flushed);
      EXPECT_EQ(flushed.error().at, FlushStop::At::drive);
    } else {
      auto flushed = whole->flush();
      ASSERT_FALSE(flushed);
      EXPECT_NE(flushed.error().code, 0);
    }
  }
}

// exFAT through its FUSE program may take a flush of the file system as a no-op: each file and
// folder is flushed by itself, and the write the drive refused comes back from that; a file
// recorded as stored that is no longer there is not on the drive either.
TEST(FileSystemFlush, WhereEachFileIsFlushedItsRefusedWriteAndItsAbsenceComeBack) {
  FillingDrive drive("exfat");
  NEED(drive);
  ASSERT_FALSE(FileSystemFlush::open(drive.mount())) << "a FUSE file system is flushed file by file";
  {
    DurableFiles files(posix_io(), drive.mount());
    ASSERT_FALSE(files.whole());
    std::ofstream(drive.mount() + "/small.jpg") << "jpeg";
    files.stored(drive.mount() + "/small.jpg");
    fs::remove(drive.mount() + "/small.jpg");
    auto s = files.on_disk();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().at, FlushStop::At::file);
    EXPECT_EQ(s.error().error.words(), "No such file or directory (os error 2)");
  }
  DurableFiles files(posix_io(), drive.mount());
  files.stored(drive.overfill("clip.mov"));
  auto s = files.on_disk();
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().error.words().find("os error"), std::string::npos) << s.error().error.words();
}

}  // namespace
}  // namespace mk
