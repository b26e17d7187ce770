// Speed verdicts at their thresholds, the speed test on a clock that moves with the bytes,
// and the speeds file's merge.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "cards/speed_test.h"
#include "cards/speeds.h"
#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "support/temp_dir.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// The speeds sit on both sides of each limit: 59.5 against 60.0 and 119.9 against 120.0 for a
// card, 249.9 against 250.0 for a drive. The verdict comes from the unrounded speed and only the
// advice rounds it, so 119.9 is printed as 120 MB/s and still falls below the limit. Ties go to
// the even number: 59.5 is shown as 60 and 58.5 as 58.
TEST(SpeedVerdict, Thresholds) {
  struct Case {
    const char* kind;
    std::optional<double> v;
    const char* verdict;
    const char* tone;
    std::optional<std::string> advice;
  } cases[] = {
      {"card", std::nullopt, "Not measured.", "warn", std::nullopt},
      {"card", 59.5, "The cable or the port.", "bad",
       "The card reads at about USB 2 speed (60 MB/s). Try the cable that came with it, plugged straight into the "
       "computer (not a hub or adapter), then check again."},
      {"card", 60.0, "The card itself is the limit.", "warn",
       "60 MB/s is about as fast as SD cards of this kind read; the reader and cable are fine."},
      {"card", 119.9, "The card itself is the limit.", "warn",
       "120 MB/s is about as fast as SD cards of this kind read; the reader and cable are fine."},
      {"card", 120.0, "Fine.", "ok", std::nullopt},
      {"drive", 58.5, "The cable or the port.", "bad",
       "It writes at about USB 2 speed (58 MB/s). Try the cable that came with it, plugged straight into the "
       "computer (not a hub or adapter), then check again."},
      {"drive", 249.9, "The drive itself.", "warn", "250 MB/s: a spinning hard drive or a slow SSD. The connection isn't the problem."},
      {"drive", 250.0, "Fine.", "ok", std::nullopt},
  };
  for (const auto& c : cases) {
    // A card is judged by its read speed and a drive by its write speed, so the value goes into a
    // different argument for each kind and the other stays empty.
    auto v = std::string(c.kind) == "card" ? speed_verdict(c.kind, c.v, std::nullopt) : speed_verdict(c.kind, std::nullopt, c.v);
    EXPECT_EQ(v.verdict, c.verdict) << c.kind << " " << c.v.value_or(-1);
    EXPECT_EQ(v.tone, c.tone);
    EXPECT_EQ(v.advice, c.advice);
  }
  // A megabyte is 10^6 bytes here: 1,073,741,824 bytes in 4.2 s are 255.65 MB/s, rounded to one
  // decimal.
  EXPECT_EQ(speed_from(1'073'741'824, std::chrono::milliseconds(4200)), 255.7);
  // One byte less than 32 MiB is too little to give a speed. With enough bytes, an elapsed time of
  // zero gives none either, so nothing is divided by zero.
  EXPECT_EQ(speed_from(33'554'431, std::chrono::seconds(1)), std::nullopt);
  EXPECT_EQ(speed_from(33'554'432, std::chrono::nanoseconds(0)), std::nullopt);
}

// An Io whose reads and writes move a shared clock at `rate` bytes a second.
class ClockedIo : public IoWrapper {
 public:
  // The rate is in bytes a second, so 60e6 stands for 60 MB/s.
  ClockedIo(const Io& base, double rate) : IoWrapper(base), rate_(rate) {}
  std::chrono::nanoseconds now() const { return std::chrono::nanoseconds(ns_.load()); }
  // Turns bytes into nanoseconds: 48 MiB at 60e6 is 50,331,648 * 1e9 / 60e6 = 838,860,800 ns. It
  // is const because the readers and writers hold the Io by const reference.
  void advance(std::size_t n) const { ns_ += static_cast<std::int64_t>(static_cast<double>(n) * 1e9 / rate_); }

  Result<std::unique_ptr<FileReader>> open_unbuffered(const std::string& p) const override {
    // A failed open is handed back as it came; only a working reader is wrapped. Bytes move the
    // clock only through the readers and writers wrapped in these two methods.
    auto r = base().open_unbuffered(p);
    if (!r) return r;
    return std::unique_ptr<FileReader>(new Reader(std::move(*r), *this));
  }
  Result<std::unique_ptr<FileWriter>> create_new(const std::string& p) const override {
    auto w = base().create_new(p);
    if (!w) return w;
    return std::unique_ptr<FileWriter>(new Writer(std::move(*w), *this));
  }

 private:
  struct Reader : FileReader {
    // Keeps a reference to the Io for its clock, so the ClockedIo has to outlive every reader and
    // writer it hands out.
    Reader(std::unique_ptr<FileReader> in, const ClockedIo& io) : in_(std::move(in)), io_(io) {}
    Result<std::size_t> read(std::span<char> buf) override {
      auto n = in_->read(buf);
      // Counts the bytes that arrived, not the size of the buffer: a short read costs its share,
      // and the end of the file or an error costs no time.
      if (n) io_.advance(*n);
      return n;
    }
    bool unbuffered() const override { return in_->unbuffered(); }
    std::unique_ptr<FileReader> in_;
    const ClockedIo& io_;
  };
  struct Writer : FileWriter {
    Writer(std::unique_ptr<FileWriter> out, const ClockedIo& io) : out_(std::move(out)), io_(io) {}
    Status write_all(std::string_view b) override {
      // The clock moves before the write is tried, so a write that fails has taken its time as
      // well.
      io_.advance(b.size());
      return out_->write_all(b);
    }
    Status flush() override { return out_->flush(); }
    Status set_modified(UnixTime t) override { return out_->set_modified(t); }
    std::unique_ptr<FileWriter> out_;
    const ClockedIo& io_;
  };
  double rate_;
  // Mutable so that const calls can move the clock, atomic so that one thread may read it while
  // another moves it.
  mutable std::atomic<std::int64_t> ns_{0};
};

// Limits for a test on the fake clock: 64 MiB at most, and no free space demanded, so the room on
// the machine's temp disk doesn't decide the result. The clock function holds the Io by reference,
// so these limits must not outlive it.
SpeedTestLimits clocked(const ClockedIo& io) {
  SpeedTestLimits l;
  l.byte_limit = 64ull << 20;
  l.min_free = 0;
  l.now = [&io] { return io.now(); };
  return l;
}

TEST(SpeedTest, CardAndDriveVerdictsOnAThrottledClock) {
  TempDir card, dest, records;
  // The largest file is read first; small photos don't get a look in.
  fs::resize_file((test::write_file(card / "DCIM/100/C0001.MP4", ""), card / "DCIM/100/C0001.MP4"), 48ull << 20);
  test::write_file(card / "DCIM/100/IMG_1.JPG", std::string(1000, 'x'));
  ClockedIo at60(posix_io(), 60e6);
  // Time passes only with bytes, so the result is exactly 60.0 on a machine of whatever speed.
  // That is the first value no longer blamed on the cable.
  auto r = drive_speed_test(at60, records.str(), {card.str()}, {}, clocked(at60));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, "card");
  EXPECT_EQ(r[0].readMbS, 60.0);
  EXPECT_EQ(r[0].verdict, "The card itself is the limit.");

  ClockedIo at250(posix_io(), 250e6);
  // The folder "Roll 1" doesn't exist yet. The result still carries the path that was asked for,
  // and the check below that dest is empty shows that no such folder is left behind.
  r = drive_speed_test(at250, records.str(), {}, {(dest / "Roll 1").string()}, clocked(at250));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].path, (dest / "Roll 1").string());
  EXPECT_EQ(r[0].writeMbS, 250.0);
  EXPECT_EQ(r[0].verdict, "Fine.");
  EXPECT_TRUE(fs::is_empty(dest.path())) << "the test file is removed";

  // On the computer's own disk a merely slow drive is fine; this temp folder is on it.
  ClockedIo at180(posix_io(), 180e6);
  r = drive_speed_test(at180, records.str(), {}, {dest.str()}, clocked(at180));
  EXPECT_EQ(r[0].verdict, "This computer's own disk.");
  EXPECT_EQ(r[0].tone, "ok");
  EXPECT_EQ(r[0].advice, "180 MB/s in this test. Fine for a copy, but it isn't a separate drive you can take away.");
}

