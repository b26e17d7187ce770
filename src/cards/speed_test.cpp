/*
 * Measures how fast cards read and how fast destination drives write and read back, then turns
 * each figure into a verdict with advice. drive_speed_test takes the sources first and the
 * destinations after them, one at a time, so no two measurements compete for the same bus. Bytes
 * and elapsed time pass through speed_from, and the speed it gives goes to speed_verdict. The
 * drive tests share one list of records, which is saved in a single step once the last of them is
 * over; card speeds are reported but not added to it.
 */
#include "cards/speed_test.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "cards/dest_check.h"
#include "cards/drives.h"
#include "cards/speeds.h"
#include "cards/texts.h"
#include "common/text.h"
#include "offload/system_entry.h"
#include "offload/timestamp.h"

namespace mk {
namespace fs = std::filesystem;
using namespace cards_text;

namespace {

// Equals four chunks of the default 8,388,608 bytes. Below this total the time spent opening files
// would weigh too much, so a card holding a few small clips stays unmeasured.
constexpr std::uint64_t kMinMeasured = 33'554'432;

// The sentences arrive as plain pointers, which fmt can't check while compiling. A placeholder
// that doesn't fit its argument therefore throws when the sentence is built.
std::string fmt_rt(const char* f, auto&&... args) { return fmt::format(fmt::runtime(f), std::forward<decltype(args)>(args)...); }

// The steady clock never goes backwards, so setting the system time during a test can't bend a
// speed.
std::chrono::nanoseconds clock_now(const SpeedTestLimits& l) {
  if (l.now) return l.now();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

// An empty optional becomes null instead of dropping its key, so the object has the same ten keys
// in the same order for cards and drives.
nlohmann::ordered_json result_json(const SpeedTestResult& r) {
  auto opt = [](const auto& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
  nlohmann::ordered_json j;
  j["path"] = r.path;
  j["name"] = r.name;
  j["kind"] = r.kind;
  j["linkNote"] = opt(r.linkNote);
  j["readMbS"] = opt(r.readMbS);
  j["writeMbS"] = opt(r.writeMbS);
  j["readBackMbS"] = opt(r.readBackMbS);
  j["verdict"] = r.verdict;
  j["tone"] = r.tone;
  j["advice"] = opt(r.advice);
  return j;
}

// `rel` must be relative: an absolute right-hand side would replace `root` altogether.
std::string join(const std::string& root, const std::string& rel) { return (fs::path(root) / rel).string(); }

// Reads the card's largest files until the time, byte or file limit is reached. A listing that
// fails, or too few bytes read, leaves the speed empty and the verdict at kNotMeasured.
SpeedTestResult card_test(const Io& io, const std::string& source, const SpeedTestLimits& lim) {
  std::optional<double> speed;
  if (auto listed = io.list_folder(source)) {
    std::vector<Entry> files;
    for (auto& e : *listed)
      if (e.kind == EntryKind::file && !is_system_entry(e.rel)) files.push_back(std::move(e));
    // Large files first keeps the share of time lost to opening files small. The stable sort
    // leaves files of equal size in listing order, so a repeated test reads the same ones.
    std::stable_sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.size > b.size; });
    // Started after the listing and sorting, so neither counts as reading time.
    const auto start = clock_now(lim);
    std::string buf(lim.chunk, '\0');
    std::uint64_t total = 0;
    bool done = false;
    for (size_t i = 0; i < files.size() && i < lim.max_card_files && !done; ++i) {
      auto reader = io.open_unbuffered(join(source, files[i].rel));
      // A file that won't open is passed over but still uses up one of the max_card_files places.
      if (!reader) continue;
      while (true) {
        auto n = (*reader)->read(std::span<char>(buf.data(), buf.size()));
        if (!n || *n == 0) break;
        total += *n;
        // Checked after the bytes are counted, so the last read is in both the total and the time.
        // With full reads and the default limits, the byte limit ends the test after 128 chunks.
        if (clock_now(lim) - start > lim.time_limit || total >= lim.byte_limit) {
          done = true;
          break;
        }
      }
    }
    speed = speed_from(total, clock_now(lim) - start);
  }
  Verdict v = speed_verdict("card", speed, std::nullopt);
  return SpeedTestResult{lossy_utf8(source), volume_label_of_path(source), "card", std::nullopt, speed, std::nullopt, std::nullopt,
                         v.verdict, v.tone, v.advice};
}

// The result for a drive whose test couldn't run: no speeds, and `why` as the advice. Nothing goes
// into the store, so earlier records of the drive stay as they were.
SpeedTestResult not_measured(const std::string& dest, const std::string& name, std::string why) {
  return SpeedTestResult{lossy_utf8(dest), name, "drive", std::nullopt, std::nullopt, std::nullopt, std::nullopt, kNotMeasured, "warn",
                         std::move(why)};
}

// Writes a test file, flushes it, reads it back and removes it. `drives` supplies the volume
// labels, and `store` gains a record when a speed was measured on a local volume that has an id.
SpeedTestResult drive_test(const Io& io, const std::string& dest, const SpeedTestLimits& lim,
                           const std::vector<std::pair<std::string, std::string>>& drives,
                           std::vector<std::pair<std::string, DeviceSpeed>>& store) {
  const bool missing = drive_is_missing(dest);
  VolumeInfo vol = missing ? VolumeInfo{} : io.volume_info(dest);
  const bool own_disk = path_on_system_drive(dest);
  std::string name;
  if (auto label = missing ? std::nullopt : volume_label_in(drives, dest)) name = *label;
  else if (own_disk) name = kOwnDiskName;
  else name = lossy_utf8(dest);

  // The nearest existing folder takes the test file.
  std::optional<fs::path> folder;
  // Climbs from the destination to the first folder that exists, since a roll folder may not have
  // been made yet. For /media/you/DISK/Roll/Day1 with nothing below DISK, the test file goes into
  // DISK. The climb ends at the root or when a relative path runs out.
  if (!missing) {
    fs::path p = fs::path(dest).lexically_normal();
    std::error_code ec;
    while (true) {
      if (fs::is_directory(p, ec)) { folder = p; break; }
      fs::path parent = p.parent_path();
      if (parent == p || !p.has_relative_path()) break;
      p = parent;
    }
  }
  if (!folder) return not_measured(dest, name, kDriveMissing);
  // A free space that can't be found out doesn't stop the test. The default minimum is the
  // 1,073,741,824 bytes the test may write plus 268,435,456 to spare.
  if (auto free = io.free_space(folder->string()); free && *free < lim.min_free) return not_measured(dest, name, kTooLittleSpace);

  // The process id keeps two running programs from using the same test file. Removing that name
  // first clears what an earlier process with the same id may have left.
  const std::string file = (*folder / fmt::format(".mavikord-speed-test-{}.tmp", ::getpid())).string();
  (void)io.remove_file(file);

  std::string buf(lim.chunk, 'Z');
  std::uint64_t written = 0;
  const auto wstart = clock_now(lim);
  std::optional<std::string> failure;
  {
    // The block ends the writer's life before the file is flushed by name and opened again for
    // reading.
    auto w = io.create_new(file);
    if (!w) {
      failure = w.error().words();
    } else {
      // Time is checked before a chunk and bytes after it, so the file can pass byte_limit by less
      // than one chunk.
      while (clock_now(lim) - wstart < lim.time_limit) {
        if (auto r = (*w)->write_all(buf); !r) { failure = r.error().words(); break; }
        written += buf.size();
        if (written >= lim.byte_limit) break;
      }
      if (!failure)
        if (auto r = (*w)->flush(); !r) failure = r.error().words();
    }
  }
  if (!failure)
    if (auto r = io.flush_file(file); !r) failure = r.error().words();
  // Taken after both flushes, so their time counts as writing. Stopped earlier, it would credit
  // the drive with data still waiting in memory.
  const auto wtime = clock_now(lim) - wstart;
  // A failure at any step discards what was timed so far: the partial file is removed and the
  // error's words go into the advice.
  if (failure) {
    (void)io.remove_file(file);
    return not_measured(dest, name, fmt_rt(kCantWriteTestFile, *failure));
  }

  std::uint64_t read = 0;
  bool past_cache = false;
  const auto rstart = clock_now(lim);
  {
    std::string rbuf(lim.chunk, '\0');
    if (auto r = io.open_unbuffered(file)) {
      while (true) {
        auto n = (*r)->read(std::span<char>(rbuf.data(), rbuf.size()));
        if (!n || *n == 0) break;
        read += *n;
      }
      past_cache = (*r)->unbuffered();
    }
  }
  const auto rtime = clock_now(lim) - rstart;
  // A read that went through the cache (FUSE drives, tmpfs) timed memory, not the drive.
  if (!past_cache) read = 0;
  (void)io.remove_file(file);

  // A read count set to zero above lies under kMinMeasured, so readBackMbS comes out empty rather
  // than as 0.
  SpeedTestResult res{lossy_utf8(dest), name, "drive", std::nullopt, std::nullopt, speed_from(written, wtime), speed_from(read, rtime),
                      "", "", std::nullopt};
  Verdict v = speed_verdict("drive", std::nullopt, res.writeMbS);
  if (own_disk && v.tone == "warn")
    v = Verdict{kOwnDiskVerdict, "ok", fmt_rt(kOwnDiskAdvice, whole_mbs(res.writeMbS.value_or(0)))};
  res.verdict = v.verdict;
  res.tone = v.tone;
  res.advice = v.advice;
  // Records are keyed by volume id, so a drive keeps its history when it is mounted at another
  // path. Network volumes and volumes without an id have no such key and are left out.
  if (!vol.network && vol.volumeId && (res.writeMbS || res.readBackMbS))
    store.emplace_back(*vol.volumeId, DeviceSpeed{name, std::nullopt, res.writeMbS, res.readBackMbS, utc_now()});
  return res;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const SpeedTestResult& r) { j = result_json(r); }

// Counts in millions of bytes, not MiB: 1,073,741,824 bytes in 4 s are 268.435 MB/s, returned as
// 268.4. The test for elapsed time also prevents a division by zero.
std::optional<double> speed_from(std::uint64_t bytes, std::chrono::nanoseconds elapsed) {
  if (bytes < kMinMeasured || elapsed.count() <= 0) return std::nullopt;
  double secs = static_cast<double>(elapsed.count()) / 1e9;
  return std::round(static_cast<double>(bytes) / 1'000'000.0 / secs * 10.0) / 10.0;
}

// Under the default rounding mode 62.5 prints as 62 and 63.5 as 64.
std::string whole_mbs(double mbs) { return fmt::format("{}", static_cast<long long>(std::nearbyint(mbs))); }

Verdict speed_verdict(const std::string& kind, std::optional<double> read_mbs, std::optional<double> write_mbs) {
  std::optional<double> value = kind == "card" ? read_mbs : write_mbs;
  if (!value) return {kNotMeasured, "warn", std::nullopt};
  const double v = *value;
  if (v < 60.0)
    return {kCableOrPort, "bad", fmt_rt(kCableOrPortAdvice, kind == "card" ? kCardReads : kItWrites, whole_mbs(v))};
  if (kind == "card" && v < 120.0) return {kCardLimit, "warn", fmt_rt(kCardLimitAdvice, whole_mbs(v))};
  if (kind == "drive" && v < 250.0) return {kDriveItself, "warn", fmt_rt(kDriveItselfAdvice, whole_mbs(v))};
  return {kFine, "ok", std::nullopt};
}

std::vector<SpeedTestResult> drive_speed_test(const Io& io, const std::string& folder,
                                              const std::vector<std::string>& sources,
                                              const std::vector<std::string>& dests, const SpeedTestLimits& limits) {
  std::vector<SpeedTestResult> out;
  for (const auto& s : sources) out.push_back(card_test(io, s, limits));
  std::vector<std::pair<std::string, DeviceSpeed>> store;
  // The volumes are listed once for all destinations, and not at all when just cards are tested.
  const auto drives = dests.empty() ? std::vector<std::pair<std::string, std::string>>{} : list_volumes_holding(dests);
  for (const auto& d : dests) out.push_back(drive_test(io, d, limits, drives, store));
  store_device_speeds(folder, store);
  return out;
}

}  // namespace mk
