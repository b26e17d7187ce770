// Files written as their bytes arrive: the bytes land whole and in order, a name already taken
// (a leftover, a planted link) is replaced and never written through, and the writeback lane
// gives every descriptor back however many files pass through it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/stream_file.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Bytes that differ by position, so a piece written twice, dropped or out of order shows.
std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed + i / 4096) & 0xff);
  return s;
}

// Whether the file's bytes reach the drive without an error the system kept for them.
bool flushes(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

// Writes `bytes` in pieces of the sizes given, in turn.
Status write_whole(const fs::path& p, const std::string& bytes, WritebackLane* lane, std::vector<std::size_t> pieces) {
  MK_ASSIGN(f, StreamFile::create(p.string(), lane));
  for (std::size_t at = 0, i = 0; at < bytes.size(); at += pieces[i++ % pieces.size()])
    MK_TRY(f.write(std::string_view(bytes).substr(at, pieces[i % pieces.size()])));
  return f.finish();
}

TEST(StreamFile, ATakenNameIsEmptiedOrReplacedNeverWrittenThrough) {
  test::TempDir tmp;
  write_file(tmp / "target", "keep me");
  struct Case {
    const char* what;
    void (*plant)(const fs::path& at, const fs::path& target);
  } cases[] = {
      {"nothing there", [](const fs::path&, const fs::path&) {}},
      {"a leftover longer than the new bytes", [](const fs::path& at, const fs::path&) { write_file(at, std::string(5000, 'x')); }},
      {"a link to another file", [](const fs::path& at, const fs::path& target) { fs::create_symlink(target, at); }},
      {"a link to nowhere", [](const fs::path& at, const fs::path&) { fs::create_symlink("/nonexistent/dir/file", at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path at = tmp / ".a.jpg.part";
    std::error_code ec;
    fs::remove(at, ec);
    c.plant(at, tmp / "target");
    ASSERT_TRUE(write_whole(at, "new", nullptr, {2}));
    EXPECT_FALSE(fs::is_symlink(at));
    EXPECT_EQ(read_file(at), "new");
    EXPECT_EQ(read_file(tmp / "target"), "keep me");
  }
}

TEST(StreamFile, ThroughALaneTheBytesLandWholeAndEveryDescriptorComesBack) {
  test::TempDir tmp;
  const std::size_t before = open_descriptors();
  // Large files start in steps while they are written; small ones at their end. More files
  // than the lane holds at once, so handing over has to wait for it.
  const std::string large = pattern((20 << 20) + 12345, 7);
  {
    WritebackLane lane;
    ASSERT_TRUE(write_whole(tmp / "large", large, &lane, {512 * 1024}));
    // Pieces of every size, as a download hands them over.
    ASSERT_TRUE(write_whole(tmp / "mixed", large, &lane, {1000, 300000, 3, 16384, 700000}));
    for (unsigned i = 0; i < 300; ++i) ASSERT_TRUE(write_whole(tmp / std::to_string(i), pattern(4096 + i, i), &lane, {1000}));
    // An unfinished file dropped with the lane still open (a failed fetch) gives its descriptor back too.
    auto dropped = StreamFile::create((tmp / "dropped").string(), &lane);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->write(pattern(9 << 20, 1)));
  }
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_TRUE(read_file(tmp / "large") == large);
  EXPECT_TRUE(read_file(tmp / "mixed") == large);
  for (unsigned i = 0; i < 300; ++i) ASSERT_TRUE(read_file(tmp / std::to_string(i)) == pattern(4096 + i, i)) << i;
  EXPECT_EQ(fs::file_size(tmp / "dropped"), 9u << 20);
  for (const char* name : {"large", "mixed"}) EXPECT_TRUE(flushes(tmp / name)) << name;
}

}  // namespace
}  // namespace mk
