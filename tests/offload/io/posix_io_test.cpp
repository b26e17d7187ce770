// The Linux Io on real files: what only Linux has (links and pipes on a card, names that are
// not UTF-8, O_DIRECT and its cached fallback, permission refusals, the root volume). What
// every Io promises is in io_contract_test.cpp, which runs against this Io too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "offload/io/posix_io.h"
#include "platform/sys_error.h"
#include "support/temp_dir.h"

namespace mk {
namespace {
namespace fs = std::filesystem;

std::string read_through(FileReader& r, std::size_t piece) {
  std::string out, buf(piece, '\0');
  for (;;) {
    auto n = r.read(std::span<char>(buf.data(), buf.size()));
    EXPECT_TRUE(n) << (n ? "" : n.error().words());
    if (!n || *n == 0) return out;
    out.append(buf.data(), *n);
  }
}

void set_mtime(const fs::path& p, std::int64_t s, long ns) {
  timespec t[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(s), ns}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
}

// A caller decides by the kind and the number, never the words: each errno the engine tells
// apart maps to its kind, keeps its number and says the system's own message.
TEST(PosixErrors, SystemErrorsCarryKindMessageAndCode) {
  const std::pair<int, Kind> cases[] = {
      {ENOENT, Kind::notFound},        {ENOTDIR, Kind::notFound},         {ENODEV, Kind::notFound},
      {ENXIO, Kind::notFound},         {EACCES, Kind::permissionDenied},  {EPERM, Kind::permissionDenied},
      {EEXIST, Kind::alreadyExists},   {ENOSPC, Kind::storageFull},       {EDQUOT, Kind::storageFull},
      {EFBIG, Kind::storageFull},      {EROFS, Kind::readOnly},           {EIO, Kind::other},
      {ENOTCONN, Kind::other},
  };
  for (const auto& [code, kind] : cases) {
    const Failure e = io_error_from_errno(code);
    EXPECT_EQ(e.kind, kind) << code;
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.words(), os_error_text(code));
    EXPECT_TRUE(e.words().ends_with(" (os error " + std::to_string(code) + ")")) << e.words();
  }
}

TEST(PosixListing, SortedByBytesWithLinksRecordedNotFollowed) {
  test::TempDir dir;
  const fs::path root = dir / "card";
  fs::create_directories(root / "DCIM/100MEDIA");
  fs::create_directories(root / "empty/deeper");
  test::write_file(root / "DCIM/100MEDIA/A.MP4", "12345");
  test::write_file(root / "._A.MP4", "x");
  test::write_file(root / "B", "");
  test::write_file(root / "a", "");
  test::write_file(root / "Ünïcode é.mov", "u");
  test::write_file(root / "bad\xff.wav", "b");
  fs::create_directories(dir / "elsewhere/inside");
  test::write_file(dir / "elsewhere/inside/f", "never listed");
  fs::create_directory_symlink(dir / "elsewhere", root / "link-to-folder");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  set_mtime(root / "a", -1, 500000000);  // 1969-12-31T23:59:59.5Z

  auto listing = posix_io().list_folder(root.string());
  ASSERT_TRUE(listing) << listing.error().words();
  std::vector<std::string> rels;
  for (const auto& e : *listing) rels.push_back(e.rel);
  // Names are the bytes the folder gave, not a readable form of them; the pipe is named, never
  // opened.
  EXPECT_EQ(rels, (std::vector<std::string>{"._A.MP4", "B", "DCIM/100MEDIA/A.MP4", "a", "bad\xff.wav", "link-to-folder",
                                            "pipe", "\xc3\x9c" "n\xc3\xaf" "code \xc3\xa9.mov"}));
  const Entry& a = (*listing)[3];
  EXPECT_EQ(a.mtime_s, -1);
  EXPECT_EQ(a.mtime_ns, 500000000u);
  const Entry& l = (*listing)[5];
  EXPECT_EQ(l.kind, EntryKind::link);
  EXPECT_EQ(l.size, 0u);
  EXPECT_EQ((*listing)[2].size, 5u);
  EXPECT_EQ((*listing)[6].kind, EntryKind::special);
  EXPECT_EQ((*listing)[6].size, 0u);
  auto bad = posix_io().open_unbuffered((root / "bad\xff.wav").string());
  ASSERT_TRUE(bad) << bad.error().words();
}

// A FIFO, a socket or a device put where a file was never holds up the open that meant to read
// it (an ordinary open of a FIFO waits for a writer for ever): it fails at once by its kind.
TEST(PosixReader, WhatIsntAFileFailsAtOnceWithoutWaiting) {
  test::TempDir dir;
  const fs::path fifo = dir / "A001.MOV";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/null")}) {
    std::atomic<bool> done{false};
    std::optional<Result<std::unique_ptr<FileReader>>> opened;
    std::thread t([&] {
      opened = posix_io().open_unbuffered(path);
      done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!done) {
      // Let the stuck open go (a writer arrives) before failing, so the test itself ends.
      int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      t.join();
      if (w >= 0) ::close(w);
      FAIL() << "the open of " << path << " waited";
    }
    t.join();
    ASSERT_TRUE(opened && !*opened) << path;
    EXPECT_EQ(opened->error().kind, Kind::notRegular) << path;
  }
}

TEST(PosixListing, EmptyRootsAndFailures) {
  test::TempDir dir;
  auto missing = posix_io().list_folder((dir / "nope").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::notFound);
  EXPECT_EQ(missing.error().words(), "No such file or directory (os error 2)");

  if (::geteuid() == 0) {
    std::cout << "running as root: folder permissions can't be refused, skipping that part\n";
    return;
  }
  fs::create_directories(dir / "card/DCIM/locked");
  fs::create_directories(dir / "card/System Volume Information/locked");
  fs::create_directories(dir / "card/$RECYCLE.BIN/x/locked");
  for (const char* p : {"card/DCIM/locked", "card/System Volume Information/locked", "card/$RECYCLE.BIN/x/locked"})
    fs::permissions(dir / p, fs::perms::none);
  auto refused = posix_io().list_folder((dir / "card").string());
  fs::permissions(dir / "card/DCIM/locked", fs::perms::owner_all);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().words(), "DCIM/locked: Permission denied (os error 13)");
  EXPECT_EQ(refused.error().kind, Kind::permissionDenied);
  EXPECT_TRUE(posix_io().list_folder((dir / "card").string()));  // the system folders stay silent
}

