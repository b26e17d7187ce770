// How long the history takes with 10,000 rows: one load and one upsert (the target is under
// 100 ms each on a release build). Run by hand: history_bench [rows]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "common/atomic_write.h"
#include "history/history_index.h"

namespace fs = std::filesystem;

namespace {

mk::HistoryRow bench_row(std::size_t k) {
  mk::HistoryRow r;
  r.id = fmt::format("{:x}-{:08x}", 1700000000 + k, k);
  r.started = "2024-02-29T12:30:45Z";
  r.finished = "2024-02-29T13:30:45Z";
  r.status = mk::HistoryStatus::done;
  r.source = "/media/crew/A001_C004";
  r.volumeName = "A001_C004";
  r.fingerprint = "a1b2c3d4e5f60718";
  r.volumeSerial = "vol:1c2e-44aa";
  r.rollPath = "Day 03/A001";
  r.dests = {"/media/crew/RAID-A/Day 03/A001", "/media/crew/SHUTTLE-2/Day 03/A001"};
  r.files = 1234;
  r.bytes = 256000000000ull;
  r.verifiedEverywhere = 1234;
  r.safe = true;
  r.cardLabel = "A001";
  r.evidence = mk::CardEvidence{.cameraMake = "ARRI", .cameraModel = "ALEXA 35", .cameraSerial = "35-1234"};
  r.reports = {"/media/crew/RAID-A/Day 03/A001/Mavikord Offload/offload-x.html",
               "/media/crew/RAID-A/Day 03/A001/Mavikord Offload/offload-x.csv"};
  r.speedSummary = {"Card read 812.4 MB/s", "RAID-A write 1210.0 MB/s"};
  return r;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  char tmpl[] = "/tmp/mavikord-history-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string folder = tmpl;

  std::vector<mk::HistoryRow> all;
  for (std::size_t k = 0; k < rows; ++k) all.push_back(bench_row(k));
  auto text = mk::history_file_text(all);
  if (!text || !mk::write_file_locked(folder + "/index.json", *text)) return 1;
  std::printf("%zu rows, %.1f MB\n", rows, text->size() / 1e6);

  for (int round = 0; round < 3; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    auto loaded = mk::load_history(folder);
    double load_ms = ms_since(t0);

    mk::HistoryRow changed = bench_row(rows / 2);
    changed.acknowledged = round % 2 == 0;
    t0 = std::chrono::steady_clock::now();
    auto replaced = mk::update_history(folder, changed);
    double replace_ms = ms_since(t0);

    t0 = std::chrono::steady_clock::now();
    auto appended = mk::update_history(folder, bench_row(rows + static_cast<std::size_t>(round)));
    double append_ms = ms_since(t0);
    std::printf("load %zu rows: %.1f ms   replace: %.1f ms   append: %.1f ms%s\n", loaded.size(), load_ms, replace_ms,
                append_ms, replaced && appended ? "" : "   (a store failed)");
  }
  fs::remove_all(folder);
}
