// The Linux Io on a real ext4 volume of its own: a loop-mounted image (needs root).
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

#include "offload/card.h"
#include "offload/io/posix_io.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace mk {
namespace {
namespace fs = std::filesystem;

// Gives each test a fresh 24 MB ext4 volume and checks the Linux Io against what the kernel and
// the filesystem really report. The fixture builds the volume with outside commands through run,
// which hands back the failing command's error text, so a machine that can't mount one skips the
// tests instead of failing them. Tests work below mount_, and TearDown detaches the volume before
// dir_, which holds the image and the mount point, is destroyed.
bool run(const std::vector<std::string>& argv, std::string* why) {
  ProcessOptions opts;
  opts.time_limit = std::chrono::seconds(30);
  auto r = run_process(argv, opts);
  if (r && r->succeeded()) return true;
  *why = argv[0] + ": " + (r ? r->err : r.error());
  return false;
}

class LoopExt4 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a loop image";
    image_ = (dir_ / "card.img").string();
    mount_ = (dir_ / "mnt").string();
    fs::create_directory(mount_);
    std::string why;
    // Order matters: mkfs.ext4 fills the size truncate gave the file, and mount needs the finished
    // filesystem.
    if (!run({"truncate", "-s", "24M", image_}, &why) ||
        !run({"mkfs.ext4", "-q", "-F", "-L", "MKCARD", "-U", "1a2b3c4d-0000-4000-8000-00000000abcd", image_}, &why) ||
        !run({"mount", "-o", "loop", image_, mount_}, &why))
      GTEST_SKIP() << "no loop-mounted ext4 here (" << why << ")";
    mounted_ = true;
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, hence mounted_; the lazy detach works even while a
    // file there is open.
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
  }
  test::TempDir dir_;
  std::string image_, mount_;
  bool mounted_ = false;
};

TEST_F(LoopExt4, ReadBackOpensPastTheCache) {
  const std::string path = mount_ + "/A001.MOV";
  std::string data(1 << 20, 'q');
  test::write_file(path, data);
  PosixIo io;
  auto r = io.open_unbuffered(path);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE((*r)->unbuffered());
  // 300000 doesn't divide 1 MiB: three full reads would leave 148576 bytes.
  std::string got, buf(300000, '\0');
  for (;;) {
    auto n = (*r)->read(std::span<char>(buf.data(), buf.size()));
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(buf.data(), *n);
  }
  EXPECT_EQ(got, data);
  // Cached reads would return the same bytes, so the counters prove the direct open.
  EXPECT_EQ(io.direct_opens(), 1u);
  EXPECT_EQ(io.cached_fallbacks(), 0u);
}

TEST_F(LoopExt4, VolumeIdentityAndSerial) {
  auto v = posix_io().volume_info(mount_ + "/not/yet/made");
  EXPECT_EQ(v.mount, mount_ + "/");
  EXPECT_EQ(v.fsType, "ext4");
  EXPECT_EQ(v.volumeId, "vol:1a2b3c4d-0000-4000-8000-00000000abcd");
  ASSERT_TRUE(v.device);
  EXPECT_TRUE(v.device->starts_with("/dev/loop")) << *v.device;
  EXPECT_TRUE(v.physical);
  // The last eight hex digits of the UUID given to mkfs.ext4, in upper case.
  EXPECT_EQ(card_volume_serial(mount_), "serial:0000ABCD");
  EXPECT_TRUE(is_whole_volume(mount_));
  EXPECT_TRUE(is_whole_volume(mount_ + "/"));
  fs::create_directory(mount_ + "/DCIM");
  EXPECT_FALSE(is_whole_volume(mount_ + "/DCIM"));
  auto free = posix_io().free_space(mount_);
  ASSERT_TRUE(free);
  EXPECT_LT(*free, 24u << 20);
}

TEST_F(LoopExt4, AFullDriveFailsTheWriteWithItsKind) {
  auto w = posix_io().create_new(mount_ + "/big.mavikord-part");
  ASSERT_TRUE(w);
  std::string chunk(1 << 20, 'x');
  IoStatus s;
  // Up to 64 MiB goes into 24 MiB, stopping at the first error.
  for (int i = 0; i < 64 && s; ++i) s = (*w)->write_all(chunk);
  if (s) s = (*w)->flush();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, IoErrorKind::storage_full);
  EXPECT_EQ(s.error().text, "No space left on device (os error 28)");
}

}  // namespace
}  // namespace mk
