// How long reading back an ASC MHL hash list takes: one destination holding N files (100,000
// by default), with lists naming a quarter, a half and all of them as this program's engine
// writes them. Each list is read with read_mhl_hashlist (the whole job: finding the list,
// reading it and looking every listed file up on disk), read without the look-ups (the list
// alone in a folder without its files), and, in the same run, streamed by
// `xmllint --stream --noout`. Every try is a fresh process, so each starts with memory as new
// as xmllint's; the reader's figure is its call alone, xmllint's includes its start (printed
// on its own first). Each figure is the best of its tries. The reader should grow linearly
// with the list and be no slower than xmllint. "stat only" is the floor the look-ups stand on:
// one plain stat per listed file in one thread, timed in the same process after the reads.
// The reader runs with huge pages, as the program starts itself (see main.cpp), so its fresh
// memory costs what it costs there; xmllint runs as a user's shell starts it, without them.
// Run by hand: mhl_read_bench [entries [tries]] (three tries unless told; on a busy machine
// more tries bring the best nearer what a quiet one gives)
// (MHL_BENCH_KEEP=1 leaves the files in the temporary folder).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/atomic_write.h"
#include "history/mhl_records.h"
#include "offload/mhl/mhl_xml.h"
#include "platform/huge_pages.h"
#include "support/run_self.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

int tries = 3;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The best of `tries` runs of `job`, which answers false on failure.
double best_of(const std::function<bool()>& job) {
  double best = -1;
  for (int k = 0; k < tries; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!job()) return -1;
    const double s = seconds_since(t0);
    if (best < 0 || s < best) best = s;
  }
  return best;
}

std::string rel_of(std::size_t k) { return fmt::format("DCIM/{:03}CANON/IMG_{:06}.CR3", k / 9999, k); }

// The destination's `n` files, empty, as a card's folders hold them.
void make_files(const fs::path& dest, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    const fs::path file = dest / rel_of(k);
    if (k % 9999 == 0) fs::create_directories(file.parent_path());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::exit(1);
    ::close(fd);
  }
}

// The list of the first `n` files; answers its path.
fs::path write_list(const fs::path& dest, std::size_t n) {
  std::vector<mk::MhlEntry> entries;
  entries.reserve(n);
  for (std::size_t k = 0; k < n; ++k)
    entries.push_back({rel_of(k), fmt::format("{:016x}", k * 2654435761u), "2026-12-17T00:00:00Z", 0, {}});
  mk::MhlCreator creator{"bench-host", "Mavikord", "1.0", "Mavikord Offload", std::nullopt};
  const std::string doc = mk::manifest_document(mk::Algorithm::xxh64, entries, creator, "2026-12-17T00:00:00Z");
  const fs::path list = dest / "ascmhl" / "0001_dest_2026-12-17_000000Z.mhl";
  if (!mk::write_file_locked(list.string(), doc)) std::exit(1);
  return list;
}

