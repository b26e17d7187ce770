// The Linux Io on a real ext4 volume of its own: a loop-mounted image (needs root).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "offload/card.h"
#include "offload/io/posix_io.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace mk {
namespace {
namespace fs = std::filesystem;

bool run(const std::vector<std::string>& argv, std::string* why) {
  ProcessOptions opts;
  opts.time_limit = std::chrono::seconds(30);
  auto r = run_process(argv, opts);
  if (r && r->succeeded()) return true;
  *why = argv[0] + ": " + (r ? r->err : r.error());
  return false;
}

// Bytes this thread has had fetched from storage so far (task I/O accounting); none where the
// kernel doesn't keep it.
std::optional<std::uint64_t> thread_read_bytes() {
  std::ifstream in("/proc/thread-self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == "read_bytes:") return value;
  return std::nullopt;
}

std::string read_through(FileReader& r) {
  std::string got, buf(1 << 20, '\0');
  for (;;) {
    auto n = r.read(std::span<char>(buf.data(), buf.size()));
    if (!n) return "read failed: " + n.error().words();
    if (*n == 0) return got;
    got.append(buf.data(), *n);
  }
}

class LoopExt4 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a loop image";
    image_ = (dir_ / "card.img").string();
    mount_ = (dir_ / "mnt").string();
    fs::create_directory(mount_);
    std::string why;
    if (!run({"truncate", "-s", "24M", image_}, &why) ||
        !run({"mkfs.ext4", "-q", "-F", "-L", "MKCARD", "-U", "1a2b3c4d-0000-4000-8000-00000000abcd", image_}, &why) ||
        !run({"mount", "-o", "loop", image_, mount_}, &why))
      GTEST_SKIP() << "no loop-mounted ext4 here (" << why << ")";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
  }
  test::TempDir dir_;
  std::string image_, mount_;
  bool mounted_ = false;
};

// An ext4 drive takes one flush for every file written on it since the flush was opened; a
// folder that isn't there offers none.
TEST_F(LoopExt4, IsFlushedWholeWhereItsFolderIs) {
  PosixIo io;
  EXPECT_EQ(io.drive_flush(mount_ + "/missing"), nullptr);
  auto drive = io.drive_flush(mount_);
  ASSERT_NE(drive, nullptr) << "an ext4 drive offered no whole flush";
  for (const char* name : {"/A001.MOV", "/A002.MOV"}) {
    auto w = io.create_new(mount_ + name);
    ASSERT_TRUE(w) << w.error().words();
    ASSERT_TRUE((*w)->write_all(std::string(100000, 'x')));
  }
  auto flushed = drive->flush();
  EXPECT_TRUE(flushed) << flushed.error().words();
}

// A file system whose syncfs may do nothing (tmpfs here, as FUSE and network shares) offers no
// whole flush: a copy there is flushed on its own, or a power cut could still take it.
TEST(Tmpfs, OffersNoWholeFlush) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  test::TempDir dir;
  const std::string mount = (dir / "mnt").string();
  fs::create_directory(mount);
  std::string why;
  if (!run({"mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", mount}, &why)) GTEST_SKIP() << "no tmpfs here (" << why << ")";
  EXPECT_EQ(PosixIo().drive_flush(mount), nullptr);
  ::umount2(mount.c_str(), MNT_DETACH);
}

