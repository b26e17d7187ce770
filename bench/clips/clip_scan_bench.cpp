// How long `scan_videos_body` takes over a camera card of 300 clips (by default), 100 sound files, 50
// subtitle sidecars and 4 CinemaDNG folders, against the floor: the very child runs the scan
// must make (one ffprobe per listed file and proxy with the scan's arguments, the one exiftool
// run over every target, one exiftool run over every clip offered to the position reader),
// the probes eight at a time, in the same run. Scan and floor alternate
// (scan, floor, floor, scan; means taken) so a shared machine's changing load weighs on both
// alike; CLIP_BENCH_ONE_FLOOR=1 runs each once, CLIP_BENCH_CLIPS=n makes a card of n clips. Target: scan ÷
// floor at most 1.15 and peak resident memory under 64 MiB. Prints one JSON line, with each
// scan's time split at its progress events and each floor's parts.
// Run by hand on a release build: clip_scan_bench [card folder]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/events.h"
#include "clips/clip_exiftool.h"
#include "clips/clip_scan.h"
#include "geo/gps_position.h"
#include "platform/process.h"
#include "tools/media_tools.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Notes when each stage's progress event arrives, so each pass can be timed from outside.
class StageClock final : public mk::EventSink {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    if (name != "scan-progress") return;
    auto now = Clock::now();
    std::string stage = payload["stage"];
    if (payload["done"] == 0 && stage == "clips") clips_start = now;
    if (stage == "clips" && payload["done"] == payload["total"]) clips_end = now;
    if (stage == "clip GPS" && payload["done"] == 0) gps_start = now;
    if (stage == "clip GPS" && payload["done"] == payload["total"]) gps_end = now;
  }
  Clock::time_point clips_start{}, clips_end{}, gps_start{}, gps_end{};
};

}  // namespace

