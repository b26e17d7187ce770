// How long the history takes with 10,000 rows: loads, a replace and an append, three rounds
// (the target is under 100 ms each on a release build). The rounds run in a process of their
// own, started after the history is written, so the first load meets a fresh process as it
// does when Mavikord starts (a store changes the file, so each load after it reads every row;
// the first also pays for fresh memory). Prints wall and CPU time and page faults, so a busy
// machine can be told apart.
// Then offload_history through the browser bridge as the page calls it, from `mavikord --serve`
// over the same history once it has settled: five rounds, each a fresh program's first call
// made the instant it says it is serving, and three later calls with the file unchanged
// (target under 50 ms), taking turns with python3's json.load and compact json.dumps of the
// same file, timed inside python. No page asks that soon: the program reads the history while
// its page loads, and a call this early waits for that read. The first call at the moment its
// page could first ask (target under 100 ms) is timed by bench/history/first_open.mjs.
// Run it in a network namespace of its own (unshare -n) to keep the bridge to itself.
// Then what an idle program holds beside one over an empty history (RssAnon), and how soon it
// ends when stopped during its start-up read of the history.
// Run by hand: history_bench [rows]   (100,000 rows shows whether the cost grows with the rows alone)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "app/commands.h"
#include "common/atomic_write.h"
#include "common/compact_json.h"
#include "history/history_commands.h"
#include "platform/process.h"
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
  // Each card in a roll folder of its own on each drive, as a season of offloads leaves them.
  const std::string roll = fmt::format("Day {:02}/A{:03}", 1 + k / 1000 % 99, k % 1000);
  r.rollPath = roll;
  r.dests = {"/media/crew/RAID-A/" + roll, "/media/crew/SHUTTLE-2/" + roll, "/media/crew/T7-3/" + roll};
  r.files = 1234;
  r.bytes = 256000000000ull;
  r.verifiedEverywhere = 1234;
  r.safe = true;
  r.cardLabel = "A001";
  // About the size of a real row (1,240 bytes in the answer): three drives, their reports, the
  // speed lines and the card's evidence.
  r.evidence = mk::CardEvidence{.cameraMake = "ARRI", .cameraModel = "ALEXA 35", .cameraSerial = "35-1234",
                                .cameraCode = "A", .firstClip = "A001C001_240229_R1AB", .lastClip = "A001C042_240229_R1AB",
                                .person = "Wanjiru Kamau"};
  r.reports.clear();
  for (const std::string& d : r.dests)
    for (const char* ext : {"html", "csv"}) r.reports.push_back(fmt::format("{}/Mavikord Offload/offload-x.{}", d, ext));
  r.speedSummary = {"The slowest link was SHUTTLE-2 writing at 402.7 MB/s", "Card read 812.4 MB/s",
                    "RAID-A write 1210.0 MB/s", "SHUTTLE-2 write 402.7 MB/s", "T7-3 write 951.3 MB/s"};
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

namespace {

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

std::string median_text(std::vector<double> v) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  return fmt::format("{:.1f}", v[v.size() / 2]);
}

// One call through the bridge at `port` as the page makes it: milliseconds to the whole
// answer, and its size; none on failure.
std::optional<std::pair<double, std::size_t>> bridge_call(int port, const std::string& token, const std::string& name) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  const httplib::Headers headers = {{"X-Mavikord-Token", token}, {"X-Mavikord-Window", "main"}};
  auto start = std::chrono::steady_clock::now();
  auto r = client.Post(("/ipc/" + name).c_str(), headers, "{}", "application/json");
  const double ms = ms_since(start);
  if (!r || r->status != 200 || !r->body.starts_with("{\"ok\":")) return std::nullopt;
  return std::pair(ms, r->body.size());
}

