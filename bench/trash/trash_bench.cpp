// How long discarding photos takes: 5,000 stills, each with its XMP sidecar and exiftool
// backup, in one folder of a loop-mounted ext4 drive (or of the folder given); the trash plan
// of 1,000 of them, the move of the plan to the Trash and the move back. Peers in the same
// run: one listing plus one metadata read per row (the least a plan needs), and `gio trash`
// of an identical set. Targets: the plan within 3x its peer, the move within 1.5x of gio.
// Run by hand (as root for the loop drive): trash_bench [folder]
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "metadata/trash_plan.h"
#include "metadata/trashed.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStills = 5000, kDiscarded = 1000;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

bool run(const std::vector<std::string>& argv) {
  auto r = mk::run_process(argv, {.time_limit = std::chrono::minutes(10)});
  if (!r || !r->succeeded()) {
    std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r ? r->err.c_str() : r.error().c_str());
    return false;
  }
  return true;
}

void make_stills(const fs::path& folder) {
  fs::create_directories(folder);
  const std::string raw(20'000, 'r'), xmp(2'000, 'x');
  for (int i = 0; i < kStills; ++i) {
    const std::string stem = fmt::format("IMG_{:04d}", i);
    std::ofstream(folder / (stem + ".CR3")) << raw;
    std::ofstream(folder / (stem + ".CR3_original")) << raw;
    std::ofstream(folder / (stem + ".xmp")) << xmp;
  }
}

std::vector<std::string> discarded(const fs::path& folder) {
  std::vector<std::string> out;
  for (int i = 0; i < kDiscarded; ++i) out.push_back((folder / fmt::format("IMG_{:04d}.CR3", i * (kStills / kDiscarded))).string());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base;
  std::string mounted;
  const fs::path scratch = fs::temp_directory_path() / fmt::format("mavikord-trash-bench-{}", ::getpid());
  fs::create_directories(scratch);
  if (argc > 1) {
    base = argv[1];
  } else if (::geteuid() == 0) {
    const std::string image = (scratch / "drive.img").string();
    { std::ofstream(image).close(); }
    fs::resize_file(image, 1ull << 30);
    mounted = (scratch / "drive").string();
    fs::create_directories(mounted);
    if (!run({"mkfs.ext4", "-q", image}) || !run({"mount", "-o", "loop", image, mounted})) return 1;
    base = mounted;
  } else {
    std::fprintf(stderr, "Give a folder on a fixed disk, or run as root for a loop-mounted ext4 drive.\n");
    return 2;
  }
  ::setenv("XDG_DATA_HOME", (scratch / "home").c_str(), 1);
  const fs::path ours = base / "ours", theirs = base / "theirs";
  make_stills(ours);
  make_stills(theirs);
  std::printf("%d stills with sidecars and backups in one folder on %s\n", kStills, base.c_str());

  // Best of three each, taken in turns, so neither meets colder caches than the other.
  std::vector<std::pair<std::string, std::uint64_t>> rows;
  double plan = 1e9, plan_peer = 1e9;
  std::size_t listed = 0;
  std::uint64_t bytes = 0;
  const auto given = discarded(ours);
  for (int round = 0; round < 3; ++round) {
    auto t = std::chrono::steady_clock::now();
    rows = mk::trash_plan_rows(given);
    plan = std::min(plan, seconds_since(t));

    t = std::chrono::steady_clock::now();
    listed = 0;
    for (const auto& e : fs::directory_iterator(ours)) listed += e.path().filename().string().size() > 0;
    bytes = 0;
    for (const auto& [p, size] : rows) {
      std::error_code ec;
      bytes += fs::file_size(p, ec);
    }
    plan_peer = std::min(plan_peer, seconds_since(t));
  }
  std::printf("plan of %d: %zu rows, %.1f MB, %.3f s; one listing (%zu entries) + a read per row %.3f s: %.2fx\n",
              kDiscarded, rows.size(), bytes / 1e6, plan, listed, plan_peer, plan / plan_peer);

  std::vector<std::string> paths;
  for (const auto& [p, size] : rows) paths.push_back(p);
  auto t = std::chrono::steady_clock::now();
  mk::TrashMover mover;
  std::vector<mk::Trashed> moved;
  for (const auto& p : paths) moved.push_back(mk::move_to_trash(mover, p));
  const double move = seconds_since(t);
  std::size_t ok = 0;
  for (const auto& m : moved) ok += m.ok;

  std::vector<std::string> gio = {"gio", "trash"};
  for (const auto& p : paths) gio.push_back((theirs / fs::path(p).filename()).string());
  t = std::chrono::steady_clock::now();
  bool gio_ran = mk::find_program("gio") && run(gio);
  const double gio_move = seconds_since(t);

  t = std::chrono::steady_clock::now();
  std::size_t back = 0;
  for (const auto& m : moved) back += mk::restore_trashed(m).ok;
  const double restore = seconds_since(t);

  std::printf("move of %zu to the Trash: %zu moved, %.3f s", paths.size(), ok, move);
  if (gio_ran) std::printf("; gio trash %.3f s: %.2fx", gio_move, move / gio_move);
  std::printf("\nmove back: %zu back, %.3f s\n", back, restore);

  std::error_code ec;
  if (!mounted.empty()) ::umount2(mounted.c_str(), MNT_DETACH);
  else {
    fs::remove_all(ours, ec);
    fs::remove_all(theirs, ec);
  }
  fs::remove_all(scratch, ec);
  return 0;
}
