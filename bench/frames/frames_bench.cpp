// How long `extract_frames` takes against its floor: the same ffmpeg argument lists started
// directly one after another in the same run. Media, made once into the folder given (or a
// fresh one in /tmp): a 10-minute 1280×720 H.264 clip with a keyframe every 2 s and a 1-hour
// 48 kHz stereo WAV. Measured: 12 and 60 frames at maxPx 640, the waveform at maxPx 1000, and
// one frame at 5 % against one at 95 % of the clip (a seek before the input jumps to the
// keyframe, so the far end must cost no more than the near one). Command and floor take turns
// over the rounds and each side's best round counts, so a shared machine's changing load
// weighs on both alike. Targets: frames ≤ 1.10 × floor, waveform ≤ 1.05 × floor, the 95 %
// frame ≤ 1.5 × the 5 % frame. Prints one JSON line.
// Run by hand on a release build: frames_bench [media folder] [rounds=3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clips/frame_pictures.h"
#include "platform/process.h"
#include "tools/media_tools.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool make_media(const fs::path& ffmpeg, const fs::path& clip, const fs::path& wav) {
  auto make = [&](const fs::path& target, std::vector<std::string> args) {
    if (fs::exists(target)) return true;
    fs::path part = target.string() + ".part" + target.extension().string();
    args.insert(args.begin(), {"-v", "error", "-y"});
    args.push_back(part.string());
    auto run = mk::run_media_tool(ffmpeg, args, std::chrono::hours(1));
    if (!run || !run->succeeded()) return false;
    fs::rename(part, target);
    return true;
  };
  return make(clip, {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=600", "-c:v", "libx264",
                     "-preset", "veryfast", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt",
                     "yuv420p"}) &&
         make(wav, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3600", "-f", "lavfi", "-i",
                    "anoisesrc=sample_rate=48000:duration=3600:amplitude=0.2", "-filter_complex",
                    "[0:a][1:a]amerge=inputs=2", "-c:a", "pcm_s16le"});
}

}  // namespace

int main(int argc, char** argv) {
  fs::path media = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/mavikord-frames-bench");
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  auto ffmpeg = mk::locate_ffmpeg_tool("ffmpeg");
  if (!ffmpeg) return std::fprintf(stderr, "%s\n", ffmpeg.error().c_str()), 1;
  fs::create_directories(media);
  const fs::path clip = media / "clip.mp4", wav = media / "hour.wav", out = media / "out";
  if (!make_media(*ffmpeg, clip, wav)) return std::fprintf(stderr, "couldn't make the media\n"), 1;
  fs::create_directories(out);

  const double duration = 600;
  auto command = [&](const fs::path& source, std::uint32_t count, std::uint32_t max_px) {
    auto t = Clock::now();
    auto got = mk::extract_frames({source.string(), out.string(), duration, count, max_px, false});
    double s = seconds_since(t);
    if (!got) std::fprintf(stderr, "extract_frames: %s\n", got.error().c_str());
    return std::pair(s, got ? got->size() : 0);
  };
  // The same argument lists the command builds, run back to back.
  auto direct_frames = [&](std::uint32_t count, std::uint32_t max_px) {
    const std::string filter = mk::video_frame_filter(max_px, false, false);
    auto t = Clock::now();
    for (std::uint32_t i = 0; i < count; ++i) {
      auto o = mk::frame_output_path(clip.string(), out / "direct", i);
      (void)mk::run_media_tool(*ffmpeg, mk::video_frame_args(mk::frame_seek_text(i, count, duration), clip.string(),
                                                            filter, *o));
    }
    return seconds_since(t);
  };
  auto direct_wave = [&](std::uint32_t max_px) {
    auto o = mk::frame_output_path(wav.string(), out / "direct", 0);
    auto t = Clock::now();
    (void)mk::run_media_tool(*ffmpeg, mk::waveform_args(wav.string(), *o, max_px), std::chrono::minutes(30));
    return seconds_since(t);
  };
  auto one_frame_at = [&](double at) {
    const std::string filter = mk::video_frame_filter(640, false, false);
    auto o = mk::frame_output_path(clip.string(), out / "direct", 0);
    char seek[32];
    std::snprintf(seek, sizeof seek, "%.3f", at);
    auto t = Clock::now();
    (void)mk::run_media_tool(*ffmpeg, mk::video_frame_args(seek, clip.string(), filter, *o));
    return seconds_since(t);
  };
  fs::create_directories(out / "direct");

  struct Best {
    double cmd = 1e300, floor = 1e300;
    std::size_t made = 0;
  };
  Best f12, f60, wave;
  double near = 1e300, far = 1e300;
  for (int r = 0; r < rounds; ++r) {
    // Alternate which side goes first.
    bool cmd_first = r % 2 == 0;
    auto side = [&](Best& b, auto run_cmd, auto run_floor) {
      if (cmd_first) {
        auto [s, n] = run_cmd();
        b.cmd = std::min(b.cmd, s), b.made = n;
        b.floor = std::min(b.floor, run_floor());
      } else {
        b.floor = std::min(b.floor, run_floor());
        auto [s, n] = run_cmd();
        b.cmd = std::min(b.cmd, s), b.made = n;
      }
    };
    side(f12, [&] { return command(clip, 12, 640); }, [&] { return direct_frames(12, 640); });
    side(f60, [&] { return command(clip, 60, 640); }, [&] { return direct_frames(60, 640); });
    side(wave, [&] { return command(wav, 1, 1000); }, [&] { return direct_wave(1000); });
    for (int k = 0; k < 5; ++k) {
      near = std::min(near, one_frame_at(0.05 * duration));
      far = std::min(far, one_frame_at(0.95 * duration));
    }
  }
  nlohmann::ordered_json j;
  auto put = [&](const char* name, const Best& b) {
    j[name] = {{"pictures", b.made}, {"seconds", b.cmd}, {"ffmpegDirectSeconds", b.floor}, {"ratio", b.cmd / b.floor}};
  };
  j["rounds"] = rounds;
  put("frames12", f12);
  put("frames60", f60);
  put("waveform", wave);
  j["seek"] = {{"at5PercentSeconds", near}, {"at95PercentSeconds", far}, {"ratio", far / near}};
  std::puts(j.dump().c_str());
  return 0;
}
