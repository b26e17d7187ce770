// Stores rows into one history in a loop until it is killed: ids 0..29 in order, then again.
#include <fmt/format.h>

#include "history/history_index.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  for (std::uint64_t pass = 0;; ++pass) {
    for (int k = 0; k < 30; ++k) {
      mk::HistoryRow r;
      r.id = fmt::format("1-{:08x}", k);
      r.started = "2024-02-29T12:30:45Z";
      r.source = "/media/card";
      r.rollPath = std::string(200, 'r');
      r.files = pass;
      if (!mk::update_history(argv[1], r)) return 1;
    }
  }
}