TEST_F(LoopExt4, ReadBackOpensPastTheCache) {
  const std::string path = mount_ + "/A001.MOV";
  std::string data(1 << 20, 'q');
  test::write_file(path, data);
  PosixIo io;
  auto r = io.open_unbuffered(path);
  ASSERT_TRUE(r) << r.error().words();
  EXPECT_TRUE((*r)->unbuffered());
  std::string got, buf(300000, '\0');
  for (;;) {
    auto n = (*r)->read(std::span<char>(buf.data(), buf.size()));
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(buf.data(), *n);
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(io.direct_opens(), 1u);
  EXPECT_EQ(io.cached_fallbacks(), 0u);
}

// A copy just written is still in the page cache: a read that says it went past the cache
// must have fetched the whole file from the device, and a cached read fetches none of it.
TEST_F(LoopExt4, ReadBackBytesComeFromTheDevice) {
  if (!thread_read_bytes()) GTEST_SKIP() << "this kernel keeps no per-thread I/O counts (/proc/thread-self/io)";
  const std::string path = mount_ + "/A002.MOV";
  std::string data(4 * 1024 * 1024 + 1234, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 8192);
  test::write_file(path, data);
  ASSERT_TRUE(posix_io().flush_file(path));

  const std::uint64_t before_cached = *thread_read_bytes();
  EXPECT_EQ(posix_io().read_all(path).value(), data);
  const std::uint64_t cached = *thread_read_bytes() - before_cached;
  EXPECT_LT(cached, data.size()) << "the file should still be in the page cache";

  PosixIo io;
  const std::uint64_t before = *thread_read_bytes();
  auto r = io.open_unbuffered(path);
  ASSERT_TRUE(r) << r.error().words();
  EXPECT_EQ(read_through(**r), data);
  const std::uint64_t fetched = *thread_read_bytes() - before;
  EXPECT_TRUE((*r)->unbuffered());
  EXPECT_GE(fetched, data.size()) << "read past the cache, yet only " << fetched << " bytes came from the device";
}

// Whether every page of the file is in the system's cache now.
bool all_cached(const std::string& path, std::size_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return false;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((size + page - 1) / page);
  const bool ok = ::mincore(map, size, resident.data()) == 0;
  ::munmap(map, size);
  return ok && std::all_of(resident.begin(), resident.end(), [](unsigned char c) { return (c & 1) != 0; });
}

// A small copy, written whole at once, goes through the cache and reaches the drive by the
// drive's whole flush; its read-back still fetches every byte from the device, not from the
// pages the write left in the cache (read once through the cache again here, for a program
// that drops the machine's caches meanwhile).
TEST_F(LoopExt4, ASmallCopyWrittenThroughTheCacheReadsBackFromTheDevice) {
  if (!thread_read_bytes()) GTEST_SKIP() << "this kernel keeps no per-thread I/O counts (/proc/thread-self/io)";
  PosixIo io;
  auto drive = io.drive_flush(mount_);
  ASSERT_NE(drive, nullptr);
  const std::string path = mount_ + "/IMG_0001.JPG";
  constexpr std::size_t kSize = 49'152;  // whole blocks: none of it needs the cache
  std::unique_ptr<char, decltype(&std::free)> chunk(static_cast<char*>(std::aligned_alloc(4096, kSize)), &std::free);
  for (std::size_t i = 0; i < kSize; ++i) chunk.get()[i] = static_cast<char>(i * 7 + i / 4096);
  const std::string data(chunk.get(), kSize);
  {
    auto w = io.create_new(path);
    ASSERT_TRUE(w) << w.error().words();
    ASSERT_TRUE((*w)->write_all(std::string_view(chunk.get(), kSize)));
    EXPECT_TRUE(all_cached(path, kSize)) << "the small copy went past the cache";
    (*w)->start_flush();
  }
  ASSERT_TRUE(drive->flush());
  EXPECT_EQ(posix_io().read_all(path).value(), data);

  const std::uint64_t before = *thread_read_bytes();
  auto r = io.open_unbuffered(path);
  ASSERT_TRUE(r) << r.error().words();
  EXPECT_EQ(read_through(**r), data);
  EXPECT_TRUE((*r)->unbuffered());
  EXPECT_GE(*thread_read_bytes() - before, data.size()) << "the read-back was answered from the cache";
}

TEST_F(LoopExt4, VolumeIdentityAndSerial) {
  auto v = posix_io().volume_info(mount_ + "/not/yet/made");
  EXPECT_EQ(v.mount, mount_ + "/");
  EXPECT_EQ(v.fsType, "ext4");
  EXPECT_EQ(v.volumeId, "vol:1a2b3c4d-0000-4000-8000-00000000abcd");
  ASSERT_TRUE(v.device);
  EXPECT_TRUE(v.device->starts_with("/dev/loop")) << *v.device;
  EXPECT_TRUE(v.physical);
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
  Status s;
  for (int i = 0; i < 64 && s; ++i) s = (*w)->write_all(chunk);
  if (s) s = (*w)->flush();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, Kind::storageFull);
  EXPECT_EQ(s.error().words(), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace mk
