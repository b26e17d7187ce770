// Stores rows into one history. With the folder alone: in a loop until it is killed, ids
// 0..29 in order, then again. With a prefix and a count: that many rows of its own, each once,
// then it ends (status 0, or 1 at the first store that failed).
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "history/history_index.h"

namespace {

mk::HistoryRow row(const std::string& id, std::uint64_t files) {
  mk::HistoryRow r;
  r.id = id;
  r.started = "2024-02-29T12:30:45Z";
  r.source = "/media/card";
  r.rollPath = std::string(200, 'r');
  r.files = files;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) {
    const int count = std::atoi(argv[3]);
    for (int k = 0; k < count; ++k)
      if (auto stored = mk::update_history(argv[1], row(fmt::format("{}-{:08x}", argv[2], k), 1)); !stored) {
        std::fprintf(stderr, "%s\n", stored.error().c_str());
        return 1;
      }
    return 0;
  }
  if (argc != 2) return 2;
  for (std::uint64_t pass = 0;; ++pass)
    for (int k = 0; k < 30; ++k)
      if (!mk::update_history(argv[1], row(fmt::format("1-{:08x}", k), pass))) return 1;
}
