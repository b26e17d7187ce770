// How much memory reading back one large ASC MHL hash list takes: a list of N entries
// (1,250,000 by default, short paths as a card of stills gives, about 100 MB) is read by
// `read_offload_records` as the bridge answers it (the records read and the answer sent as it
// is written, a megabyte at a time), beside the answer held whole as one text, each in a fresh
// process started with huge pages as the program starts, beside `xmllint --stream --noout`
// over the same list and beside the answer built as a tree of JSON values, as it was before it
// was written straight from the records. Each figure is the process's peak resident memory, less what the same process
// held before it read anything. Target: the read at most 2 times the list's size at a million
// entries and more, 4 times below.
// Run by hand: mhl_memory_bench [entries [tries]] (MHL_BENCH_KEEP=1 leaves the list behind).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/atomic_write.h"
#include "common/compact_json.h"
#include "history/mhl_records.h"
#include "platform/huge_pages.h"
#include "shell/bridge/streamed_answer.h"
#include "shell/ipc.h"
#include "support/peak_memory.h"
#include "support/run_self.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

// This process's own peak (getrusage's would carry the parent's over the exec).
long peak_kib() { return mk::bench::peak_rss_kib(); }

// The list of `n` stills, written as compactly as tools write them.
fs::path write_list(const fs::path& folder, std::size_t n) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2\">\n"
      "<creatorinfo><tool version=\"1.0\">Bench</tool></creatorinfo>\n<hashes>\n";
  doc.reserve(n * 90 + 256);
  for (std::size_t k = 0; k < n; ++k)
    doc += fmt::format("<hash><path size=\"{}\">D/{:03}/F{:07}.JPG</path><xxh64>{:016x}</xxh64></hash>\n",
                       k % 100000, k / 10000, k, k * 2654435761u);
  doc += "</hashes>\n</hashlist>\n";
  const fs::path list = folder / "ascmhl" / "0001_Card_2026-12-17_000000Z.mhl";
  fs::create_directories(list.parent_path());
  if (!mk::write_file_locked(list.string(), doc)) std::exit(1);
  return list;
}