TEST(SpeedTest, SmallCardFullDriveAndFailedWrite) {
  TempDir card, dest, records;
  // 31 MiB is below the 32 MiB a speed needs, so the card is listed but not measured.
  fs::resize_file((test::write_file(card / "A.MOV", ""), card / "A.MOV"), 31ull << 20);
  FaultIo io(posix_io());
  // One byte less than 1.25 GiB free, which the default limits turn down before a test file is
  // written.
  io.fake_free_space(dest.str(), 1'342'177'279);
  auto r = drive_speed_test(io, records.str(), {card.str()}, {dest.str()});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].readMbS, std::nullopt);
  EXPECT_EQ(r[0].verdict, "Not measured.");
  EXPECT_EQ(r[1].advice, "Too little free space for the test file.");
  EXPECT_EQ(r[1].tone, "warn");

  io.clear();
  // Error 28 is "no space left on device" on Linux. The write breaks off after the test file was
  // begun, so the empty folder checked below shows that the cleanup also runs on failure.
  io.add_fault({FaultOp::write, ".mavikord-speed-test-", 2, false, io_error_from_errno(28)});
  SpeedTestLimits l;
  l.min_free = 0;
  l.byte_limit = 32ull << 20;
  r = drive_speed_test(io, records.str(), {}, {dest.str()}, l);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].verdict, "Not measured.");
  EXPECT_EQ(r[0].advice->rfind("Couldn't write the test file: ", 0), 0u) << *r[0].advice;
  EXPECT_TRUE(fs::is_empty(dest.path()));
  EXPECT_TRUE(drive_speed_test(io, records.str(), {}, {}).empty());
  // None of these runs gave a speed, so no speeds file was started.
  EXPECT_FALSE(fs::exists(records / "speeds.json"));
}

