// bench_offload_runs --source DIR --dest-root DIR [--rounds N]
// One offload three ways, in turns within one run, each round to fresh destinations:
//   engine    the engine alone, its progress dropped;
//   progress  the same engine call with the run's progress path: the 250 ms forwarder, the
//             live registry's copy and every forwarded update turned into its event's text;
//   started   the whole offload start: the card listed and checked again, the destination
//             checks, the snapshot files and running row (offload_start), then the run and
//             its finish (outcome file, speeds, reports, history row).
// Every side copies the same plan (the one a start builds: same algorithm, read-back and
// record folder), so "progress" against "engine" is what progress events cost a run, and
// "started" against "progress" is what the start's checks and the finish's records cost.
// The start's records go to a private offloads folder under --dest-root.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cards/card_check.h"
#include "platform/huge_pages.h"
#include "support/flush_folder.h"
#include "offload/engine/run_offload.h"
#include "offload/io/posix_io.h"
#include "offload_runs/offload_finish.h"
#include "offload_runs/offload_start.h"
#include "offload_runs/run_threads.h"

namespace fs = std::filesystem;

namespace {

// Turns every event into its text, as the browser bridge does for each page.
class TextEventSink final : public mk::EventSink {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    text_ = "event: " + std::string(name) + "\ndata: " + payload.dump() + "\n\n";
    ++count_;
  }
  std::uint64_t count() const { return count_; }

 private:
  std::string text_;
  std::uint64_t count_ = 0;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percent(double over, double base) { return base > 0 ? (over - base) / base * 100 : 0.0; }

struct Bench {
  std::string source, root, folder;
  std::string fingerprint;
  TextEventSink sink;

  // The destination `name` emptied of an earlier round's copy; never timed.
  std::string fresh(const std::string& name) {
    const std::string dest = (fs::path(root) / name).string();
    std::error_code ec;
    fs::remove_all(dest, ec);
    mk::bench::flush_folder(root);  // the removal's writes must not fall into the next measurement
    return dest;
  }

  // A start of the card to the destination `dest`.
  mk::Result<mk::StartedOffload> start(const std::string& dest) {
    mk::StartArgs args;
    args.source = source;
    args.dests = {dest};
    args.rollPath = "bench";
    args.fingerprint = fingerprint;
    return mk::start_offload(mk::posix_io(), folder, args, "bench");
  }

  struct EngineTimes {
    double seconds = 0;       // the engine call
    double inProgress = 0;    // of which inside the progress path (progress side only)
    std::uint64_t calls = 0;  // the engine's progress calls
  };

  // The engine on a started plan; the run leaves the registry afterwards as a finish would.
  mk::Result<EngineTimes> engine_only(const std::string& name, bool with_progress) {
    auto s = start(fresh(name));
    if (!s) return mk::fail(s.error());
    const std::string id = s->plan.id;
    EngineTimes times;
    mk::Result<mk::Outcome> out = mk::fail("");
    auto t0 = std::chrono::steady_clock::now();
    if (with_progress) {
      // The time inside the path is summed by the engine's threads; the forwarder lets one
      // in at a time, so the sum is also the longest the path can have held the engine up.
      std::atomic<std::int64_t> inside_ns{0};
      std::atomic<std::uint64_t> calls{0};
      mk::ProgressForwarder forward(id, [&](const mk::EngineProgress& p) { mk::emit_offload_progress(sink, id, p); });
      out = mk::run_offload(mk::posix_io(), s->plan, mk::offload_tuning(),
                            [&](const mk::EngineProgress& p) {
                              auto in = std::chrono::steady_clock::now();
                              forward(p);
                              inside_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::steady_clock::now() - in).count();
                              ++calls;
                            },
                            *s->cancel);
      times.inProgress = static_cast<double>(inside_ns.load()) / 1e9;
      times.calls = calls.load();
    } else {
      std::atomic<std::uint64_t> calls{0};
      out = mk::run_offload(mk::posix_io(), s->plan, mk::offload_tuning(), [&](const mk::EngineProgress&) { ++calls; },
                            *s->cancel);
      times.calls = calls.load();
    }
    times.seconds = seconds_since(t0);
    mk::unregister_offload(id);
    if (!out) return mk::fail(out.error());
    return times;
  }

  struct StartedTimes {
    double all = 0;     // offload_start and the run to its finished row
    double start = 0;   // offload_start: the card listed again, the checks, the snapshot files and row
    double engine = 0;  // from the run's entry to the engine's "done"
    double finish = 0;  // after the engine's "done": outcome file, speeds, reports, history row
  };