TEST(PosixFiles, NewFilesAreExclusiveAndTimesApply) {
  test::TempDir dir;
  const std::string target = (dir / "copy.mavikord-part").string();
  auto w = posix_io().create_new(target);
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->write_all("hello"));
  ASSERT_TRUE((*w)->set_modified(UnixTime{1718012345, 123456789}));
  ASSERT_TRUE((*w)->flush());
  w->reset();
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1718012345);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);

  fs::create_symlink(dir / "nowhere", dir / "dangling");
  auto through_link = posix_io().create_new((dir / "dangling").string());
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().kind, Kind::alreadyExists);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  auto old = posix_io().create_new((dir / "old").string());
  ASSERT_TRUE(old);
  ASSERT_TRUE((*old)->set_modified(UnixTime{1000, 0}));
  ASSERT_TRUE((*old)->set_modified(UnixTime{-11644473600, 0}));  // 1601: not applied
  old->reset();
  ASSERT_EQ(::stat((dir / "old").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000);
}

TEST(PosixRename, NeverReplacesEvenUnderARace) {
  test::TempDir dir;
  // Many writers race for one free name: exactly one wins, the name holds the winner's bytes
  // and every loser keeps its own file.
  for (int round = 0; round < 20; ++round) {
    const std::string name = (dir / ("race" + std::to_string(round))).string();
    constexpr int kWriters = 8;
    for (int w = 0; w < kWriters; ++w) test::write_file(name + ".part" + std::to_string(w), "writer " + std::to_string(w));
    std::atomic<int> wins{0}, exists{0}, winner{-1};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
      threads.emplace_back([&, w] {
        while (!go) std::this_thread::yield();
        auto s = posix_io().rename_no_replace(name + ".part" + std::to_string(w), name);
        if (s) {
          ++wins;
          winner = w;
        } else if (s.error().kind == Kind::alreadyExists) {
          ++exists;
        }
      });
    go = true;
    for (auto& t : threads) t.join();
    ASSERT_EQ(wins, 1);
    ASSERT_EQ(exists, kWriters - 1);
    EXPECT_EQ(test::read_file(name), "writer " + std::to_string(winner.load()));
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(fs::exists(name + ".part" + std::to_string(w)), w != winner);
  }
}

bool on_fs_type(const std::string& path, const char* type) {
  auto v = posix_io().volume_info(path);
  return v.fsType && *v.fsType == type;
}

