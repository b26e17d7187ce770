// How fast the library indexes and searches a large collection, beside the sqlite3 shell
// running the same rows and statements on the same machine in the same run.
//
// Indexing: `files` files in `jobs` jobs (Zipf-distributed words in keywords and captions,
// 3,000 places, 35 cameras, 120 clients, days over six years, stars) go through the real
// library_index_job command, one call per job; the peer is the same rows as an SQL script, one
// transaction per job, run by the sqlite3 shell into a fresh database. Each job's script goes
// to the shell right after our call for that job, so both meet the same load on the machine,
// and the shell is timed with this program's clock. Target: at least the shell's rate.
// Searching: a fixed mix of queries through the real library_search command (each call opens,
// searches and builds its JSON text as the page receives it; limit 600 as the page sends), p50 and p95 of `rounds`
// calls each, beside the same statement in the shell (its runs taking turns with ours, timed
// with this program's clock, as ".timer" shows whole milliseconds only) and, for text
// queries, the full-text lookup alone. Targets: p95 under 20 ms at 1,000,000 files for the selective queries; every
// other query within 1.25x the shell plus 2 ms. Resident memory during a 2,000-hit search is
// measured in a fresh process (target: under 64 MiB).
//
// Run by hand from a release build: library_bench [files=1000000] [jobs=2000] [rounds=40]
// With MAVIKORD_BENCH_LIBRARY=<folder> the library is kept there, and a later run given the same
// folder only searches it (the indexing at a million files takes minutes).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands.h"
#include "common/compact_json.h"
#include "library/library_index.h"
#include "library/library_search.h"
#include "platform/process.h"
#include "support/peak_memory.h"

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

extern char** environ;


namespace mk {
void register_library_commands(CommandTable& t, Services& services);
}

namespace {

// Deterministic collection: word k of the vocabulary is picked with weight 1/(k+1).
struct Collection {
  std::vector<std::string> words, places, cameras, clients;
  std::discrete_distribution<int> zipf;
  std::mt19937_64 rng{1234567};