int main(int argc, char** argv) {
  std::string card;
  if (argc > 1) {
    card = argv[1];
  } else {
    char tmpl[] = "/tmp/mavikord-clip-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    card = std::string(tmpl) + "/card";
    const char* clips = std::getenv("CLIP_BENCH_CLIPS");
    std::vector<std::string> make = {"python3", MAKE_BENCH_CARD, card};
    if (clips) make.push_back(clips);
    auto made = mk::run_process(make, {.time_limit = std::chrono::minutes(20)});
    if (!made || !made->succeeded()) return std::fprintf(stderr, "couldn't make the card\n"), 1;
  }
  auto ffprobe = mk::locate_ffmpeg_tool("ffprobe");
  if (!ffprobe) return std::fprintf(stderr, "%s\n", ffprobe.error().c_str()), 1;

  int exiftool_runs = 0, gps_runs = 0;
  std::vector<std::string> exiftool_args;
  std::vector<std::string> gps_paths;
  mk::ClipScanTools tools;
  tools.exiftool = [&](const std::vector<std::string>& args) {
    ++exiftool_runs;
    exiftool_args = args;
    return mk::run_exiftool(args, mk::kClipExiftoolTimeLimit);
  };
  {
    // A first scan, untimed, learns which clips the position reader is offered (through the
    // one-clip hook); the timed scans read them as the program does, in batches.
    mk::ClipScanTools learn = tools;
    learn.gps_position = [&](const std::string& path) {
      gps_paths.push_back(path);
      return std::optional<std::pair<double, double>>();
    };
    mk::NullEventSink quiet;
    if (!mk::scan_videos_body(quiet, {card}, learn)) return std::fprintf(stderr, "the first scan failed\n"), 1;
    gps_runs = gps_paths.empty() ? 0 : 1;
    exiftool_runs = 0;
  }
  StageClock clock;
  auto start = Clock::now();
  auto records = mk::scan_videos_body(clock, {card}, tools);
  auto first_end = Clock::now();
  double scan = seconds_since(start);
  auto first_start = start;
  if (!records) return std::fprintf(stderr, "%s\n", records.error().c_str()), 1;

  // The files ffprobe was asked about: every record that is a file, and every proxy.
  std::vector<std::string> probed;
  for (const auto& r : *records) {
    if (!fs::is_directory(r.path)) probed.push_back(r.path);
    if (r.proxy) probed.push_back(*r.proxy);
  }
  // The floor is timed once before and once after the scan, and their mean taken, since on a
  // shared machine the load moves over minutes.
  struct Floor {
    double probe = 0, exif = 0, gps = 0;
    double total() const { return probe + exif + gps; }
  };
  // The batched peer: ffprobe eight at a time, the one exiftool run, and one exiftool run over
  // every clip offered to the position reader.
  auto time_floor = [&] {
    Floor f;
    auto t = Clock::now();
    std::atomic<std::size_t> next{0};
    {
      std::vector<std::jthread> probes;
      for (int k = 0; k < 8; ++k)
        probes.emplace_back([&] {
          for (std::size_t i = next++; i < probed.size(); i = next++)
            (void)mk::run_media_tool(*ffprobe,
                                     {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", probed[i]},
                                     mk::kClipProbeTimeLimit);
        });
    }
    f.probe = seconds_since(t);
    t = Clock::now();
    (void)mk::run_exiftool(exiftool_args, mk::kClipExiftoolTimeLimit);
    f.exif = seconds_since(t);
    t = Clock::now();
    std::vector<std::string> gps_args = {"-j", "-n", "-a", "-G3", "-ee", "-GPSLatitude", "-GPSLongitude"};
    gps_args.insert(gps_args.end(), gps_paths.begin(), gps_paths.end());
    if (!gps_paths.empty()) (void)mk::run_exiftool(gps_args);
    f.gps = seconds_since(t);
    return f;
  };
  const int exiftool_first_scan = exiftool_runs + gps_runs;
  // Each scan's time split at its progress events: before the first clip is probed (finding
  // ffprobe, the walk, the dropping of empty and companion files), the probes, the exiftool,
  // raw and subtitle passes, the GPS pass, and what follows it.
  auto span = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
  auto passes_of = [&](const StageClock& c, Clock::time_point from, Clock::time_point to) {
    return nlohmann::ordered_json{{"beforeProbes", span(from, c.clips_start)},
                                  {"probes", span(c.clips_start, c.clips_end)},
                                  {"exiftoolRawSubtitle", span(c.clips_end, c.gps_start)},
                                  {"gps", span(c.gps_start, c.gps_end)},
                                  {"afterGps", span(c.gps_end, to)}};
  };
  nlohmann::ordered_json first_passes = passes_of(clock, first_start, first_end), second_passes;
  double second_scan = 0;
  Floor first = time_floor();
  Floor second_floor = first;
  if (std::getenv("CLIP_BENCH_ONE_FLOOR") == nullptr) {
    second_floor = time_floor();
    start = Clock::now();
    StageClock again;
    auto second = mk::scan_videos_body(again, {card}, tools);
    if (!second) return std::fprintf(stderr, "%s\n", second.error().c_str()), 1;
    second_scan = seconds_since(start);
    second_passes = passes_of(again, start, Clock::now());
    scan = (scan + second_scan) / 2;
  }
  double floor = (first.total() + second_floor.total()) / 2;
  double floor_probe = (first.probe + second_floor.probe) / 2, floor_exif = (first.exif + second_floor.exif) / 2,
         floor_gps = (first.gps + second_floor.gps) / 2;

  struct rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  nlohmann::ordered_json out;
  out["records"] = records->size();
  out["scanSeconds"] = scan;
  out["probePassSeconds"] = span(clock.clips_start, clock.clips_end);
  out["exiftoolRawSubtitlePassSeconds"] = span(clock.clips_end, clock.gps_start);
  out["gpsPassSeconds"] = span(clock.gps_start, clock.gps_end);
  out["scans"] = nlohmann::ordered_json::array({{{"seconds", span(first_start, first_end)}, {"passes", first_passes}}});
  if (second_scan > 0) out["scans"].push_back({{"seconds", second_scan}, {"passes", second_passes}});
  out["floors"] = {{{"ffprobe", first.probe}, {"exiftool", first.exif}, {"gps", first.gps}},
                   {{"ffprobe", second_floor.probe}, {"exiftool", second_floor.exif}, {"gps", second_floor.gps}}};
  out["childRuns"] = {{"ffprobe", probed.size()}, {"exiftool", exiftool_first_scan}};  // of one scan
  out["floorSeconds"] = floor;
  out["floorParts"] = {{"ffprobe", floor_probe}, {"exiftool", floor_exif}, {"gps", floor_gps}};
  out["ratio"] = scan / floor;
  out["peakResidentMiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::puts(out.dump().c_str());
  return 0;
}
