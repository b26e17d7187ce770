// How long `scan_raws` takes over 2,000 tagged stills in 50 folders (hard links of a few
// small tagged JPEGs and DNGs), against one `exiftool -j -n -r` with the same nine tags over
// the same tree in the same run, which is as fast as exiftool reads these files. Batches of
// 40 one after another cost about 2.3 times the single run, mostly exiftool's start-up; the
// target is a ratio of at most 1.25. Run by hand: photos_scan_bench [stills]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/events.h"
#include "photos/photo_metadata.h"
#include "photos/photo_scan.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

bool run(const std::vector<std::string>& argv) {
  auto r = mk::run_process(argv, {.time_limit = std::chrono::minutes(10), .output_cap = 256u << 20});
  return r && r->succeeded();
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int stills = argc > 1 ? std::atoi(argv[1]) : 2000;
  char tmpl[] = "/tmp/mavikord-photos-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  fs::path root = tmpl;
  std::vector<fs::path> sources;
  for (int k = 0; k < 3; ++k) {
    fs::path jpg = root / fmt::format("src{}.jpg", k), dng = root / fmt::format("src{}.dng", k);
    if (!run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=64x48", "-frames:v", "1", jpg.string()}) ||
        !run({"python3", MAKE_DNG, dng.string()}))
      return std::fprintf(stderr, "couldn't make the stills\n"), 1;
    for (const auto& p : {jpg, dng})
      run({"exiftool", "-q", "-overwrite_original", "-Make=Canon", "-Model=EOS R5", fmt::format("-SerialNumber=12{}", k),
           fmt::format("-DateTimeOriginal=2024:05:01 12:00:0{}", k), "-OffsetTimeOriginal=+02:00", "-GPSLatitude=1.5",
           "-GPSLatitudeRef=N", "-GPSLongitude=2.5", "-GPSLongitudeRef=E", "-XMP-dc:Subject=lion", "-XMP-dc:Description=Dawn",
           p.string()});
    sources.push_back(jpg);
    sources.push_back(dng);
  }
  fs::path tree = root / "tree";
  for (int i = 0; i < stills; ++i) {
    fs::path folder = tree / fmt::format("{:03}MEDIA", i % 50);
    fs::create_directories(folder);
    const fs::path& src = sources[static_cast<size_t>(i) % sources.size()];
    fs::create_hard_link(src, folder / fmt::format("IMG_{:04}{}", i, src.extension().string()));
  }

  mk::NullEventSink events;
  auto t0 = std::chrono::steady_clock::now();
  auto scanned = mk::scan_photo_folder(events, {tree.string()}, false);
  double scan = seconds_since(t0);
  if (!scanned) return std::fprintf(stderr, "scan failed: %s\n", scanned.error().c_str()), 1;

  std::vector<std::string> single = {"exiftool"};
  for (const auto& a : mk::photo_tag_arguments()) single.push_back(a);
  single.push_back("-r");
  single.push_back(tree.string());
  auto t1 = std::chrono::steady_clock::now();
  bool ok = run(single);
  double one = seconds_since(t1);
  if (!ok) return std::fprintf(stderr, "the single exiftool run failed\n"), 1;

  std::printf("stills %d  records %zu\nscan_raws        %.2f s\nexiftool -r once %.2f s\nratio            %.2f (target <= 1.25)\n",
              stills, scanned->size(), scan, one, scan / one);
  fs::remove_all(root);
  return 0;
}