// `mavikord --serve` on a port of its own, over the data home the bench set up.
class Served {
 public:
  // `data_home`: the XDG_DATA_HOME it runs over, when not the bench's own.
  explicit Served(const std::string& data_home = {}) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char a0[] = MAVIKORD_PROGRAM, a1[] = "--serve", a2[] = "--port", a3[] = "0";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
      if (data_home.empty() || !std::string_view(*e).starts_with("XDG_DATA_HOME=")) env_text.emplace_back(*e);
    if (!data_home.empty()) env_text.push_back("XDG_DATA_HOME=" + data_home);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, MAVIKORD_PROGRAM, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    started_ = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string seen;
    char buf[512];
    const std::string mark = "Mavikord is serving at http://127.0.0.1:";
    auto have_line = [&] {
      const std::size_t at = seen.find(mark);
      return at != std::string::npos && seen.find('\n', at) != std::string::npos;
    };
    while (pid_ > 0 && !have_line()) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    started_ = std::chrono::steady_clock::now();
    const std::size_t at = seen.find(mark);
    const std::size_t token = seen.find("token=", at);
    if (at == std::string::npos || token == std::string::npos) return;
    port_ = std::atoi(seen.c_str() + at + mark.size());
    token_ = seen.substr(token + 6, seen.find_first_of("\r\n", token) - token - 6);
  }
  ~Served() { (void)stop(); }
  bool ready() const { return port_ > 0 && !token_.empty(); }
  // When the ready line was read.
  std::chrono::steady_clock::time_point started() const { return started_; }
  // The anonymous memory the program holds now (RssAnon), in MiB; none when it can't be read.
  std::optional<double> rss_anon_mib() const {
    std::FILE* f = std::fopen(fmt::format("/proc/{}/status", pid_).c_str(), "r");
    if (!f) return std::nullopt;
    char line[256];
    std::optional<double> kib;
    while (std::fgets(line, sizeof line, f))
      if (std::string_view(line).starts_with("RssAnon:")) kib = std::atof(line + 8);
    std::fclose(f);
    if (!kib) return std::nullopt;
    return *kib / 1024;
  }
  // Sends SIGTERM and waits for the program to end: milliseconds from the signal to its end;
  // none when it was still running 40 s later (it is then killed).
  std::optional<double> stop() {
    if (pid_ <= 0) return 0.0;
    const auto t = std::chrono::steady_clock::now();
    ::kill(pid_, SIGTERM);
    int status = 0;
    std::optional<double> ms;
    while (!ms && ms_since(t) < 40000) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) ms = ms_since(t);
      else std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!ms) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return ms;
  }
  std::optional<std::pair<double, std::size_t>> call(const std::string& name) { return bridge_call(port_, token_, name); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
  std::chrono::steady_clock::time_point started_;
};

// python3's json.load and compact json.dumps of `path`, in milliseconds, timed inside python.
std::optional<double> python_load_dump(const std::string& path) {
  const char* script =
      "import json, sys, time\n"
      "t = time.perf_counter()\n"
      "with open(sys.argv[1], encoding='utf-8') as f: rows = json.load(f)\n"
      "text = json.dumps(rows, separators=(',', ':'), ensure_ascii=False)\n"
      "print((time.perf_counter() - t) * 1000)\n";
  auto run = mk::run_process({"python3", "-c", script, path}, {.time_limit = std::chrono::minutes(2)});
  if (!run || !run->succeeded()) return std::nullopt;
  return std::atof(run->out.c_str());
}

// offload_history through the bridge, round by round beside python's load and dump.
bool bridge_rounds(const std::string& index, std::size_t rows) {
  std::vector<double> first, later, python;
  std::size_t answer = 0;
  for (int round = 0; round < 5; ++round) {
    Served served;
    if (!served.ready()) {
      std::fprintf(stderr, "mavikord --serve did not start\n");
      return false;
    }
    auto one = served.call("offload_history");
    if (!one) return std::fprintf(stderr, "offload_history failed through the bridge\n"), false;
    first.push_back(one->first);
    answer = one->second;
    std::string laters;
    for (int k = 0; k < 3; ++k) {
      auto again = served.call("offload_history");
      if (!again || again->second != answer) return std::fprintf(stderr, "a later offload_history differed\n"), false;
      later.push_back(again->first);
      laters += fmt::format(" {:.1f}", again->first);
    }
    auto peer = python_load_dump(index);
    if (!peer) return std::fprintf(stderr, "python3 failed\n"), false;
    python.push_back(*peer);
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("  round %d (load %.1f): first call %.1f ms, later calls%s ms; python json load + dump %.1f ms\n", round + 1,
                load[0], one->first, laters.c_str(), *peer);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double f = median(first), l = median(later), p = median(python);
  // The targets are for 10,000 rows; other counts show how the cost grows with the rows.
  const auto under = std::count_if(later.begin(), later.end(), [](double ms) { return ms < 50; });
  const std::string verdict = rows / 100 == 100 ? fmt::format("target under 50 ms: {}, in {} of {} calls", l < 50 ? "met" : "MISSED",
                                                              under, later.size())
                                                : "the target is for 10,000 rows";
  std::printf("offload_history through the bridge, %zu rows (%.1f MB answer): first call the instant the program is serving "
              "median %s ms (%.1f us a row; at the moment a page can ask: bench/history/first_open.mjs), later call median %s ms "
              "(%.2f us a row; %s); python json load + dump median %s ms (first call %.2f x, later %.2f x)\n",
              rows, answer / 1e6, median_text(first).c_str(), 1000 * f / static_cast<double>(rows), median_text(later).c_str(),
              1000 * l / static_cast<double>(rows), verdict.c_str(), median_text(python).c_str(), f / p, l / p);
  return true;
}

// What an idle program holds with the history against one with an empty history, and how
// soon it ends when stopped while it reads the history at start: five rounds, taking turns.
// Idle: after the first call and three later ones, a second's rest. The targets: RssAnon at
// most 25 MiB above the empty history's at 10,000 rows and 100 MiB at 100,000; an exit at any
// moment of the start-up read within 100 ms (stops sent 0 to 1,000 ms after the ready line).
bool memory_rounds(const std::string& empty_home, std::size_t rows) {
  std::vector<double> grew, exits;
  for (int round = 0; round < 5; ++round) {
    std::optional<double> idle[2];
    for (int with_rows = 0; with_rows < 2; ++with_rows) {
      Served served(with_rows ? std::string() : empty_home);
      if (!served.ready()) return std::fprintf(stderr, "mavikord --serve did not start\n"), false;
      for (int k = 0; k < 4; ++k)
        if (!served.call("offload_history")) return std::fprintf(stderr, "offload_history failed\n"), false;
      std::this_thread::sleep_for(std::chrono::seconds(1));
      idle[with_rows] = served.rss_anon_mib();
    }
    if (!idle[0] || !idle[1]) return std::fprintf(stderr, "RssAnon can't be read\n"), false;
    grew.push_back(*idle[1] - *idle[0]);
    std::string stops;
    for (int delay : {0, 20, 60, 150, 400, 1000}) {
      Served served;
      if (!served.ready()) return std::fprintf(stderr, "mavikord --serve did not start\n"), false;
      std::this_thread::sleep_until(served.started() + std::chrono::milliseconds(delay));
      const std::optional<double> ms = served.stop();
      if (ms) exits.push_back(*ms);
      stops += ms ? fmt::format(" {}:{:.1f}", delay, *ms) : fmt::format(" {}:lost", delay);
    }
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("  round %d (load %.1f): idle RssAnon %.1f MiB over an empty history's %.1f MiB (+%.1f); "
                "exit after a stop at ms after ready:%s ms\n",
                round + 1, load[0], *idle[1], *idle[0], grew.back(), stops.c_str());
  }
  const double limit = rows >= 100000 ? 100 : 25;
  const auto within = std::count_if(grew.begin(), grew.end(), [&](double g) { return g <= limit; });
  const auto quick = std::count_if(exits.begin(), exits.end(), [](double ms) { return ms < 100; });
  std::printf("idle RssAnon over an empty history, %zu rows: median +%s MiB (target at most %.0f MiB: %zd of %zu rounds); "
              "exit during the start-up read: median %s ms, longest %.1f ms (under 100 ms: %zd of %zu)\n",
              rows, median_text(grew).c_str(), limit, within, grew.size(), median_text(exits).c_str(),
              exits.empty() ? 0.0 : *std::max_element(exits.begin(), exits.end()), quick, exits.size());
  return true;
}

}  // namespace

