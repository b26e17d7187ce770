// A second program on one offloads folder's queue. "add <folder> <prefix> <count>": adds that
// many items of its own, one change each, then ends. "run <folder>": claims the folder's
// runner, says "claimed" or "refused" on a line, and holds the claim until it is killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "offload_runs/offload_queue.h"

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "add") {
    for (int k = 0, count = std::atoi(argv[4]); k < count; ++k) {
      mk::QueueItem item;
      item.key = fmt::format("{}-{}", argv[3], k);
      item.label = item.key;
      mk::queue_add_items(argv[2], {item});
    }
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "run") {
    const bool claimed = mk::claim_queue_runner(argv[2]);
    std::printf("%s\n", claimed ? "claimed" : "refused");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  return 2;
}