// The child's side: reads `folder`'s list once as `form` says and prints its peak memory above
// what it held before, and the size of the text it sends. "streamed": the records read and
// their answer handed a piece at a time to the bridge's stream, as the bridge sends it. "written": the
// records read, their answer written straight into one buffer, as the window's shell takes it.
// "tree": the answer as a tree of values, written into a text and copied into the response, as
// it was before.
int child(const char* folder, const std::string& form) {
  const long before = peak_kib();
  std::size_t sent = 0;
  {
    auto records = mk::read_mhl_hashlist({folder});
    if (form == "tree") {
      nlohmann::ordered_json answer = nlohmann::ordered_json::array();
      for (const mk::MhlRecord& r : records) answer.push_back(r);
      records = {};
      const std::string text = mk::compact_json(mk::answer_object(mk::Result<nlohmann::ordered_json>(std::move(answer))));
      const std::string body(text);
      sent = body.size();
    } else if (form == "streamed") {
      // As the bridge sends it: a piece at a time through its short queue, emptied by the
      // connection's thread; that one is made the slower of the two (a pause a piece), so the
      // queue stands full, as behind a page that reads slowly.
      mk::StreamedAnswer stream({}, std::chrono::minutes(1), mk::answer_frame().head, mk::answer_frame().tail);
      std::thread connection([&] {
        std::string piece;
        while (stream.next(piece) == mk::StreamedAnswer::Next::piece) {
          sent += piece.size();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      mk::send_mhl_records(std::move(records), stream);
      records = {};
      stream.finish();
      connection.join();
    } else {
      const nlohmann::ordered_json answer = mk::mhl_records_answer(std::move(records));
      records = {};
      sent = answer.get_binary().size() + std::string_view("{\"ok\":}").size();
    }
  }
  std::printf("%ld %zu\n", peak_kib() - before, sent);
  return 0;
}

// Runs the child; answers its peak KiB and the text size, or -1.
std::pair<long, std::size_t> run_child(const fs::path& folder, const std::string& form) {
  const auto text = mk::bench::run_self({"--child", folder.string(), form});
  long kib = -1;
  std::size_t sent = 0;
  if (!text || std::sscanf(text->c_str(), "%ld %zu", &kib, &sent) != 2) return {-1, 0};
  return {kib, sent};
}

// xmllint's peak KiB over the list, from the kernel's accounting of the finished child. Run
// from a fresh process of this program: a child started straight from the bench would be
// charged the bench's own peak (the list it wrote), which the kernel carries over the exec.
long xmllint_child(const char* file) {
  std::string f = file;
  char prog[] = "xmllint", stream[] = "--stream", noout[] = "--noout";
  char* argv[] = {prog, stream, noout, f.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xmllint", nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  rusage u{};
  if (::wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return u.ru_maxrss;
}

long run_xmllint(const fs::path& file) {
  const auto text = mk::bench::run_self({"--xmllint", file.string()});
  long kib = -1;
  if (!text || std::sscanf(text->c_str(), "%ld", &kib) != 1) return -1;
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  mk::restart_with_huge_pages(argv);  // as the program starts
  if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--xmllint") {
    std::printf("%ld\n", xmllint_child(argv[2]));
    return 0;
  }
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1250000;
  const int tries = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const fs::path base = fs::temp_directory_path() / fmt::format("mhl-memory-bench-{}", ::getpid());
  const fs::path list = write_list(base, n);
  const double list_mib = static_cast<double>(fs::file_size(list)) / (1024.0 * 1024.0);
  std::printf("%zu entries, list %.1f MiB; peak resident memory above the process's start, MiB (best of %d)\n", n,
              list_mib, tries);
  long ours = -1, streamed = -1, tree = -1, lint = -1;
  std::size_t sent = 0;
  for (int k = 0; k < tries; ++k) {
    const auto [m, s] = run_child(base, "streamed");
    const auto [o, _w] = run_child(base, "written");
    const auto [t, _t] = run_child(base, "tree");
    const long x = run_xmllint(list);
    if (m < 0 || o < 0 || t < 0 || x < 0) {
      std::fprintf(stderr, "a run failed\n");
      return 1;
    }
    sent = s;
    streamed = streamed < 0 ? m : std::min(streamed, m);
    ours = ours < 0 ? o : std::min(ours, o);
    tree = tree < 0 ? t : std::min(tree, t);
    lint = lint < 0 ? x : std::min(lint, x);
  }
  const auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
  // A million entries and more at most twice the list; smaller lists, whose records weigh
  // more beside their short texts, four times.
  const double target = n >= 1000000 ? 2.0 : 4.0;
  std::printf("%-38s %9.1f MiB  %5.2f x the list  (target: at most %.0f x) %s\n", "read_offload_records, as sent",
              mib(streamed), mib(streamed) / list_mib, target, mib(streamed) <= target * list_mib ? "met" : "NOT MET");
  std::printf("%-38s %9.1f MiB  %5.2f x the list\n", "the same, the answer held whole", mib(ours),
              mib(ours) / list_mib);
  std::printf("%-38s %9.1f MiB  %5.2f x the list\n", "the same, the answer built as a tree", mib(tree),
              mib(tree) / list_mib);
  std::printf("%-38s %9.1f MiB  %5.2f x the list (whole process)\n", "xmllint --stream --noout", mib(lint),
              mib(lint) / list_mib);
  std::printf("answer sent: %.1f MiB\n", static_cast<double>(sent) / (1024.0 * 1024.0));
  if (!std::getenv("MHL_BENCH_KEEP")) fs::remove_all(base);
  else std::printf("kept %s\n", base.c_str());
  return 0;
}
