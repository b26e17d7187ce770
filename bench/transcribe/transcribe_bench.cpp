// How long `transcribe_clip` takes, and how much memory it adds, against its floor: the same
// ffmpeg argument list started directly, followed by `base64 -w0` of its output, in the same
// run. Media, made once with lavfi into the folder given (or a fresh one in /tmp): a 50-minute
// 320×180 H.264 clip with 48 kHz stereo AAC, and a 45-minute 48 kHz mono WAV. Each command run is
// a process of its own that sends to a loopback Gemini that answers at once, and reports its
// wall time and the rise of its peak resident memory over the call. Command and floor take
// turns over the rounds and each side's best round counts. Targets: command ≤ 1.10 × floor;
// under 64 MiB of added peak resident memory (the sound, its base64 and the request body are
// each held once: about 11 + 15 + 15 MB for 45 minutes). Prints one JSON line per clip.
// Run by hand on a release build: transcribe_bench [media folder] [rounds=3]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "cloud_ai/transcribe.h"
#include "platform/credentials.h"
#include "platform/process.h"
#include "tools/media_tools.h"
#include "support/peak_memory.h"

namespace fs = std::filesystem;

namespace {

using mk::bench::status_kib;

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }


// The command in this process: its wall time and the rise of the peak resident memory.
int child(const std::string& clip) {
  mk::MemoryCredentialStore store;
  if (!store.write("Mavikord", "gemini-api-key", "AIza-bench-key")) return 2;
  long before = status_kib("VmHWM:");
  auto t = Clock::now();
  auto got = mk::transcribe_clip(store, clip, "gemini-2.5-flash", std::nullopt);
  double secs = seconds_since(t);
  if (!got) return std::fprintf(stderr, "%s\n", got.error().c_str()), 1;
  std::printf("%s\n", nlohmann::json{{"seconds", secs}, {"addedPeakKiB", status_kib("VmHWM:") - before}}.dump().c_str());
  return 0;
}

bool make_media(const fs::path& ffmpeg, const fs::path& media) {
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
  return make(media / "minute.m4a", {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=60", "-ac", "2",
                                     "-c:a", "aac", "-b:a", "128k"}) &&
         make(media / "clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=3000", "-stream_loop",
                                   "49", "-i", (media / "minute.m4a").string(), "-c:v", "libx264", "-preset", "veryfast",
                                   "-c:a", "copy", "-t", "3000"}) &&
         make(media / "sound.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2700",
                                    "-c:a", "pcm_s16le"});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--child") return child(argv[2]);
  fs::path media = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/mavikord-transcribe-bench");
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  auto ffmpeg = mk::locate_ffmpeg_tool("ffmpeg");
  if (!ffmpeg) return std::fprintf(stderr, "%s\n", ffmpeg.error().c_str()), 1;
  fs::create_directories(media);
  if (!make_media(*ffmpeg, media)) return std::fprintf(stderr, "couldn't make the media\n"), 1;

  httplib::Server gemini;
  gemini.Post(R"(/v1beta/models/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"candidates":[{"content":{"parts":[{"text":"{\"transcript\":\"\",\"summary\":\"\"}"}]}}]})",
                    "application/json");
  });
  gemini.set_payload_max_length(1ull << 30);
  int port = gemini.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { gemini.listen_after_bind(); });
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  fs::path self = fs::read_symlink("/proc/self/exe");

  int failures = 0;
  for (const char* name : {"clip.mp4", "sound.wav"}) {
    const std::string clip = (media / name).string();
    double command = 1e9, floor = 1e9;
    long added = 0;
    for (int r = 0; r < rounds; ++r) {
      mk::ProcessOptions po;
      po.time_limit = std::chrono::minutes(20);
      po.extra_env = {{"MAVIKORD_URL_GEMINI", url}};
      auto run = mk::run_process({self.string(), "--child", clip}, po);
      if (!run || !run->succeeded()) {
        std::fprintf(stderr, "the command failed: %s\n", run ? run->err.c_str() : run.error().c_str());
        return 1;
      }
      auto j = nlohmann::json::parse(run->out);
      command = std::min(command, j["seconds"].get<double>());
      added = std::max(added, j["addedPeakKiB"].get<long>());

      fs::path out = media / "direct.aac";
      mk::ProcessOptions quiet;
      quiet.time_limit = std::chrono::minutes(20);
      quiet.output_cap = 0;  // base64's text is read and dropped, as a sender would stream it
      auto t = Clock::now();
      auto direct = mk::run_process({ffmpeg->string(), "-v", "error", "-y", "-i", clip, "-vn", "-ac", "1", "-ar", "16000",
                                     "-c:a", "aac", "-b:a", "32k", "-t", "2700", "-f", "adts", out.string()}, quiet);
      auto encoded = mk::run_process({"base64", "-w0", out.string()}, quiet);
      double secs = seconds_since(t);
      fs::remove(out);
      if (!direct || !direct->succeeded() || !encoded || !encoded->succeeded())
        return std::fprintf(stderr, "the direct run failed\n"), 1;
      floor = std::min(floor, secs);
    }
    bool time_ok = command <= 1.10 * floor, memory_ok = added < 64 * 1024;
    failures += !time_ok + !memory_ok;
    std::printf("%s\n", nlohmann::json{{"clip", name},
                                       {"commandSeconds", command},
                                       {"directSeconds", floor},
                                       {"ratio", command / floor},
                                       {"addedPeakMiB", added / 1024.0},
                                       {"timeTarget", time_ok ? "met" : "missed"},
                                       {"memoryTarget", memory_ok ? "met" : "missed"}}
                            .dump()
                            .c_str());
  }
  gemini.stop();
  serving.join();
  return failures == 0 ? 0 : 3;
}
