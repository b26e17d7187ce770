// Geotagging 2,000 small tagged JPEGs from one GPX track: `geotag`'s body against exiftool run
// directly with the same argument file, both in this run on identical copies (target: within
// 1.1x; one exiftool process per run, not per file).
// Run by hand: geotag_bench [folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "geo/geotag.h"
#include "platform/process.h"
#include "tools/exiftool.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPhotos = 2000;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Prints the tool's own error text when it ran and failed, or the reason it couldn't be run, and
// gives false for both.
bool run(const std::vector<std::string>& argv) {
  auto r = mk::run_process(argv, {.time_limit = std::chrono::minutes(20)});
  if (!r || !r->succeeded()) {
    std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r ? r->err.c_str() : r.error().c_str());
    return false;
  }
  return true;
}

// Existing files are overwritten, so a folder kept from an earlier run starts again from untagged
// photos.
std::vector<std::string> copies(const fs::path& one, const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<std::string> out;
  for (int i = 0; i < kPhotos; ++i) {
    fs::path p = folder / fmt::format("IMG_{:04d}.jpg", i);
    fs::copy_file(one, p, fs::copy_options::overwrite_existing);
    out.push_back(p.string());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // A folder named by the caller is kept at the end; the temporary one, named by pid, is removed.
  fs::path root = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / fmt::format("geotag-bench-{}", ::getpid());
  fs::create_directories(root);
  fs::path one = root / "one.jpg";
  if (!run({"convert", "-size", "32x32", "xc:gray", one.string()}) ||
      !run({"exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=2024:06:01 12:05:30", one.string()}))
    return 1;
  fs::path gpx = root / "day.gpx";
  {
    // The stream's block ends before the track is used, which closes the file and writes out what
    // it still buffers.
    std::ofstream f(gpx);
    f << "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"bench\" xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n";
    // One point a minute from 10:00 to 19:59. For k = 125 that is 12:05 at 48.012500, 11.025000.
    for (int k = 0; k < 600; ++k)
      f << fmt::format("<trkpt lat=\"{:.6f}\" lon=\"{:.6f}\"><time>2024-06-01T{:02}:{:02}:00Z</time></trkpt>\n", 48.0 + k * 1e-4,
                       11.0 + k * 2e-4, 10 + k / 60, k % 60);
    f << "</trkseg></trk></gpx>\n";
  }
  auto exiftool = mk::locate_exiftool();
  if (!exiftool) return 1;
  // Two rounds each, taking turns, on fresh copies: the machine's load changes over minutes,
  // so the better round of each counts.
  double geotag = 1e9, direct = 1e9;
  // Holds the last round's count, which need not be the round whose time is printed.
  std::uint32_t updated = 0;
  for (int round = 0; round < 2; ++round) {
    // The copies are made before the clock starts, and each round has its own folder, so neither
    // side meets photos it has already tagged.
    auto theirs = copies(one, root / fmt::format("theirs{}", round));
    std::vector<std::string> args = mk::geotag_common_args({gpx.string()}, -5400, 900);
    args.insert(args.end(), theirs.begin(), theirs.end());
    fs::path argfile = root / "direct.args";
    // The unnamed stream closes at the end of this statement, so the argument file is complete
    // before exiftool opens it.
    std::ofstream(argfile) << mk::exiftool_argfile_text(args);
    auto t0 = std::chrono::steady_clock::now();
    if (!run({exiftool->string(), "-@", argfile.string(), "-common_args", "-charset", "filename=utf8"})) return 1;
    direct = std::min(direct, seconds_since(t0));

    auto ours = copies(one, root / fmt::format("ours{}", round));
    t0 = std::chrono::steady_clock::now();
    // The track and both numbers must match those given to geotag_common_args above, or the two
    // sides would do different work.
    auto result = mk::geotag_files(ours, {gpx.string()}, -5400, 900);
    // The time is taken before the result is looked at; a failure ends the run without printing
    // any figure.
    geotag = std::min(geotag, seconds_since(t0));
    if (!result) {
      std::fprintf(stderr, "geotag failed: %s\n", result.error().c_str());
      return 1;
    }
    updated = result->updated;
  }

  std::printf("geotag: %.2f s for %d photos (%u updated); exiftool directly with the same arguments: %.2f s; "
              "%.3fx (target <= 1.1x); better of two rounds each\n",
              geotag, kPhotos, updated, direct, geotag / direct);
  // Reached only by a full run: an earlier failure leaves the temporary folder in place.
  if (argc <= 1) fs::remove_all(root);
  return 0;
}