  Collection() {
    for (int k = 0; k < 20000; ++k) words.push_back(fmt::format("w{}x{}", k, (k * 7919) % 97));
    std::vector<double> weights;
    for (int k = 0; k < 20000; ++k) weights.push_back(1.0 / (k + 1));
    zipf = std::discrete_distribution<int>(weights.begin(), weights.end());
    for (int k = 0; k < 3000; ++k) places.push_back(fmt::format("Place{} Valley", k));
    for (int k = 0; k < 35; ++k) cameras.push_back(fmt::format("Maker{} Model{} #{}", k % 7, k, 1000 + k));
    for (int k = 0; k < 120; ++k) clients.push_back(fmt::format("Client {}", k));
  }
  std::string word() { return words[zipf(rng)]; }
  std::string day() {
    int d = static_cast<int>(rng() % (6 * 365));
    int y = 2019 + d / 365, m = 1 + (d % 365) / 31 % 12, dd = 1 + d % 28;
    return fmt::format("{:04}-{:02}-{:02}", y, m, dd);
  }
};

json make_job(Collection& c, int j, int files_per_job) {
  json files = json::array();
  for (int i = 0; i < files_per_job; ++i) {
    std::string caption;
    for (int w = 0; w < 8; ++w) caption += (w ? " " : "") + c.word();
    json keywords = {c.word(), c.word(), c.word()};
    bool located = c.rng() % 3 != 0;
    files.push_back({{"path", fmt::format("/media/crew/DRIVE{}/job{}/IMG_{:05}.CR3", j % 9, j, i)},
                     {"fileName", fmt::format("IMG_{:05}.CR3", i)},
                     {"kind", c.rng() % 10 ? "still" : "clip"},
                     {"day", c.day()},
                     {"place", c.places[c.rng() % c.places.size()]},
                     {"estate", ""},
                     {"town", fmt::format("Town{}", c.rng() % 500)},
                     {"country", "Kenya"},
                     {"lat", located ? json(-1.0 + (c.rng() % 1000) / 1000.0) : json(nullptr)},
                     {"lon", located ? json(36.0 + (c.rng() % 1000) / 1000.0) : json(nullptr)},
                     {"camera", c.cameras[c.rng() % c.cameras.size()]},
                     {"stars", static_cast<int>(c.rng() % 6)},
                     {"keywords", keywords},
                     {"caption", caption},
                     {"headline", ""},
                     {"summary", ""},
                     {"transcript", ""},
                     {"preview", ""}});
  }
  return {{"jobFile", fmt::format("/jobs/job{}.mavikord", j)},
          {"name", fmt::format("Job {:05}", j)},
          {"client", c.clients[j % c.clients.size()]},
          {"files", std::move(files)}};
}

std::string sql_text(const std::string& s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out + "'";
}

void append_job_sql(std::string& out, const json& job, std::int64_t job_id, std::int64_t& file_id) {
  out += "BEGIN;\n";
  out += fmt::format("INSERT INTO jobs (id, job_file, name, client, indexed_at) VALUES ({}, {}, {}, {}, '1700000000');\n",
                     job_id, sql_text(job["jobFile"]), sql_text(job["name"]), sql_text(job["client"]));
  for (const auto& f : job["files"]) {
    ++file_id;
    std::string keywords;
    for (const auto& k : f["keywords"]) keywords += (keywords.empty() ? "" : ", ") + k.get<std::string>();
    auto num = [](const json& v) { return v.is_null() ? std::string("NULL") : fmt::format("{}", v.get<double>()); };
    out += fmt::format(
        "INSERT INTO files VALUES ({}, {}, {}, {}, 'This computer', {}, {}, {}, '', {}, {}, {}, {}, {}, {}, {}, {}, '', '', '');\n",
        file_id, job_id, sql_text(f["path"]), sql_text(f["fileName"]), sql_text(f["kind"]), sql_text(f["day"]),
        sql_text(f["place"]), sql_text(f["town"]), sql_text(f["country"]), num(f["lat"]), num(f["lon"]),
        sql_text(f["camera"]), f["stars"].get<int>(), sql_text(keywords), sql_text(f["caption"]));
    std::string place = f["place"].get<std::string>() + "  " + f["town"].get<std::string>() + " " + f["country"].get<std::string>();
    out += fmt::format("INSERT INTO files_text (rowid, file_name, keywords, caption, headline, place, summary, transcript) "
                       "VALUES ({}, {}, {}, {}, '', {}, '', '');\n",
                       file_id, sql_text(f["fileName"]), sql_text(keywords), sql_text(f["caption"]), sql_text(place));
  }
  out += "COMMIT;\n";
}

// A text value for the shell's ".parameter set": an SQL literal inside one double-quoted
// argument, so the shell neither splits it nor reads it as arithmetic ("2021-03-01").
std::string shell_text_arg(const std::string& s) {
  std::string out = "\"";
  for (char ch : sql_text(s)) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// One sqlite3 shell kept open on a database, timing statements with this program's clock:
// the shell's own ".timer" counts whole milliseconds only. The shell reads from a pipe; each
// timed run sends its rows to /dev/null as ".output" does, then prints a marker line to a
// second pipe, and the time is from writing the statement to reading that marker. stdout is
// line-buffered (stdbuf) so the marker is not held back; the rows go to a fully buffered file.
class Shell {
 public:
  Shell(const fs::path& db, const std::string& setup) {
    int to_shell[2], from_shell[2];
    if (::pipe(to_shell) != 0) return;
    if (::pipe(from_shell) != 0) {
      ::close(to_shell[0]);
      ::close(to_shell[1]);
      return;
    }
    std::string db_text = db.string();
    char a0[] = "stdbuf", a1[] = "-oL", a2[] = "sqlite3";
    char* argv[] = {a0, a1, a2, db_text.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_shell[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_shell[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_shell[1]);
    posix_spawn_file_actions_addclose(&actions, from_shell[0]);
    const int spawned = posix_spawnp(&pid_, "stdbuf", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_shell[0]);
    ::close(from_shell[1]);
    in_ = to_shell[1];
    out_ = from_shell[0];
    if (spawned != 0) pid_ = -1;
    ok_ = spawned == 0 && send(setup + ".print " + kMarker + "\n") && wait_marker();
  }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  ~Shell() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  // Milliseconds for one run of `statement`, or a negative number when the shell failed.
  double time(const std::string& statement) { return time_script(statement + ";\n"); }
  // The same for lines of SQL ending in their own semicolons.
  double time_script(const std::string& script) {
    if (!ok_) return -1;
    const std::string round = ".output /dev/null\n" + script + ".output\n.print " + kMarker + "\n";
    auto start = Clock::now();
    ok_ = send(round) && wait_marker();
    return ok_ ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1;
  }

 private:
  static constexpr const char* kMarker = "mavikord-bench-done";
  bool send(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      ssize_t n = ::write(in_, text.data() + done, text.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool wait_marker() {
    const std::string line = std::string(kMarker) + "\n";
    char buf[4096];
    while (pending_.find(line) == std::string::npos) {
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    pending_.erase(0, pending_.find(line) + line.size());
    return true;
  }
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool ok_ = false;
  std::string pending_;
};


// Indexes the collection through the command, each job's script going to the shell right after
// our call for the same job, and prints both rates. False when either side failed.
bool index_and_compare(mk::CommandTable& table, mk::CallContext& ctx, Collection& c, const fs::path& dir, long files,
                       int jobs) {
  int per_job = static_cast<int>(files / jobs);
  // ---- indexing ----
  std::string script = std::string(mk::kLibrarySchema) +
                       "CREATE INDEX IF NOT EXISTS jobs_name ON jobs(name);\n"
                       "CREATE INDEX IF NOT EXISTS files_job_day_name ON files(job_id, day, file_name, stars);\n";
  double ours_ms = 0, parse_ms = 0, cpu_ms = 0;
  auto thread_cpu_ms = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
  };
  // The shell gets each job's script right after our call for the same job, in a fresh
  // database of its own, so both run under the same load on the machine.
  fs::path shell_db = dir / "shell" / "library.sqlite";
  Shell index_shell(shell_db, script);
  double shell_ms = 0;
  std::int64_t file_id = 0;
  for (int j = 0; j < jobs; ++j) {
    json job = make_job(c, j, per_job);
    std::string job_sql;
    append_job_sql(job_sql, job, j + 1, file_id);
    std::string text = json{{"job", job}}.dump();  // what the page sends
    auto start = Clock::now();
    double cpu_start = thread_cpu_ms();
    json args = json::parse(text);
    auto parsed = Clock::now();
    auto r = (*table.body("library_index_job"))(mk::Args("library_index_job", args), ctx);
    ours_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    cpu_ms += thread_cpu_ms() - cpu_start;
    parse_ms += std::chrono::duration<double, std::milli>(parsed - start).count();
    if (!r) {
      std::fprintf(stderr, "library_index_job failed: %s\n", r.error().c_str());
      return false;
    }
    double job_ms = index_shell.time_script(job_sql);
    if (job_ms < 0) {
      std::fprintf(stderr, "the sqlite3 shell failed\n");
      return false;
    }
    shell_ms += job_ms;
  }
  double analyze_ms = index_shell.time_script("PRAGMA analysis_limit = 400; ANALYZE jobs; ANALYZE files;\n");
  if (analyze_ms < 0) {
    std::fprintf(stderr, "the sqlite3 shell failed\n");
    return false;
  }
  shell_ms += analyze_ms;
  long total = static_cast<long>(per_job) * jobs;
  std::printf("indexing %ld files in %d jobs: library_index_job %.0f files/s, sqlite3 shell %.0f files/s: %.2f of the "
              "shell's rate (%s)\n",
              total, jobs, total / (ours_ms / 1000), total / (shell_ms / 1000), shell_ms / ours_ms,
              ours_ms <= shell_ms ? "at least the shell's rate" : "SLOWER than the shell");
  std::printf("  of the command's time, %.0f%% went to parsing the page's JSON text; it was %.0f%% on the CPU (%.1f us a file)\n",
              100 * parse_ms / ours_ms, 100 * cpu_ms / ours_ms, 1000 * cpu_ms / total);

  // What a call costs before it does any work: the connection lent (kept from the calls before)
  // and an empty write transaction, through the same command (a job that isn't there is no failure).
  {
    std::vector<double> fixed;
    for (int i = 0; i < 200; ++i) {
      json args = {{"jobFile", "/jobs/none.mavikord"}};
      auto start = Clock::now();
      auto r = (*table.body("library_remove_job"))(mk::Args("library_remove_job", args), ctx);
      fixed.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!r) {
        std::fprintf(stderr, "library_remove_job failed: %s\n", r.error().c_str());
        return false;
      }
    }
    std::printf("  a call that changes nothing: p50 %.2f ms, p95 %.2f ms\n", pct(fixed, 0.5), pct(fixed, 0.95));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--search-rss") {
    // A fresh process: one 2,000-hit search, then its peak resident memory.
    setenv("MAVIKORD_SUPPORT_DIR", argv[2], 1);
    mk::NullEventSink sink;
    mk::OpenedFiles opened;
    mk::Services services(sink, opened);
    mk::CommandTable table;
    mk::register_library_commands(table, services);
    mk::CallContext ctx{sink};
    long before = mk::bench::peak_rss_kib();
    json args = {{"query", {{"limit", 2000}}}};
    auto r = (*table.body("library_search"))(mk::Args("library_search", args), ctx);
    std::string answer = r ? mk::compact_json(*r) : "";
    std::printf("%zu hits, peak resident memory %.1f MiB (%.1f MiB before the search, SQLite's peak %.1f MiB)\n",
                r ? r->size() : 0, mk::bench::peak_rss_kib() / 1024.0, before / 1024.0,
                static_cast<double>(sqlite3_memory_highwater(0)) / (1 << 20));
    return r ? 0 : 1;
  }
  long files = argc > 1 ? std::atol(argv[1]) : 1000000;
  int jobs = argc > 2 ? std::atoi(argv[2]) : 2000;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 40;

  const char* kept = std::getenv("MAVIKORD_BENCH_LIBRARY");
  fs::path dir = kept ? fs::path(kept) : fs::temp_directory_path() / fmt::format("mavikord-library-bench-{}", getpid());
  const bool search_only = kept && fs::exists(dir / "support" / "library.sqlite");
  fs::create_directories(dir / "support");
  fs::create_directories(dir / "shell");
  setenv("MAVIKORD_SUPPORT_DIR", (dir / "support").c_str(), 1);

  mk::NullEventSink sink;
  mk::OpenedFiles opened;
  mk::Services services(sink, opened);
  mk::CommandTable table;
  {
    auto as = table.registering_as("library");
    mk::register_library_commands(table, services);
  }
  mk::CallContext ctx{sink};

  Collection c;
  if (!search_only && !index_and_compare(table, ctx, c, dir, files, jobs)) return 1;

  // ---- searching ----
  // Words by how many files hold them: a rare one (near 1,000 files or fewer) and a common one.
  std::string rare = c.words[2500], rare2 = c.words[3100], common = c.words[0];
  struct Query {
    const char* name;
    json q;
    bool selective;  // target (a): p95 under 20 ms
  };
  std::vector<Query> mix = {
      {"empty", json::object(), true},
      {"client", {{"client", "Client 7"}}, true},
      {"minStars 5", {{"minStars", 5}}, true},
      {"day range", {{"from", "2021-03-01"}, {"to", "2021-03-31"}}, true},
      {"rare word", {{"text", rare}}, true},
      {"rare phrase", {{"text", "\"" + rare + " " + rare2 + "\""}}, true},
      {"client + rare word", {{"client", "Client 7"}, {"text", rare}}, true},
      {"minStars + day range", {{"minStars", 4}, {"from", "2022-01-01"}, {"to", "2022-06-30"}}, true},
      {"common word", {{"text", common}}, false},
      {"place LIKE", {{"place", "Place12"}}, false},
      {"camera LIKE", {{"camera", "Model3"}}, false},
      {"common word + place", {{"text", common}, {"place", "Valley"}}, false},
  };
  mk::LibraryDb probe_db = *mk::open_library(dir / "support" / "library.sqlite");
  auto has_token = *mk::library_token_test(probe_db);
  std::printf("\n%-24s %9s %9s %9s %9s %9s %7s  %s\n", "query", "hits", "p50 ms", "p95 ms", "shell p50", "shell p95",
              "fts p50", "target");
  bool all_met = true;
  for (auto& m : mix) {
    m.q["limit"] = 600;
    mk::LibraryQuery lq;
    lq.text = m.q.value("text", "");
    lq.client = m.q.value("client", "");
    lq.place = m.q.value("place", "");
    lq.camera = m.q.value("camera", "");
    lq.minStars = m.q.value("minStars", 0);
    lq.from = m.q.value("from", "");
    lq.to = m.q.value("to", "");
    lq.limit = 600;
    std::string match = mk::library_match_text(lq.text, has_token);
    auto select = mk::library_select(lq, match);
    std::string params;
    for (std::size_t i = 0; i < select.values.size(); ++i) {
      if (auto* t = std::get_if<std::string>(&select.values[i])) params += fmt::format(".parameter set ?{} {}\n", i + 1, shell_text_arg(*t));
      else params += fmt::format(".parameter set ?{} {}\n", i + 1, std::get<std::int64_t>(select.values[i]));
    }
    // Ours and the shell's take turns, so both see the same load on the machine.
    Shell peer(dir / "support" / "library.sqlite", params);
    std::vector<double> ours, shell_ms_list;
    std::size_t hits = 0;
    for (int i = 0; i < rounds; ++i) {
      json args = {{"query", m.q}};
      auto start = Clock::now();
      auto r = (*table.body("library_search"))(mk::Args("library_search", args), ctx);
      std::string answer = r ? mk::compact_json(*r) : "";  // the text the page receives
      ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!r) {
        std::fprintf(stderr, "%s: %s\n", m.name, r.error().c_str());
        return 1;
      }
      hits = r->size();
      double peer_ms = peer.time(select.sql);
      if (peer_ms < 0) {
        std::fprintf(stderr, "%s: the sqlite3 shell failed\n", m.name);
        return 1;
      }
      shell_ms_list.push_back(peer_ms);
    }
    std::string fts_p50 = "-";
    if (!match.empty()) {
      Shell fts(dir / "support" / "library.sqlite", fmt::format(".parameter set ?1 {}\n", shell_text_arg(match)));
      std::vector<double> fts_ms;
      for (int i = 0; i < rounds; ++i) fts_ms.push_back(fts.time("SELECT rowid FROM files_text WHERE files_text MATCH ?1"));
      fts_p50 = fmt::format("{:.2f}", pct(fts_ms, 0.5));
    }
    double p95 = pct(ours, 0.95), shell_p95 = pct(shell_ms_list, 0.95);
    bool met = m.selective ? p95 < 20 : p95 <= 1.25 * shell_p95 + 2;
    all_met = all_met && met;
    std::printf("%-24s %9zu %9.2f %9.2f %9.2f %9.2f %7s  %s\n", m.name, hits, pct(ours, 0.5), p95,
                pct(shell_ms_list, 0.5), shell_p95, fts_p50.c_str(),
                met ? "met" : (m.selective ? "MISSED (p95 < 20 ms)" : "MISSED (<= 1.25x shell + 2 ms)"));
  }

  auto rss = mk::run_process({argv[0], "--search-rss", (dir / "support").string()}, {.time_limit = std::chrono::minutes(5)});
  std::printf("\nsearch process: %s", rss && rss->succeeded() ? rss->out.c_str() : "failed\n");
  std::printf("%s\n", all_met ? "every search target met" : "some search targets missed");
  std::error_code ec;
  if (!kept) fs::remove_all(dir, ec);
  return 0;
}
