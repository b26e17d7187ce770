// bench_offload_runs --source DIR --dest-root DIR [--rounds N]
// The same offload straight through the engine and through the offload start with its
// progress events, alternately in one run, and the difference between them. The offload
// start's records go to a private offloads folder under --dest-root.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "cards/card_check.h"
#include "offload/engine/run_offload.h"
#include "offload/io/posix_io.h"
#include "offload_runs/offload_finish.h"
#include "offload_runs/offload_start.h"
#include "offload_runs/run_threads.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::string source, root;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--source") source = next();
    else if (a == "--dest-root") root = next();
    else if (a == "--rounds") rounds = std::atoi(next().c_str());
    else source.clear(), i = argc;
  }
  if (source.empty() || root.empty() || rounds < 1) {
    std::cerr << "usage: bench_offload_runs --source DIR --dest-root DIR [--rounds N]\n";
    return 2;
  }
  const std::string folder = (fs::path(root) / "offloads").string();
  mk::install_live_registry();
  mk::NullEventSink sink;
  double engine = 0, started = 0;
  std::uint64_t events = 0;
  for (int r = 0; r < rounds; ++r) {
    // Straight through the engine.
    mk::Plan plan;
    plan.id = "bench-" + std::to_string(::getpid()) + "-" + std::to_string(r);
    plan.source = source;
    plan.dests = {(fs::path(root) / ("engine-" + std::to_string(r))).string()};
    plan.journal = (fs::path(root) / (plan.id + ".journal.jsonl")).string();
    plan.hostname = "bench";
    plan.toolVersion = "bench";
    std::atomic<bool> cancel{false};
    auto t0 = std::chrono::steady_clock::now();
    auto out = mk::run_offload(mk::posix_io(), plan, mk::offload_tuning(), [](const mk::EngineProgress&) {}, cancel);
    engine += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!out) {
      std::cerr << out.error() << "\n";
      return 1;
    }

    // Through the offload start, with every forwarded update turned into its event.
    auto check = mk::check_card(mk::posix_io(), folder, source);
    if (!check) {
      std::cerr << check.error() << "\n";
      return 1;
    }
    mk::StartArgs args;
    args.source = source;
    args.dests = {(fs::path(root) / ("started-" + std::to_string(r))).string()};
    args.rollPath = "bench";
    args.fingerprint = check->first.identity.fingerprint;
    auto t1 = std::chrono::steady_clock::now();
    auto s = mk::start_offload(mk::posix_io(), folder, args, "bench");
    if (!s) {
      std::cerr << s.error() << "\n";
      return 1;
    }
    auto done = mk::run_and_finish_offload(mk::posix_io(), folder, s->plan, s->cancel, [&](const mk::EngineProgress& p) {
      ++events;
      mk::emit_offload_progress(sink, s->plan.id, p);
    });
    started += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    if (done.row.status != mk::HistoryStatus::done) {
      std::cerr << "the started offload ended " << done.row.error.value_or("?") << "\n";
      return 1;
    }
  }
  nlohmann::ordered_json out;
  out["rounds"] = rounds;
  out["engineSeconds"] = engine;
  out["startedSeconds"] = started;
  out["progressEvents"] = events;
  out["differencePercent"] = engine > 0 ? (started - engine) / engine * 100 : 0.0;
  std::cout << out.dump() << std::endl;
  return 0;
}
