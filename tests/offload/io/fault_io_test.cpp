// The fault-injecting Io forwards real work and breaks exactly what a test asks for.
#include <gtest/gtest.h>

#include <chrono>

#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

// Each piece goes out as its own write_all call, so a planned fault's count matches a position in
// `pieces`. The first error ends the copy and goes back to the caller, and the writer is released
// on return.
Status write_file_via(const Io& io, const std::string& path, const std::vector<std::string>& pieces) {
  auto w = io.create_new(path);
  if (!w) return std::unexpected(w.error());
  for (const auto& p : pieces)
    if (auto s = (*w)->write_all(p); !s) return s;
  return (*w)->flush();
}

TEST(FaultIo, FailsTheNthCallOfAChosenPathOnly) {
  test::TempDir dir;
  FaultIo io(posix_io());
  // The fault matches any path holding "dest2" and counts only that path's writes, so four writes
  // to dest1.bin don't bring it closer.
  io.add_fault(PlannedFault{FaultOp::write, "dest2", 3, false, Failure("No space left on device (os error 28)", Kind::storageFull)});
  const std::string one = (dir / "dest1.bin").string(), two = (dir / "dest2.bin").string();
  ASSERT_TRUE(write_file_via(io, one, {"a", "b", "c", "d"}));
  // "a" and "b" land, "c" is the third write and fails, and "d" is not tried.
  auto s = write_file_via(io, two, {"a", "b", "c", "d"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, Kind::storageFull);
  EXPECT_EQ(test::read_file(one), "abcd");
  EXPECT_EQ(test::read_file(two), "ab");  // the real file got exactly what came before the fault
  EXPECT_EQ(io.calls(FaultOp::write, "dest2"), 3u);
  // The failed call counts too: 4 writes for dest1 and 3 for dest2 make 7.
  EXPECT_EQ(io.calls(FaultOp::write), 7u);

  // With `true` the fault stays on after its first hit, so the second rename fails as well.
  io.add_fault(PlannedFault{FaultOp::rename, "x.part", 1, true, Failure{}});
  test::write_file(dir / "x.part", "x");
  EXPECT_FALSE(io.rename_no_replace((dir / "x.part").string(), (dir / "x").string()));
  EXPECT_FALSE(io.rename_no_replace((dir / "x.part").string(), (dir / "x").string()));
  io.clear();
  // The same move now works, so the two refused ones left the source in place and the target name
  // free.
  EXPECT_TRUE(io.rename_no_replace((dir / "x.part").string(), (dir / "x").string()));
}

TEST(FaultIo, ShortWritesStillLandWholeAndZeroWritesFail) {
  test::TempDir dir;
  FaultIo io(posix_io());
  // At most 3 bytes go per write, so 1000 bytes need at least 334 writes. The counting byte
  // pattern shows a piece lost or written twice.
  io.short_writes("slow", 3);
  std::string data(1000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
  ASSERT_TRUE(write_file_via(io, (dir / "slow.bin").string(), {data}));
  EXPECT_EQ(test::read_file(dir / "slow.bin"), data);
  // A write that takes 0 bytes makes no progress, so write_all has to give up with an error
  // instead of looping.
  io.short_writes("stuck", 0);
  auto s = write_file_via(io, (dir / "stuck.bin").string(), {"x"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().words(), "failed to write whole buffer");
}

TEST(FaultIo, VanishedDevicesFailOpenHandlesAndLookEmpty) {
  test::TempDir dir;
  FaultIo io(posix_io());
  const std::string path = (dir / "card" / "A.MP4").string();
  std::filesystem::create_directories(dir / "card");
  test::write_file(path, std::string(5000, 'a'));
  auto r = io.open_unbuffered(path);
  ASSERT_TRUE(r);
  char buf[100];
  // Only 100 of 5000 bytes are read here, so the failure after vanish can't be mistaken for the
  // end of the file.
  ASSERT_TRUE((*r)->read(buf));
  io.vanish((dir / "card").string());
  auto after = (*r)->read(buf);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, Kind::notFound);
  EXPECT_FALSE(io.list_folder((dir / "card").string()));
  EXPECT_TRUE(io.read_dir((dir / "card").string()).value().empty());
  EXPECT_EQ(io.metadata(path).value(), std::nullopt);
  EXPECT_EQ(io.volume_info(path), VolumeInfo{});
  EXPECT_EQ(io.free_space(path), std::nullopt);
  EXPECT_EQ(io.allocation_unit(path), std::nullopt);
}

TEST(FaultIo, StallsThrottlesAndCachedReaders) {
  test::TempDir dir;
  FaultIo io(posix_io());
  const std::string path = (dir / "f.bin").string();
  test::write_file(path, std::string(200000, 'z'));
  io.throttle("f.bin", 1'000'000);  // 200 kB at 1 MB/s: about 0.2 s
  io.force_cached("f.bin");
  auto t0 = std::chrono::steady_clock::now();
  auto r = io.open_unbuffered(path);
  ASSERT_TRUE(r);
  EXPECT_FALSE((*r)->unbuffered());
  std::string buf(65536, '\0');
  std::size_t total = 0;
  for (;;) {
    auto n = (*r)->read(std::span<char>(buf.data(), buf.size()));
    ASSERT_TRUE(n);
    if (*n == 0) break;
    total += *n;
  }
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(total, 200000u);
  EXPECT_GE(took, std::chrono::milliseconds(180));
  EXPECT_LT(took, std::chrono::seconds(3));

  // Dropping the throttle leaves the stall as the only planned delay in the timing below.
  io.clear();
  io.stall("f.bin", std::chrono::milliseconds(50));
  io.fake_free_space("f.bin", 12345);
  EXPECT_EQ(io.free_space(path), 12345u);
  io.fake_allocation_unit("f.bin", 131072);
  EXPECT_EQ(io.allocation_unit(path), 131072u);
  EXPECT_EQ(io.allocation_unit(dir.str()), posix_io().allocation_unit(dir.str()));
  t0 = std::chrono::steady_clock::now();
  // "f.bin.part" contains "f.bin", so the stall applies to it. The clock covers both create and
  // write, whichever of them waits.
  auto w = io.create_new((dir / "f.bin.part").string());
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->write_all("x"));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace mk
