// bench_offload --source DIR --dest DIR [--dest DIR…] [--algorithm xxh64|xxh128|md5|sha1]
//               [--full-verify] [--journal-dir DIR] [--ask-first]
// Runs one offload with the program's own limits and prints one JSON line of figures.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/huge_pages.h"
#include "platform/volumes.h"
#include "offload/engine/run_offload.h"
#include "offload/io/posix_io.h"
#include "offload/progress.h"

namespace {

long vm_hwm_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int usage() {
  std::cerr << "usage: bench_offload --source DIR --dest DIR [--dest DIR...] [--algorithm xxh64|xxh128|md5|sha1] "
               "[--full-verify] [--journal-dir DIR] [--ask-first]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The engine runs here as it runs in the program, which starts itself with huge pages
  // (up to a quarter apart on a card of mixed files).
  mk::restart_with_huge_pages(argv);
  mk::Plan plan;
  std::string journalDir = "/tmp";
  bool askFirst = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--source") plan.source = next();
    else if (a == "--dest") plan.dests.push_back(next());
    else if (a == "--algorithm") {
      auto alg = mk::parse_algorithm(next());
      if (!alg) return usage();
      plan.algorithm = *alg;
    } else if (a == "--full-verify") plan.fullVerify = true;
    else if (a == "--journal-dir") journalDir = next();
    else if (a == "--ask-first") askFirst = true;
    else return usage();
  }
  if (plan.source.empty() || plan.dests.empty()) return usage();
  plan.id = "bench-" + std::to_string(::getpid());
  plan.journal = journalDir + "/" + plan.id + ".journal.jsonl";
  plan.hostname = "bench";
  plan.toolVersion = "bench";

  // As the page's destination check does before a start: the start then finds every drive's
  // label and UUID already held, and superblockReads tells whether it read a drive again.
  if (askFirst)
    for (const auto& d : plan.dests) (void)mk::posix_io().volume_info(d);
  const std::uint64_t readsBefore = mk::superblock_reads();
  mk::Tuning tuning;  // the values every real run gets
  std::atomic<bool> cancel{false};
  auto t0 = std::chrono::steady_clock::now();
  // Seconds spent in each phase, to tell copying from waiting for the read-back; and the time
  // outside the copy and read-back: before the first progress report (the start's checks, the
  // journal's first record, the card's listing) and after the last verified byte (the card
  // listed again, the records).
  std::map<std::string, double> phases;
  std::string phase;
  auto mark = t0;
  std::optional<std::chrono::steady_clock::time_point> first, workEnd;
  auto working = [](const std::string& p) { return p == mk::kPhaseCopying || p == mk::kPhaseVerifying; };
  auto r = mk::run_offload(mk::posix_io(), plan, tuning, [&](const mk::EngineProgress& p) {
    auto now = std::chrono::steady_clock::now();
    if (!first) first = now;
    if (p.phase == phase) return;
    if (!phase.empty()) phases[phase] += std::chrono::duration<double>(now - mark).count();
    if (working(phase) && !working(p.phase)) workEnd = now;
    phase = p.phase;
    mark = now;
  }, cancel);
  const auto end = std::chrono::steady_clock::now();
  // The last phase ends with the run.
  if (!phase.empty()) phases[phase] += std::chrono::duration<double>(end - mark).count();
  double seconds = std::chrono::duration<double>(end - t0).count();
  auto secs = [](auto d) { return std::chrono::duration<double>(d).count(); };
  const double before = first ? secs(*first - t0) : seconds;
  const double after = workEnd ? secs(end - *workEnd) : 0.0;
  ::unlink(plan.journal.c_str());
  if (!r) {
    std::cerr << r.error() << "\n";
    return 1;
  }
  std::uint64_t bytes = 0, verified = 0, failed = 0;
  for (const auto& f : r->files) {
    bytes += f.size;
    for (const auto& s : f.dests) {
      verified += s.is_verified();
      failed += s.state == mk::DestStateKind::failed;
    }
  }
  nlohmann::ordered_json out;
  out["files"] = r->files.size();
  out["bytes"] = bytes;
  out["dests"] = plan.dests.size();
  out["algorithm"] = std::string(mk::algorithm_text(plan.algorithm));
  out["fullVerify"] = plan.fullVerify;
  out["seconds"] = seconds;
  out["cardMbPerS"] = seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
  out["verifiedCopies"] = verified;
  out["failedCopies"] = failed;
  nlohmann::ordered_json cached = nlohmann::ordered_json::array();
  for (const auto& d : r->dests) cached.push_back(d.cachedReadbacks);
  out["cachedReadbacks"] = cached;
  out["overlapped"] = r->speeds ? r->speeds->overlapped : false;
  out["speeds"] = r->speeds ? nlohmann::ordered_json(*r->speeds) : nlohmann::ordered_json();
  out["phaseSeconds"] = phases;
  out["beforeFirstProgressSeconds"] = before;
  out["afterLastVerifiedSeconds"] = after;
  out["outsideSeconds"] = before + after;
  out["superblockReads"] = mk::superblock_reads() - readsBefore;
  out["vmHwmKiB"] = vm_hwm_kib();
  std::cout << out.dump() << std::endl;
  return failed == 0 && verified == r->files.size() * plan.dests.size() ? 0 : 1;
}
