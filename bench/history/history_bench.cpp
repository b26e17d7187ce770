// How long the history takes with 10,000 rows: loads, a replace and an append, three rounds
// (the target is under 100 ms each on a release build). The rounds run in a process of their
// own, started after the history is written, so the first load meets a fresh process as it
// does when Mavikord starts (every load parses every row; the first also pays for fresh
// memory). Prints wall and CPU time and page faults, so a busy machine can be told apart.
// Run by hand: history_bench [rows]
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/commands.h"
#include "common/atomic_write.h"
#include "common/compact_json.h"
#include "history/history_commands.h"
#include "shell/ipc.h"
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

// Wall time, this process's CPU time and its page faults, so a busy machine can be told from
// a slow program, and the price of fresh memory from the work itself.
struct Clock {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu = cpu_ms();
  long faults = page_faults();
  static double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
  }
  static long page_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt + u.ru_majflt;
  }
  std::string since() const {
    double w = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    return fmt::format("{:.1f} ms (cpu {:.1f} ms, {} faults)", w, cpu_ms() - cpu, page_faults() - faults);
  }
};

}  // namespace

// The text the page receives for offload_history, through the command table as the program
// answers it.
std::string command_answer(mk::CommandTable& table) {
  mk::NullEventSink events;
  mk::CallContext ctx{events};
  const nlohmann::json empty = nlohmann::json::object();
  return mk::compact_json(mk::answer_object((*table.body("offload_history"))(mk::Args("offload_history", empty), ctx)));
}

// The measured rounds, on the history in `folder` (the offloads folder of the data home the
// parent set).
int rounds(const std::string& folder, std::size_t rows) {
  mk::NullEventSink events;
  mk::OpenedFiles opened;
  mk::Services services(events, opened);
  mk::CommandTable table;
  {
    auto scope = table.registering_as("history");
    mk::register_history_commands(table, services);
  }
  for (int round = 0; round < 3; ++round) {
    Clock t0;
    auto loaded = mk::load_history(folder);
    std::string load = t0.since();

    mk::HistoryRow changed = bench_row(rows / 2);
    changed.acknowledged = round % 2 == 0;
    Clock t1;
    auto replaced = mk::update_history(folder, changed);
    std::string replace = t1.since();

    Clock t2;
    auto appended = mk::update_history(folder, bench_row(rows + static_cast<std::size_t>(round)));
    std::string append = t2.since();
    // The page's offload_history answer as the page gets it: the command (which loads the
    // history itself) and the transport's text. Beside it the rows made into a JSON tree and
    // written, as the answer was made before it was written straight from the rows.
    Clock t3;
    const std::size_t answer_size = command_answer(table).size();
    std::string answer_time = t3.since();
    Clock t4;
    nlohmann::ordered_json tree = nlohmann::ordered_json::array();
    for (const mk::HistoryRow& r : mk::load_history(folder)) {
      nlohmann::ordered_json j;
      to_json(j, r);
      tree.push_back(std::move(j));
    }
    const std::size_t tree_size = mk::compact_json(mk::answer_object(tree)).size();
    std::string tree_time = t4.since();
    std::printf("load %zu rows: %s   replace: %s   append: %s\n  offload_history, load + answer (%.1f MB): %s   "
                "as a tree (%.1f MB): %s%s\n",
                loaded.size(), load.c_str(), replace.c_str(), append.c_str(), answer_size / 1e6, answer_time.c_str(),
                tree_size / 1e6, tree_time.c_str(), replaced && appended ? "" : "   (a store failed)");
  }
  return 0;
}

extern char** environ;

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--rounds") return rounds(argv[2], std::strtoull(argv[3], nullptr, 10));
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  char tmpl[] = "/tmp/mavikord-history-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string home = tmpl;
  // The history lives where the program keeps it, under a data home of the bench's own.
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  setenv("MAVIKORD_SUPPORT_DIR", home.c_str(), 1);
  auto offloads = mk::offloads_folder();
  if (!offloads) return 1;
  const std::string folder = *offloads;
  fs::create_directories(folder);
  {
    std::vector<mk::HistoryRow> all;
    for (std::size_t k = 0; k < rows; ++k) all.push_back(bench_row(k));
    auto text = mk::history_file_text(all);
    if (!text || !mk::write_file_locked(folder + "/index.json", *text)) return 1;
    std::printf("%zu rows, %.1f MB\n", rows, text->size() / 1e6);
    std::fflush(stdout);
  }
  std::string count = std::to_string(rows);
  char* child_argv[] = {argv[0], const_cast<char*>("--rounds"), const_cast<char*>(folder.c_str()), count.data(), nullptr};
  pid_t pid = 0;
  int status = 1;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, child_argv, environ) == 0) waitpid(pid, &status, 0);
  fs::remove_all(home);
  return status == 0 ? 0 : 1;
}