// A read-back that went through the cache timed memory: the drive gets no read-back speed.
TEST(SpeedTest, NoReadBackSpeedThroughTheCache) {
  TempDir dest, records;
  SpeedTestLimits l;
  l.min_free = 0;
  l.byte_limit = 40ull << 20;
  l.time_limit = std::chrono::seconds(60);
  FaultIo io(posix_io());
  // Asks whether the temp folder's file system allows reads past the cache at all; tmpfs, for one,
  // may not. Without that the first half can't expect a read-back speed and is left out.
  const bool direct = posix_io().open_unbuffered((test::write_file(dest / "probe", "p"), dest / "probe").string()).value()->unbuffered();
  fs::remove(dest / "probe");
  if (direct) {
    auto r = drive_speed_test(io, records.str(), {}, {dest.str()}, l);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].readBackMbS.has_value());
  }
  // The test file's reader now reports cached reads. The write speed stays valid, so only the
  // read-back is dropped.
  io.force_cached(".mavikord-speed-test-");
  auto r = drive_speed_test(io, records.str(), {}, {dest.str()}, l);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].writeMbS.has_value());
  EXPECT_EQ(r[0].readBackMbS, std::nullopt);
  EXPECT_TRUE(fs::is_empty(dest.path()));
}

// A drive's record has no read speed. The time is fixed, as these tests don't look at it.
DeviceSpeed drive(std::string name, std::optional<double> w, std::optional<double> rb) {
  return DeviceSpeed{std::move(name), std::nullopt, w, rb, "2026-01-02T03:04:05Z"};
}

