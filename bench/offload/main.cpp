// bench_offload --source DIR --dest DIR [--dest DIR…] [--algorithm xxh64|xxh128|md5|sha1]
//               [--full-verify] [--journal-dir DIR]
// Runs one offload with the program's own limits and prints one JSON line of figures.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/huge_pages.h"
#include "offload/engine/run_offload.h"
#include "offload/io/posix_io.h"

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
               "[--full-verify] [--journal-dir DIR]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The engine runs here as it runs in the program, which starts itself with huge pages
  // (up to a quarter apart on a card of mixed files).
  mk::restart_with_huge_pages(argv);
  mk::Plan plan;
  std::string journalDir = "/tmp";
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
    else return usage();
  }
  if (plan.source.empty() || plan.dests.empty()) return usage();
  plan.id = "bench-" + std::to_string(::getpid());
  plan.journal = journalDir + "/" + plan.id + ".journal.jsonl";
  plan.hostname = "bench";
  plan.toolVersion = "bench";

  mk::Tuning tuning;  // the values every real run gets
  std::atomic<bool> cancel{false};
  auto t0 = std::chrono::steady_clock::now();
  // Seconds spent in each phase, to tell copying from waiting for the read-back.
  std::map<std::string, double> phases;
  std::string phase;
  auto mark = t0;
  auto r = mk::run_offload(mk::posix_io(), plan, tuning, [&](const mk::EngineProgress& p) {
    if (p.phase == phase) return;
    auto now = std::chrono::steady_clock::now();
    if (!phase.empty()) phases[phase] += std::chrono::duration<double>(now - mark).count();
    phase = p.phase;
    mark = now;
  }, cancel);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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
  out["vmHwmKiB"] = vm_hwm_kib();
  std::cout << out.dump() << std::endl;
  return failed == 0 && verified == r->files.size() * plan.dests.size() ? 0 : 1;
}
