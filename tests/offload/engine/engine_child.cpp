// Runs one offload with the Linux Io and exits; the crash test kills it at random moments.
// argv: [--default-tuning] id card journal dest...; without the flag the batches are small, so
// that kills land among many of them.
#include <cstdio>
#include <string_view>

#include "offload/engine/run_offload.h"
#include "offload/io/posix_io.h"

int main(int argc, char** argv) {
  const bool defaults = argc > 1 && std::string_view(argv[1]) == "--default-tuning";
  if (defaults) {
    --argc;
    ++argv;
  }
  if (argc < 5) return 2;
  mk::Plan plan;
  plan.id = argv[1];
  plan.source = argv[2];
  plan.journal = argv[3];
  for (int i = 4; i < argc; ++i) plan.dests.push_back(argv[i]);
  plan.hostname = "child";
  plan.toolVersion = "0.1.0";
  mk::Tuning tuning;
  if (!defaults) {
    tuning.chunkSize = 128 * 1024;
    tuning.maxBatchFiles = 4;
  }
  std::atomic<bool> cancel{false};
  auto r = mk::run_offload(mk::posix_io(), plan, tuning, [](const mk::EngineProgress&) {}, cancel);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return 0;
}