  mk::Result<StartedTimes> started(const std::string& name) {
    StartedTimes times;
    const std::string dest = fresh(name);
    auto t0 = std::chrono::steady_clock::now();
    auto s = start(dest);
    times.start = seconds_since(t0);
    if (!s) return mk::fail(s.error());
    const auto t1 = std::chrono::steady_clock::now();
    auto engine_done = t1;
    auto done = mk::run_and_finish_offload(mk::posix_io(), folder, s->plan, s->cancel, [&](const mk::EngineProgress& p) {
      mk::emit_offload_progress(sink, s->plan.id, p);
      if (p.phase == mk::kPhaseDone) engine_done = std::chrono::steady_clock::now();
    });
    mk::emit_offload_done(sink, done);
    times.all = seconds_since(t0);
    times.engine = std::chrono::duration<double>(engine_done - t1).count();
    times.finish = seconds_since(engine_done);
    if (done.row.status != mk::HistoryStatus::done) return mk::fail("the started offload ended " + done.row.error.value_or("?"));
    return times;
  }
};

nlohmann::ordered_json figures(const std::vector<double>& v) {
  nlohmann::ordered_json j;
  j["each"] = v;
  j["median"] = median(v);
  j["min"] = *std::min_element(v.begin(), v.end());
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  // The engine runs here as it runs in the program, which starts itself with huge pages
  // (up to a quarter apart on a card of mixed files).
  mk::restart_with_huge_pages(argv);
  Bench b;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--source") b.source = next();
    else if (a == "--dest-root") b.root = next();
    else if (a == "--rounds") rounds = std::atoi(next().c_str());
    else b.source.clear(), i = argc;
  }
  if (b.source.empty() || b.root.empty() || rounds < 1) {
    std::cerr << "usage: bench_offload_runs --source DIR --dest-root DIR [--rounds N]\n";
    return 2;
  }
  b.folder = (fs::path(b.root) / "offloads").string();
  mk::install_live_registry();
  auto check = mk::check_card(mk::posix_io(), b.folder, b.source);
  if (!check) {
    std::cerr << check.error() << "\n";
    return 1;
  }
  b.fingerprint = check->first.identity.fingerprint;

  // One unmeasured run first, so every measured one finds the card in the same state.
  if (auto warm = b.engine_only("warm-up", false); !warm) {
    std::cerr << warm.error() << "\n";
    return 1;
  }
  std::vector<double> engine, progress, in_path, started, in_start, started_engine, finish;
  std::uint64_t engine_calls = 0;
  for (int r = 0; r < rounds; ++r) {
    // The sides take turns at going first, so a drift of the machine falls on each alike.
    for (int k = 0; k < 3; ++k) {
      const int side = (r + k) % 3;
      const std::string name = "side" + std::to_string(side);
      if (side == 0 || side == 1) {
        auto t = b.engine_only(name, side == 1);
        if (!t) {
          std::cerr << t.error() << "\n";
          return 1;
        }
        (side == 0 ? engine : progress).push_back(t->seconds);
        if (side == 1) in_path.push_back(t->inProgress / t->seconds * 100);
        engine_calls = t->calls;
      } else {
        auto t = b.started(name);
        if (!t) {
          std::cerr << t.error() << "\n";
          return 1;
        }
        started.push_back(t->all);
        in_start.push_back(t->start);
        started_engine.push_back(t->engine);
        finish.push_back(t->finish);
      }
    }
  }
  std::error_code ec;
  for (const char* name : {"warm-up", "side0", "side1", "side2"}) fs::remove_all(fs::path(b.root) / name, ec);

  nlohmann::ordered_json out;
  out["rounds"] = rounds;
  out["engineProgressCalls"] = engine_calls;
  out["progressEvents"] = b.sink.count();
  // Wall-clock seconds of each side; on a shared machine their spread is the machine's.
  out["engineSeconds"] = figures(engine);
  out["progressSeconds"] = figures(progress);
  out["startedSeconds"] = figures(started);
  // The started side's parts: the start call, its engine, and the records after the engine.
  out["startCallSeconds"] = figures(in_start);
  out["startedEngineSeconds"] = figures(started_engine);
  out["finishSeconds"] = figures(finish);
  // What progress costs: the time the engine's threads spent inside the progress path, as a
  // share of the run (independent of the machine's noise), and the sides compared.
  out["progressPathPercent"] = figures(in_path);
  out["progressOverEnginePercent"] = {{"median", percent(median(progress), median(engine))},
                                      {"min", percent(*std::min_element(progress.begin(), progress.end()),
                                                      *std::min_element(engine.begin(), engine.end()))}};
  out["startedEngineOverEnginePercent"] = {{"median", percent(median(started_engine), median(engine))},
                                           {"min", percent(*std::min_element(started_engine.begin(), started_engine.end()),
                                                           *std::min_element(engine.begin(), engine.end()))}};
  out["startedOverEnginePercent"] = {{"median", percent(median(started), median(engine))},
                                     {"min", percent(*std::min_element(started.begin(), started.end()),
                                                     *std::min_element(engine.begin(), engine.end()))}};
  std::cout << out.dump() << std::endl;
  return 0;
}
