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
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cards/card_check.h"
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
  void emit(std::string_view name, const nlohmann::json& payload) override {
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

  // A start of the card to the fresh destination `name`; its checks are not timed here.
  mk::Result<mk::StartedOffload> start(const std::string& name) {
    const std::string dest = (fs::path(root) / name).string();
    std::error_code ec;
    fs::remove_all(dest, ec);
    mk::StartArgs args;
    args.source = source;
    args.dests = {dest};
    args.rollPath = "bench";
    args.fingerprint = fingerprint;
    return mk::start_offload(mk::posix_io(), folder, args, "bench");
  }

  // The engine on a started plan; the run leaves the registry afterwards as a finish would.
  mk::Result<double> engine_only(const std::string& name, bool with_progress) {
    auto s = start(name);
    if (!s) return mk::fail(s.error());
    const std::string id = s->plan.id;
    auto t0 = std::chrono::steady_clock::now();
    mk::Result<mk::Outcome> out = mk::fail("");
    if (with_progress) {
      mk::ProgressForwarder forward(id, [&](const mk::EngineProgress& p) { mk::emit_offload_progress(sink, id, p); });
      out = mk::run_offload(mk::posix_io(), s->plan, mk::offload_tuning(), [&](const mk::EngineProgress& p) { forward(p); },
                            *s->cancel);
    } else {
      out = mk::run_offload(mk::posix_io(), s->plan, mk::offload_tuning(), [](const mk::EngineProgress&) {}, *s->cancel);
    }
    const double t = seconds_since(t0);
    mk::unregister_offload(id);
    if (!out) return mk::fail(out.error());
    return t;
  }

  // The whole start and run; answers {seconds in offload_start, seconds in all}.
  mk::Result<std::pair<double, double>> started(const std::string& name) {
    auto t0 = std::chrono::steady_clock::now();
    auto s = start(name);
    const double in_start = seconds_since(t0);
    if (!s) return mk::fail(s.error());
    auto done = mk::run_and_finish_offload(mk::posix_io(), folder, s->plan, s->cancel, [&](const mk::EngineProgress& p) {
      mk::emit_offload_progress(sink, s->plan.id, p);
    });
    mk::emit_offload_done(sink, done);
    const double all = seconds_since(t0);
    if (done.row.status != mk::HistoryStatus::done) return mk::fail("the started offload ended " + done.row.error.value_or("?"));
    return std::pair{in_start, all};
  }
};

}  // namespace

int main(int argc, char** argv) {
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
  std::vector<double> engine, progress, started, in_start, overhead;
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
        (side == 0 ? engine : progress).push_back(*t);
      } else {
        auto t = b.started(name);
        if (!t) {
          std::cerr << t.error() << "\n";
          return 1;
        }
        in_start.push_back(t->first);
        started.push_back(t->second);
      }
    }
    overhead.push_back(started.back() - progress.back());
  }
  std::error_code ec;
  for (const char* name : {"warm-up", "side0", "side1", "side2"}) fs::remove_all(fs::path(b.root) / name, ec);

  nlohmann::ordered_json out;
  out["rounds"] = rounds;
  out["engineSeconds"] = engine;
  out["progressSeconds"] = progress;
  out["startedSeconds"] = started;
  out["startCallSeconds"] = in_start;
  out["progressEvents"] = b.sink.count();
  out["engineMedian"] = median(engine);
  out["progressMedian"] = median(progress);
  out["startedMedian"] = median(started);
  // What the progress path costs the engine's run, and what the start and finish add on top.
  out["progressCostPercent"] = percent(median(progress), median(engine));
  out["startFinishSecondsMedian"] = median(overhead);
  out["startCallSecondsMedian"] = median(in_start);
  out["startFinishPercent"] = percent(median(started), median(progress));
  out["startedOverEnginePercent"] = percent(median(started), median(engine));
  std::cout << out.dump() << std::endl;
  return 0;
}