// Writes the bench's history of `rows` rows into the offloads folder `folder`, as the stores
// leave it.
int write_history(const std::string& folder, std::size_t rows) {
  fs::create_directories(folder);
  std::vector<mk::HistoryRow> all;
  for (std::size_t k = 0; k < rows; ++k) all.push_back(bench_row(k));
  auto text = mk::history_file_text(all);
  if (!text || !mk::write_file_locked(folder + "/index.json", *text)) return 1;
  std::printf("%zu rows, %.1f MB\n", rows, text->size() / 1e6);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--rounds") return rounds(argv[2], std::strtoull(argv[3], nullptr, 10));
  // For bench/history/first_open.mjs: `times` calls of offload_history through the bridge at
  // `port`, each line its milliseconds and the answer's size.
  if (argc == 5 && std::string_view(argv[1]) == "--call") {
    for (int k = std::atoi(argv[4]); k > 0; --k) {
      auto one = bridge_call(std::atoi(argv[2]), argv[3], "offload_history");
      if (!one) return 1;
      std::printf("%.1f %zu\n", one->first, one->second);
    }
    return 0;
  }
  // The same history for bench/history/first_open.mjs, in the data home its environment names.
  if (argc == 3 && std::string_view(argv[1]) == "--write") {
    auto offloads = mk::offloads_folder();
    if (!offloads || write_history(*offloads, std::strtoull(argv[2], nullptr, 10)) != 0) return 1;
    std::printf("%s/index.json\n", offloads->c_str());
    return 0;
  }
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
  if (write_history(folder, rows) != 0) return 1;
  std::fflush(stdout);
  std::string count = std::to_string(rows);
  char* child_argv[] = {argv[0], const_cast<char*>("--rounds"), const_cast<char*>(folder.c_str()), count.data(), nullptr};
  pid_t pid = 0;
  int status = 1;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, child_argv, environ) == 0) waitpid(pid, &status, 0);
  // The rounds left the file as their last append made it; the bridge meets it once it has
  // settled, as the Offload screen does when it is opened after the offload that wrote it.
  {
    auto written = fs::last_write_time(folder + "/index.json");
    while (fs::file_time_type::clock::now() - written < std::chrono::milliseconds(2500))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  setenv("HOME", home.c_str(), 1);
  // The kept answer goes to the cache folder: the bench's own.
  setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  const bool bridged = bridge_rounds(folder + "/index.json", rows + 3);
  const std::string empty_home = home + "/empty";
  fs::create_directories(empty_home);
  const bool memory = memory_rounds(empty_home, rows);
  fs::remove_all(home);
  return status == 0 && bridged && memory ? 0 : 1;
}