TEST(PosixRead, DirectOnExt4AndCountedFallbackWhereRefused) {
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);

  test::TempDir dir;
  if (!on_fs_type(dir.str(), "ext4")) {
    std::cout << "the temporary folder " << dir.str() << " is not on ext4; the system test covers a loop-mounted one\n";
  } else {
    const std::string path = (dir / "copy.bin").string();
    test::write_file(path, data);
    PosixIo io;
    auto r = io.open_unbuffered(path);
    ASSERT_TRUE(r) << r.error().words();
    EXPECT_TRUE((*r)->unbuffered());
    EXPECT_EQ(read_through(**r, 1'000'003), data);
    EXPECT_EQ(io.direct_opens(), 1u);
    EXPECT_EQ(io.cached_fallbacks(), 0u);

    // A buffer on a 4096-byte boundary is filled by the device itself; one that isn't goes
    // through the reader's window. Taking turns, the bytes still come in order, the last
    // short read included, and every read stays past the cache.
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{8} << 20, std::size_t{4096}}) {
      SCOPED_TRACE(piece);
      auto reader = io.open_unbuffered(path);
      ASSERT_TRUE(reader) << reader.error().words();
      std::unique_ptr<char, decltype(&std::free)> aligned(static_cast<char*>(std::aligned_alloc(4096, piece + 4096)), &std::free);
      std::string got;
      for (int turn = 0;; ++turn) {
        char* at = aligned.get() + (turn % 3 == 2 ? 1 : 0);
        auto n = (*reader)->read(std::span<char>(at, piece));
        ASSERT_TRUE(n) << n.error().words();
        if (*n == 0) break;
        got.append(at, *n);
      }
      EXPECT_EQ(got.size(), data.size());
      EXPECT_TRUE(got == data);
      EXPECT_TRUE((*reader)->unbuffered());
    }
    EXPECT_EQ(io.cached_fallbacks(), 0u);
  }

  // tmpfs takes O_DIRECT from Linux 6.6 on, yet every read of it is a read of memory: it is
  // read the cached way, the reader says so, the count says the same, and the bytes are right.
  if (fs::is_directory("/dev/shm") && on_fs_type("/dev/shm", "tmpfs")) {
    const std::string shm = "/dev/shm/mavikord-io-test-" + std::to_string(::getpid());
    test::write_file(shm, data);
    PosixIo io;
    auto r = io.open_unbuffered(shm);
    ASSERT_TRUE(r) << r.error().words();
    EXPECT_FALSE((*r)->unbuffered());
    EXPECT_EQ(read_through(**r, 65536), data);
    r->reset();
    fs::remove(shm);
    EXPECT_EQ(io.direct_opens(), 0u);
    EXPECT_EQ(io.cached_fallbacks(), 1u);
    EXPECT_EQ(io.open_unbuffered(shm).error().kind, Kind::notFound);
  }

  // procfs refuses O_DIRECT on every kernel: the cached fallback is taken and counted.
  PosixIo io;
  auto r = io.open_unbuffered("/proc/version");
  ASSERT_TRUE(r) << r.error().words();
  EXPECT_FALSE((*r)->unbuffered());
  EXPECT_EQ(read_through(**r, 7), posix_io().read_all("/proc/version").value());
  EXPECT_EQ(io.cached_fallbacks(), 1u);
  EXPECT_EQ(io.direct_opens(), 0u);
}

// How many of the file's pages the system holds in its cache now.
std::size_t cached_pages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  const std::size_t size = static_cast<std::size_t>(st.st_size), page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  EXPECT_NE(map, MAP_FAILED);
  std::vector<unsigned char> resident((size + page - 1) / page);
  EXPECT_EQ(::mincore(map, size, resident.data()), 0);
  ::munmap(map, size);
  return static_cast<std::size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char c) { return c & 1; }));
}

