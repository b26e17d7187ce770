// How long reading back an ASC MHL hash list takes: lists of a quarter, a half and all of
// N entries (100,000 by default) as this program's engine writes them, read with
// read_mhl_hashlist (every record also costs a look-up of its file) and, in the same run,
// streamed by `xmllint --stream --noout`. The reader should grow linearly with the list and
// be no slower than xmllint. Run by hand: mhl_read_bench [entries]
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/atomic_write.h"
#include "history/mhl_records.h"
#include "offload/mhl/mhl_xml.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Writes a destination folder holding one generation of `n` entries; answers its folder.
fs::path make_destination(const fs::path& base, std::size_t n) {
  const fs::path dest = base / fmt::format("dest-{}", n);
  fs::create_directories(dest / "ascmhl");
  std::vector<mk::MhlEntry> entries;
  entries.reserve(n);
  for (std::size_t k = 0; k < n; ++k)
    entries.push_back({fmt::format("DCIM/{:03}CANON/IMG_{:06}.CR3", k / 9999, k), fmt::format("{:016x}", k * 2654435761u),
                       "2026-12-17T00:00:00Z", 25000000 + k, {}});
  mk::MhlCreator creator{"bench-host", "Mavikord", "1.0", "Mavikord Offload", std::nullopt};
  const std::string doc = mk::manifest_document(mk::Algorithm::xxh64, entries, creator, "2026-12-17T00:00:00Z");
  if (!mk::write_file_locked((dest / "ascmhl" / "0001_dest_2026-12-17_000000Z.mhl").string(), doc)) std::exit(1);
  return dest;
}

double time_xmllint(const fs::path& file) {
  std::string f = file.string();
  char prog[] = "xmllint";
  char stream[] = "--stream";
  char noout[] = "--noout";
  char* argv[] = {prog, stream, noout, f.data(), nullptr};
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xmllint", nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double s = seconds_since(t0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const fs::path base = fs::temp_directory_path() / fmt::format("mhl-bench-{}", ::getpid());
  std::printf("%10s %12s %12s %14s %10s\n", "entries", "reader s", "xmllint s", "reader us/ent", "ratio");
  for (std::size_t size : {n / 4, n / 2, n}) {
    const fs::path dest = make_destination(base, size);
    const fs::path list = dest / "ascmhl" / "0001_dest_2026-12-17_000000Z.mhl";
    // Warm the page cache for both readers alike.
    (void)mk::read_mhl_hashlist({dest.string()});
    const auto t0 = std::chrono::steady_clock::now();
    const auto records = mk::read_mhl_hashlist({dest.string()});
    const double reader = seconds_since(t0);
    const double lint = time_xmllint(list);
    if (records.size() != size) {
      std::fprintf(stderr, "read %zu records of %zu\n", records.size(), size);
      return 1;
    }
    std::printf("%10zu %12.3f %12.3f %14.2f %10.2f\n", size, reader, lint, reader * 1e6 / static_cast<double>(size),
                lint > 0 ? reader / lint : 0.0);
  }
  fs::remove_all(base);
  return 0;
}