// This process's environment without the huge-page setting it started itself with.
std::vector<char*> plain_environment() {
  std::vector<char*> env;
  const std::string_view name = mk::kGlibcTunables;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v = *e;
    if (!(v.starts_with(name) && v.size() > name.size() && v[name.size()] == '=')) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

bool run_xmllint(const fs::path& file) {
  std::string f = file.string();
  char prog[] = "xmllint";
  char stream[] = "--stream";
  char noout[] = "--noout";
  char* argv[] = {prog, stream, noout, f.data(), nullptr};
  pid_t pid = 0;
  std::vector<char*> env = plain_environment();
  if (posix_spawnp(&pid, "xmllint", nullptr, nullptr, argv, env.data()) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The child's side: reads `folder`'s lists twice in this fresh process, first with memory
// as new as xmllint's, then again with the memory the first read gave back, as a long-running
// program would; prints both times and the records present and matching (or, when `want`
// is 0, all records).
int child(const char* folder, std::size_t want) {
  double s[2] = {0, 0};
  std::size_t got[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto records = mk::read_mhl_hashlist({folder});
    s[k] = seconds_since(t0);
    const auto present = std::count_if(records.begin(), records.end(),
                                       [](const mk::MhlRecord& r) { return r.exists && r.sizeMatches == true; });
    got[k] = want == 0 ? records.size() : static_cast<std::size_t>(present);
  }
  // The kernel's own price of the look-ups: one stat per record, in one thread, nothing else.
  std::vector<std::string> paths;
  for (const mk::MhlRecord& r : mk::read_mhl_hashlist({folder})) paths.push_back(r.path());
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t found = 0;
  for (const std::string& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) ++found;
  }
  const double stat_only = seconds_since(t0);
  std::printf("%.6f %.6f %zu %.6f %zu\n", s[0], s[1], got[0] == got[1] ? got[0] : 0, stat_only, found);
  return 0;
}

// Runs the child on `folder`, setting its two `seconds`; false unless it read `size` records.
bool run_child(const fs::path& folder, std::size_t size, bool look_ups, double (&seconds)[3]) {
  const auto text = mk::bench::run_self({"--child", folder.string(), look_ups ? std::to_string(size) : "0"});
  if (!text) return false;
  std::size_t got = 0, found = 0;
  if (std::sscanf(text->c_str(), "%lf %lf %zu %lf %zu", &seconds[0], &seconds[1], &got, &seconds[2], &found) != 5)
    return false;
  return got == size;
}

// The best of `tries` fresh processes reading `folder`, first and second read; -1 when one
// of them failed.
struct ChildTimes {
  double first = -1, second = -1, stat_only = -1;
};
ChildTimes best_of_child(const fs::path& folder, std::size_t size, bool look_ups) {
  ChildTimes best;
  for (int k = 0; k < tries; ++k) {
    double s[3] = {0, 0, 0};
    if (!run_child(folder, size, look_ups, s)) return {};
    if (best.first < 0 || s[0] < best.first) best.first = s[0];
    if (best.second < 0 || s[1] < best.second) best.second = s[1];
    if (best.stat_only < 0 || s[2] < best.stat_only) best.stat_only = s[2];
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  mk::restart_with_huge_pages(argv);  // as the program starts
  if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], std::strtoull(argv[3], nullptr, 10));
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  if (argc > 2) tries = std::max(1, std::atoi(argv[2]));
  const fs::path base = fs::temp_directory_path() / fmt::format("mhl-bench-{}", ::getpid());
  const fs::path dest = base / "dest";
  fs::create_directories(dest / "ascmhl");
  const fs::path alone = base / "list-alone";
  fs::create_directories(alone / "ascmhl");
  make_files(dest, n);
  // What xmllint takes to start and stop, on a document of one element.
  const fs::path tiny = base / "tiny.xml";
  if (!mk::write_file_locked(tiny.string(), "<a/>\n")) return 1;
  std::printf("xmllint --stream on a one-element document: %.3f s (in each xmllint figure below)\n",
              best_of([&] { return run_xmllint(tiny); }));
  std::printf("%8s | %9s %9s %9s | %9s %9s %9s | %9s | %9s | %8s %8s %8s %8s\n", "entries", "whole", "parse",
              "look-ups", "whole", "parse", "look-ups", "stat only", "xmllint", "whole", "parse", "whole", "parse");
  std::printf("%8s | %29s | %29s | %9s | %9s | %17s %17s\n", "", "fresh process, s", "second read, s", "1 thread",
              "s", "fresh / xmllint", "second / xmllint");
  int failed = 0;
  for (std::size_t size : {n / 4, n / 2, n}) {
    const fs::path list = write_list(dest, size);
    const auto whole = best_of_child(dest, size, true);
    // The same list in a folder without its files: everything but the look-ups, which find
    // the folders missing and so make no call per file.
    fs::copy_file(list, alone / "ascmhl" / list.filename(), fs::copy_options::overwrite_existing);
    const auto parse = best_of_child(alone, size, false);
    const double lint = best_of([&] { return run_xmllint(list); });
    if (whole.first < 0 || parse.first < 0) {
      std::fprintf(stderr, "%zu entries: not every file read back present and matching\n", size);
      failed = 1;
    }
    const auto ratio = [lint](double s) { return lint > 0 ? s / lint : 0.0; };
    std::printf("%8zu | %9.3f %9.3f %9.3f | %9.3f %9.3f %9.3f | %9.3f | %9.3f | %8.2f %8.2f %8.2f %8.2f\n", size,
                whole.first, parse.first, whole.first - parse.first, whole.second, parse.second,
                whole.second - parse.second, whole.stat_only, lint,
                ratio(whole.first), ratio(parse.first), ratio(whole.second), ratio(parse.second));
  }
  if (!std::getenv("MHL_BENCH_KEEP")) fs::remove_all(base);
  else std::printf("kept %s\n", base.c_str());
  return failed;
}