// A copy goes to a drive past the system's cache: its bytes are read back past the cache
// anyway, and setting up fresh cache pages for them took most of an offload's processor time.
// Only a tail short of a whole block goes through the cache. On tmpfs, which is memory, the
// cached way is kept and the bytes are the same.
// A direct read asks only for the blocks the file holds, yet every size reads whole, through
// both buffers, and a file that grows after its first read is still read to its new end.
TEST(PosixRead, DirectReadsSizedToTheFileReadEverySizeAndAGrowingFileToItsEnd) {
  test::TempDir dir;
  if (!on_fs_type(dir.str(), "ext4")) GTEST_SKIP() << "the temporary folder " << dir.str() << " is not on ext4";
  PosixIo io;
  auto pattern = [](std::size_t n, int seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 13 + seed);
    return s;
  };
  std::unique_ptr<char, decltype(&std::free)> aligned(static_cast<char*>(std::aligned_alloc(4096, (8u << 20) + 4096)), &std::free);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
                           std::size_t{51'200}, (std::size_t{8} << 20) + 1}) {
    for (bool through_window : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (through_window ? " through the window" : " into the caller's buffer"));
      const std::string path = (dir / ("f" + std::to_string(size))).string();
      const std::string data = pattern(size, 1);
      test::write_file(path, data);
      auto reader = io.open_unbuffered(path);
      ASSERT_TRUE(reader) << reader.error().words();
      std::string got;
      char* at = aligned.get() + (through_window ? 1 : 0);
      for (int turn = 0; turn < 10'000; ++turn) {
        auto n = (*reader)->read(std::span<char>(at, 8u << 20));
        ASSERT_TRUE(n) << n.error().words();
        if (*n == 0) break;
        got.append(at, *n);
      }
      EXPECT_TRUE(got == data) << got.size();
      EXPECT_TRUE((*reader)->unbuffered());
    }
  }
  // Grows by a block and a half after a first read that took it whole: the rest is read too.
  const std::string path = (dir / "growing").string();
  const std::string first = pattern(8192, 2), more = pattern(6000, 3);
  test::write_file(path, first);
  auto reader = io.open_unbuffered(path);
  ASSERT_TRUE(reader) << reader.error().words();
  std::string got;
  auto n = (*reader)->read(std::span<char>(aligned.get(), 8u << 20));
  ASSERT_TRUE(n) << n.error().words();
  got.append(aligned.get(), *n);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << more;
  }
  for (int turn = 0; turn < 100; ++turn) {
    n = (*reader)->read(std::span<char>(aligned.get(), 8u << 20));
    ASSERT_TRUE(n) << n.error().words();
    if (*n == 0) break;
    got.append(aligned.get(), *n);
  }
  EXPECT_TRUE(got == first + more) << got.size();
}

TEST(PosixWrite, CopiesGoPastTheCacheButTheirTails) {
  constexpr std::size_t kChunk = std::size_t{8} << 20;
  std::unique_ptr<char, decltype(&std::free)> chunk(static_cast<char*>(std::aligned_alloc(4096, kChunk)), &std::free);
  for (std::size_t i = 0; i < kChunk; ++i) chunk.get()[i] = static_cast<char>(i * 31 + i / 4096);
  const std::string_view whole(chunk.get(), kChunk), tail(chunk.get(), 100);
  const auto copy = [&](const std::string& path) {
    auto w = posix_io().create_new(path);
    ASSERT_TRUE(w) << w.error().words();
    ASSERT_TRUE((*w)->write_all(whole));
    ASSERT_TRUE((*w)->write_all(whole));
    ASSERT_TRUE((*w)->write_all(tail));
    ASSERT_TRUE((*w)->flush());
  };
  const std::string expected = std::string(whole) + std::string(whole) + std::string(tail);

  test::TempDir dir;
  if (!on_fs_type(dir.str(), "ext4")) {
    std::cout << "the temporary folder " << dir.str() << " is not on ext4; its copies aren't checked for the cache\n";
  } else {
    const std::string path = (dir / "A001.MOV.mavikord-part").string();
    copy(path);
    EXPECT_LE(cached_pages(path), 1u) << "the copy's pages stayed in the cache";
    EXPECT_TRUE(posix_io().read_all(path).value() == expected);
  }

  if (fs::is_directory("/dev/shm") && on_fs_type("/dev/shm", "tmpfs")) {
    const std::string shm = "/dev/shm/mavikord-write-test-" + std::to_string(::getpid());
    copy(shm);
    EXPECT_TRUE(posix_io().read_all(shm).value() == expected);
    fs::remove(shm);
  }
}

TEST(PosixVolume, RootVolumeIdentity) {
  auto v = posix_io().volume_info("/no/such/path/below/root");
  EXPECT_EQ(v.mount, "/");
  EXPECT_TRUE(v.fsType.has_value());
  EXPECT_FALSE(v.network);
  EXPECT_EQ(v.physical, v.device.has_value() && !v.device->starts_with("vol:"));
  EXPECT_TRUE(posix_io().free_space("/no/such/path").has_value());
}

}  // namespace
}  // namespace mk