// The second save has no read-back for vol:a, so 300.0 stays while name and write speed are
// replaced. The card isn't in the second save at all and keeps its record.
TEST(SpeedRecords, MergeKeepsWhatANewMeasurementLacks) {
  TempDir dir;
  store_device_speeds(dir.str(), {{"vol:a", drive("A", 100.0, 300.0)}, {"card:serial:1", {"CARD", 80.5, {}, {}, "x"}}});
  store_device_speeds(dir.str(), {{"vol:a", drive("A (new)", 120.5, std::nullopt)}});
  auto m = load_device_speeds(dir.str());
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m["vol:a"].name, "A (new)");
  EXPECT_EQ(m["vol:a"].writeMbS, 120.5);
  EXPECT_EQ(m["vol:a"].readBackMbS, 300.0);
  EXPECT_EQ(m["card:serial:1"].readMbS, 80.5);
  EXPECT_EQ(m["card:serial:1"].writeMbS, std::nullopt);
}

TEST(SpeedRecords, ReadingRules) {
  TempDir dir;
  // Two forms are read: an array in the order name, read, write, read-back, time, and an object
  // whose missing speeds stay empty and whose unknown members are ignored.
  test::write_file(dir / "speeds.json", R"({"k":["N",null,1.5,2,"t"],"k2":{"name":"M","at":"t","x":1}})");
  auto m = load_device_speeds(dir.str());
  // Checked before the lookups: operator[] would add a missing "k2" with an empty read speed, and
  // the last check would pass on it.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m["k"].writeMbS, 1.5);
  EXPECT_EQ(m["k2"].readMbS, std::nullopt);
  // In turn: no time, the same member twice, an array one short, text after the end, and an array
  // instead of an object. Each makes the whole file read as empty.
  for (const char* bad : {R"({"k":{"name":"N"}})", R"({"k":{"name":"N","at":"t","at":"u"}})", R"({"k":["N",1,2,3]})", "{} x", "[]"}) {
    test::write_file(dir / "speeds.json", bad);
    EXPECT_TRUE(load_device_speeds(dir.str()).empty()) << bad;
  }
}

TEST(SpeedRecords, ABadRecordIsSetAsideNotErased) {
  TempDir dir;
  // This record lacks its "at", which makes the file unreadable as a speeds file.
  const std::string bad = R"({"vol:old":{"name":"Old","writeMbS":50,"readBackMbS":null}})";
  test::write_file(dir / "speeds.json", bad);
  store_device_speeds(dir.str(), {});
  EXPECT_EQ(test::read_file(dir / "speeds.json"), bad) << "an empty list touches nothing";
  store_device_speeds(dir.str(), {{"vol:new", drive("New", 200.0, std::nullopt)}});
  auto m = load_device_speeds(dir.str());
  ASSERT_EQ(m.size(), 1u);
  EXPECT_TRUE(m.contains("vol:new"));
  int aside = 0;
  for (auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("speeds.json.damaged-")) {
      ++aside;
      EXPECT_EQ(test::read_file(e.path()), bad);
    }
  // Exactly one copy, byte for byte the old file: the save with an empty list must not have set
  // one aside.
  EXPECT_EQ(aside, 1);
}

// Each save reads the shared file, merges its record and writes the whole back. If two saves
// overlapped, the later write would drop the other's record. Every thread has its own key, so all
// eight must be there at the end, each with its last value, 100.0 + 4.
TEST(SpeedRecords, ConcurrentSavesLoseNoRecord) {
  TempDir dir;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k)
        store_device_speeds(dir.str(), {{"vol:" + std::to_string(i), drive("D" + std::to_string(i), 100.0 + k, 1.0)}});
    });
  for (auto& t : threads) t.join();
  auto m = load_device_speeds(dir.str());
  ASSERT_EQ(m.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m["vol:" + std::to_string(i)].writeMbS, 104.0);
}

}  // namespace
}  // namespace mk
