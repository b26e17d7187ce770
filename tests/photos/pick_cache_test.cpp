// Cutting embedded JPEGs into the pick cache, and pruning it back under its budget.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "photos/pick_cache.h"
#include "support/picture_fixtures.h"
#include "support/temp_dir.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using test::names_in;

// A "raw" of `size` bytes with a JPEG start marker at `at`.
std::string raw_bytes(size_t size, size_t at) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char((i * 31 + 7) & 0xFF);
  s[at] = '\xFF';
  s[at + 1] = '\xD8';
  return s;
}

void set_mtime(const fs::path& p, std::int64_t seconds, long nanos = 0) {
  timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(PickCache, NamesFilesByTheirKeyText) {
  // FNV-1a 64 of "/r.nef|0|1000|5|2000", spelled out so a changed key order or hash shows.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : std::string("/r.nef|0|1000|5|2000")) h = (h ^ c) * 0x100000001b3ULL;
  char want[32];
  std::snprintf(want, sizeof want, "%016llx.jpg", static_cast<unsigned long long>(h));
  EXPECT_EQ(pick_cache_name("/r.nef", 0, 1000, 5, 2000), want);
  EXPECT_EQ(pick_cache_name("", 0, 0, 0, 0).size(), 20u);
}

TEST(PickCache, CutsExactlyTheRangeOrSaysWhyNot) {
  TempDir t;
  const fs::path raw = t / "a.nef";
  const std::string bytes = raw_bytes(20000, 5000);
  test::write_file(raw, bytes);
  const fs::path cache = t / "cache";
  struct Case {
    std::uint64_t start, length;
    const char* error;  // nullptr: cut
  } cases[] = {
      {5000, 999, "No usable embedded picture."},
      {5000, 400'000'001, "No usable embedded picture."},
      {5000, 400'000'000, "The embedded picture runs past the end of the file."},
      {5000, 1000, nullptr},
      {5000, 15000, nullptr},  // ends at the last byte
      {5000, 15001, "The embedded picture runs past the end of the file."},
      {UINT64_MAX - 500, 1000, "The embedded picture runs past the end of the file."},
      {5001, 1000, "The embedded picture isn't a JPEG."},  // D8 FF
      {4999, 1000, "The embedded picture isn't a JPEG."},
  };
  for (const auto& c : cases) {
    auto r = cut_embedded_jpeg(raw.string(), c.start, c.length, cache);
    if (!c.error) {
      ASSERT_TRUE(r) << c.start << "+" << c.length << ": " << r.error();
      EXPECT_EQ(test::read_file(*r), bytes.substr(c.start, c.length));
    } else {
      ASSERT_FALSE(r) << c.start << "+" << c.length;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_EQ(names_in(cache).size(), 2u) << "only the two cuts, no temporary";
  auto missing = cut_embedded_jpeg((t / "gone.nef").string(), 0, 1000, cache);
  EXPECT_EQ(missing.error(), "Couldn't read " + (t / "gone.nef").string() + ": No such file or directory (os error 2)");
  // A bad range never creates the folder.
  EXPECT_FALSE(cut_embedded_jpeg(raw.string(), 5000, 15001, t / "never"));
  EXPECT_FALSE(fs::exists(t / "never"));
}

TEST(PickCache, ReusesACutWithoutReadingTheRawAgain) {
  TempDir t;
  const fs::path raw = t / "a.nef", cache = t / "cache";
  test::write_file(raw, raw_bytes(9000, 100));
  set_mtime(raw, 1700000000);
  auto first = cut_embedded_jpeg(raw.string(), 100, 2000, cache);
  ASSERT_TRUE(first);
  const std::string cut = test::read_file(*first);
  // New bytes of the same size and time: a second call answers the old cut, so it never read them.
  test::write_file(raw, raw_bytes(9000, 100).replace(200, 10, "0123456789"));
  set_mtime(raw, 1700000000);
  auto again = cut_embedded_jpeg(raw.string(), 100, 2000, cache);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(test::read_file(*again), cut);
  // A touched raw is another picture; a cache file of the wrong size is cut again.
  set_mtime(raw, 1700000001);
  auto touched = cut_embedded_jpeg(raw.string(), 100, 2000, cache);
  ASSERT_TRUE(touched);
  EXPECT_NE(*touched, *first);
  test::write_file(*first, "short");
  set_mtime(raw, 1700000000);
  auto redone = cut_embedded_jpeg(raw.string(), 100, 2000, cache);
  ASSERT_TRUE(redone);
  EXPECT_EQ(test::read_file(*redone).size(), 2000u);
}

TEST(PickCache, CutsOfOnePictureAtOnceEachWriteTheirOwnTemporary) {
  TempDir t;
  const fs::path raw = t / "a.nef", cache = t / "cache";
  const std::string bytes = raw_bytes(3'000'000, 0);
  test::write_file(raw, bytes);
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(cache);
    std::vector<Result<fs::path>> results(4, fail(std::string("not run")));
    {
      std::vector<std::jthread> calls;
      for (int i = 0; i < 4; ++i) calls.emplace_back([&, i] { results[i] = cut_embedded_jpeg(raw.string(), 0, 2'500'000, cache); });
    }
    for (const auto& r : results) ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(test::read_file(*results[0]) == bytes.substr(0, 2'500'000));
    EXPECT_EQ(names_in(cache).size(), 1u);
  }
}

// Sparse files of the sizes asked for, with the times given, in listing-independent order.
void sparse(const fs::path& p, std::uint64_t size, std::int64_t mtime) {
  test::write_file(p, "");
  fs::resize_file(p, size);
  set_mtime(p, mtime);
}

TEST(PickCache, PrunesOldestFirstDownToTheBudget) {
  TempDir t;
  const fs::path cache = t / "cache";
  fs::create_directories(cache / "sub");
  set_mtime(cache / "sub", 100);
  sparse(cache / "old.jpg", 2'000'000'000, 1000);
  sparse(cache / "mid.jpg", 2'000'000'000, 2000);
  struct stat sub{};
  ASSERT_EQ(::stat((cache / "sub").c_str(), &sub), 0);
  sparse(cache / "new.jpg", 2'000'000'000 - std::uint64_t(sub.st_size), 3000);
  prune_cache_folder(cache, kPickCacheBudget);
  EXPECT_EQ(names_in(cache), (std::vector<std::string>{"mid.jpg", "new.jpg", "old.jpg", "sub"})) << "exactly the budget";
  fs::resize_file(cache / "new.jpg", fs::file_size(cache / "new.jpg") + 1);
  set_mtime(cache / "new.jpg", 3000);
  prune_cache_folder(cache, kPickCacheBudget);
  EXPECT_EQ(names_in(cache), (std::vector<std::string>{"mid.jpg", "new.jpg", "sub"}));
  // The file a call answers survives even as the oldest; the folder is never removed.
  sparse(cache / "answer.jpg", 3'000'000'000, 10);
  prune_cache_folder(cache, kPickCacheBudget, cache / "answer.jpg");
  EXPECT_EQ(names_in(cache), (std::vector<std::string>{"answer.jpg", "new.jpg", "sub"}));
  prune_cache_folder(t / "missing", 0);
}

}  // namespace
}  // namespace mk
