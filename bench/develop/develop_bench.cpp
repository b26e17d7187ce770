// The develop helper kept running against one-shot starts, and the stand-in's drafts and
// exports against dcraw_emu's half-size and full-size develops of the same raw.
// usage: develop_bench [WIDTH HEIGHT]   (6000 4000 unless given)
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "app/develop_helper.h"
#include "photos/develop_client.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Times one request through a helper of its own, from the start of the process to its end, so the
// figure holds start-up and shutdown as well as the answer. Gives -1 when the helper can't be
// started.
double one_shot(const fs::path& helper, const std::string& line) {
  auto t = Clock::now();
  auto child = mk::start_piped(helper, {"develop"});
  if (!child) return -1;
  (void)mk::write_all(child->to_child, line);
  ::close(child->to_child);
  // The number just closed may be handed to the next file opened, so the child must no longer hold
  // it.
  child->to_child = -1;
  mk::PipeLineReader reader(child->from_child);
  (void)reader.read_line();
  // A signal can interrupt the wait, so it is tried again. Reaping here also keeps 200 runs from
  // leaving 200 zombies.
  while (::waitpid(child->pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return seconds_since(t);
}

// Gives the run's own elapsed time in seconds, or -1 when it didn't start or didn't succeed.
double timed_run(const std::vector<std::string>& argv) {
  auto r = mk::run_process(argv, {.time_limit = std::chrono::minutes(5), .output_cap = 1});
  return r && r->succeeded() ? std::chrono::duration<double>(r->elapsed).count() : -1;
}

// The peak is read from a line such as "VmHWM:   51200 kB": substr(6) drops the label, and stol
// skips the blanks and stops before the unit, giving 51200. A process that has ended, or a pid of
// -1, has no such file and gives -1.
long peak_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(in, l);)
    if (l.starts_with("VmHWM:")) return std::stol(l.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // The size is taken only when both numbers are given; a width alone leaves 6000 by 4000.
  const int width = argc > 2 ? std::stoi(argv[1]) : 6000, height = argc > 2 ? std::stoi(argv[2]) : 4000;
  // The built program's resources, or MAVIKORD_RESOURCE_DIR (an optimised build, say).
  const char* given = std::getenv("MAVIKORD_RESOURCE_DIR");
  // A variable that is set but empty counts as not given.
  const fs::path resources = given && *given ? fs::path(given) : fs::path(MAVIKORD_BINARY_DIR) / "src/main/resources";
  const fs::path helper = resources / "vision/mavikord-vision";
  ::setenv("MAVIKORD_RESOURCE_DIR", resources.c_str(), 1);
  fs::path dir = fs::temp_directory_path() / fmt::format("develop-bench-{}", ::getpid());
  fs::create_directories(dir);
  const std::string small = (dir / "small.dng").string(), big = (dir / "big.dng").string();
  timed_run({"/usr/bin/python3", MAKE_RAW_DNG, small, "64", "48"});
  timed_run({"/usr/bin/python3", MAKE_RAW_DNG, big, std::to_string(width), std::to_string(height)});

  const json probe = {{"op", "probe"}, {"path", small}};
  (void)mk::develop_helper_request(probe);  // started once, as the program would
  // The clock starts after the first request, so the kept helper's start isn't in its average.
  auto t = Clock::now();
  for (int i = 0; i < 200; ++i) (void)mk::develop_helper_request(probe);
  double kept = seconds_since(t) / 200;
  double shots = 0;
  // The request line is built before one_shot starts its clock, so making the text isn't counted.
  for (int i = 0; i < 200; ++i) shots += one_shot(helper, mk::develop_request_line(probe));
  shots /= 200;
  fmt::print("probe: kept helper {:.2f} ms a request, one-shot start {:.2f} ms ({:.3f} of a one-shot)\n", kept * 1e3,
             shots * 1e3, kept / shots);

  // Sends one draft or export of the big raw and gives its wall time. A failure is printed but its
  // time is still returned, so figures beside a "failed" line don't measure a finished picture.
  auto render = [&](double exposure, bool draft, const std::string& out) {
    json r = {{"op", draft ? "render" : "export"}, {"path", big}, {"params", {{"exposure", exposure}}}, {"out", (dir / out).string()}};
    if (draft) r.update({{"maxPx", 1600}, {"draft", true}});
    else r["quality"] = 0.92;
    auto t0 = Clock::now();
    auto a = mk::develop_helper_request(r, {.normal = std::chrono::minutes(5), .export_op = std::chrono::minutes(5)});
    if (!a || !(*a)["ok"].get<bool>()) fmt::print("  failed: {}\n", a ? a->dump() : a.error());
    return seconds_since(t0);
  };
  double first = render(0, true, "d0.jpg");
  double later = 0;
  // Exposures run from 0.2 to 1.0 and each draft has its own output name, so no request repeats an
  // earlier one.
  for (int i = 1; i <= 5; ++i) later += render(i * 0.2, true, fmt::format("d{}.jpg", i));
  later /= 5;
  // A failed dcraw_emu run shows as -1.00 s and a negative ratio.
  double dcraw_half = timed_run({"dcraw_emu", "-h", "-T", "-Z", (dir / "half.tiff").string(), big});
  fmt::print("draft {}x{} at 1600 px: first {:.2f} s, later {:.2f} s ({:.2f} of the first); dcraw_emu -h {:.2f} s ({:.2f}x)\n",
             width, height, first, later, later / first, dcraw_half, first / dcraw_half);
  double exported = render(0.3, false, "e.jpg");
  double dcraw_full = timed_run({"dcraw_emu", "-T", "-Z", (dir / "full.tiff").string(), big});
  fmt::print("export: {:.2f} s; dcraw_emu {:.2f} s ({:.2f}x)\n", exported, dcraw_full, exported / dcraw_full);
  // The pid is needed while the helper still runs, since its /proc entry goes when it is stopped.
  // An empty slot gives -1, which peak_kib answers with -1 and the line below prints as 0 MiB.
  pid_t pid = mk::develop_helper_slot().with([](auto& s) { return s ? s->child.pid : -1; });
  fmt::print("helper peak resident memory: {} MiB\n", peak_kib(pid) / 1024);
  mk::stop_develop_helper_on_exit();
  fs::remove_all(dir);
}
