// copy_verified against coreutils doing the same proof for each file, in one run: sha256sum of
// the original, cp --preserve=timestamps, sync of the copy, then dd iflag=direct of the copy
// into sha256sum. Both copy into a new folder on the disk that holds the originals.
//   copy_verified_bench [FOLDER [LARGE_COUNT LARGE_MIB SMALL_COUNT SMALL_MIB]]
// FOLDER defaults to ./copy-verified-bench (made and removed again); the sizes to 4 x 1024 MiB
// and 2000 x 2 MiB. Each set is made, measured and deleted before the next, so the disk holds at
// most one set of originals and one of copies.
// Targets: at most 1.10 x the coreutils time for the large files and 1.25 x for the small ones;
// peak resident memory under 32 MiB whatever the sizes.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "conservation/verified_copy.h"
#include "platform/process.h"
#include "support/flush_folder.h"
#include "support/peak_memory.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using mk::bench::reset_peak;
using mk::bench::status_kib;


void make_file(const fs::path& p, std::uint64_t bytes, unsigned seed) {
  std::ofstream out(p, std::ios::binary);
  std::vector<char> block(1 << 20);
  std::uint64_t x = 0x9e3779b97f4a7c15ull * (seed + 1);
  for (std::uint64_t done = 0; done < bytes;) {
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(block.data() + i, &x, 8);
    }
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - done));
    out.write(block.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

// The coreutils form of one proven copy, its file names passed as arguments, never as text.
constexpr const char* kCoreutils =
    "sha256sum \"$1\" >/dev/null && cp --preserve=timestamps \"$1\" \"$2\" && sync \"$2\" && "
    "dd if=\"$2\" iflag=direct bs=1M status=none | sha256sum >/dev/null";

struct Figures {
  double ours_s = 0, coreutils_s = 0;
  long peak_kib = 0, start_kib = 0;
};

Figures run_set(const fs::path& root, const char* name, int count, std::uint64_t mib) {
  const fs::path originals = root / name / "card";
  fs::create_directories(originals);
  std::vector<mk::CopyItem> items;
  for (int i = 0; i < count; ++i) {
    auto p = originals / ("C" + std::to_string(i) + ".MOV");
    make_file(p, mib << 20, static_cast<unsigned>(i));
    items.push_back({p.string(), (root / name / "ours" / p.filename()).string()});
  }
  mk::bench::flush_folder(root);
  Figures f;

  auto t0 = Clock::now();
  fs::create_directories(root / name / "coreutils");
  for (const auto& item : items) {
    auto to = (root / name / "coreutils" / fs::path(item.from).filename()).string();
    auto r = mk::run_process({"sh", "-c", kCoreutils, "sh", item.from, to}, {.time_limit = 600s});
    if (!r || !r->succeeded()) {
      std::fprintf(stderr, "coreutils failed on %s\n", item.from.c_str());
      std::exit(1);
    }
  }
  f.coreutils_s = std::chrono::duration<double>(Clock::now() - t0).count();
  fs::remove_all(root / name / "coreutils");
  mk::bench::flush_folder(root);

  reset_peak();
  f.start_kib = status_kib("VmRSS:");
  t0 = Clock::now();
  auto rows = mk::copy_verified(items);
  f.ours_s = std::chrono::duration<double>(Clock::now() - t0).count();
  f.peak_kib = status_kib("VmHWM:");
  for (const auto& row : rows)
    if (!row.ok) {
      std::fprintf(stderr, "copy_verified failed on %s: %s\n", row.from.c_str(), row.error.c_str());
      std::exit(1);
    }
  fs::remove_all(root / name);
  return f;
}

void report(const char* what, const Figures& f, double target) {
  double ratio = f.ours_s / f.coreutils_s;
  std::printf("%-22s copy_verified %8.2f s   coreutils %8.2f s   ratio %.3f (target <= %.2f) %s\n", what, f.ours_s,
              f.coreutils_s, ratio, target, ratio <= target ? "ok" : "MISSED");
  std::printf("%-22s peak resident %ld KiB (%ld KiB at the start; target < 32768) %s\n", "", f.peak_kib, f.start_kib,
              f.peak_kib < 32768 ? "ok" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root = argc > 1 ? fs::path(argv[1]) : fs::current_path() / "copy-verified-bench";
  int large_count = argc > 5 ? std::atoi(argv[2]) : 4;
  std::uint64_t large_mib = argc > 5 ? std::strtoull(argv[3], nullptr, 10) : 1024;
  int small_count = argc > 5 ? std::atoi(argv[4]) : 2000;
  std::uint64_t small_mib = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 2;
  fs::create_directories(root);
  auto large = run_set(root, "large", large_count, large_mib);
  auto small = run_set(root, "small", small_count, small_mib);
  fs::remove_all(root);
  std::printf("%d x %llu MiB, %d x %llu MiB in %s\n", large_count, static_cast<unsigned long long>(large_mib),
              small_count, static_cast<unsigned long long>(small_mib), root.c_str());
  report("large files", large, 1.10);
  report("small files", small, 1.25);
  return 0;
}
