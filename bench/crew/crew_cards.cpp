// How fast the card log of a shoot folder is written from a long offload history, beside
// python3's json.load of the same outcome files in the same run:
//   - a history of 5,000 offloads, 600 of them recent verified whole cards, each with an
//     outcome of 2,000 files on 2 destinations; the log keeps the newest 500, so 500 outcome
//     files are read. `shoot_folder_cards` at most 1.0 × python3 json.load of those 500 files;
//   - peak resident memory of the call at most 64 MiB above the idle process (the outcomes are
//     read four at a time).
// The history is made in a child process so its memory doesn't count.
// Run by hand: crew_cards [work folder, $TMPDIR or /tmp unless told]. Needs python3. Removes
// what it made.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "crew/shoot_cards.h"
#include "crew/shoot_records.h"
#include "history/history_index.h"
#include "history/outcome_store.h"
#include "offload/timestamp.h"
#include "platform/credentials.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRows = 5000;
constexpr int kQualifying = 600;
constexpr int kFiles = 2000;

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::string id_of(int n) { return fmt::format("{:08x}-{:08x}", n, n); }

void make_history(const fs::path& offloads) {
  fs::create_directories(offloads);
  std::vector<mk::HistoryRow> rows;
  const auto now = std::chrono::system_clock::now();
  for (int n = 0; n < kRows; ++n) {
    mk::HistoryRow r;
    r.id = id_of(n);
    const bool qualifies = n % (kRows / kQualifying) == 0 && n / (kRows / kQualifying) < kQualifying;
    r.finished = mk::utc_timestamp(now - std::chrono::minutes(n));
    r.started = *r.finished;
    r.status = mk::HistoryStatus::done;
    r.source = qualifies ? fmt::format("/Volumes/CARD{}", n) : fmt::format("/Volumes/CARD{}/DCIM", n);
    r.volumeName = fmt::format("CARD{}", n);
    r.volumeSerial = "1A2B-3C4D";
    r.rollPath = fmt::format("Day1/A{:03}/", n % 1000);
    r.dests = {"/mnt/a", "/mnt/b"};
    r.files = kFiles;
    r.verifiedEverywhere = kFiles;
    r.safe = true;
    rows.push_back(r);
    if (!qualifies) continue;
    mk::Outcome o;
    o.id = r.id;
    o.source = r.source;
    o.started = r.started;
    o.finished = *r.finished;
    for (int d = 0; d < 2; ++d) {
      mk::DestResult dest;
      dest.path = fmt::format("/mnt/{}/Day1/A{:03}", d, n % 1000);
      dest.volume.device = fmt::format("/dev/sd{}", d ? 'c' : 'b');
      dest.mhl = "ascmhl/0001_A.mhl";
      dest.verifiedFiles = kFiles;
      o.dests.push_back(dest);
    }
    for (int f = 0; f < kFiles; ++f) {
      const std::string hash = fmt::format("{:032x}", static_cast<unsigned>(f * 2654435761u));
      o.files.push_back(mk::FileResult{fmt::format("DCIM/100MEDIA/IMG_{:04}.JPG", f), 25'000'000u + f, hash, true,
                                       {mk::DestState::verified(hash, false), mk::DestState::verified(hash, false)}});
    }
    if (!mk::save_outcome_file(offloads.string(), o)) std::exit(1);
  }
  auto text = mk::history_file_text(rows);
  if (!text) std::exit(1);
  std::ofstream(offloads / mk::kHistoryFileName, std::ios::binary) << *text;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  // MAVIKORD_BENCH_KEEP keeps the made history for the next run (for a profiler).
  const bool keep = std::getenv("MAVIKORD_BENCH_KEEP") != nullptr;
  const fs::path work = fs::path(argc > 1 ? argv[1] : tmp ? tmp : "/tmp") /
                        (keep ? std::string("mk-crew-cards") : fmt::format("mk-crew-cards-{}", getpid()));
  const fs::path app = work / "app";
  const fs::path offloads = app / "offloads";
  const fs::path shoot = work / "Shoot";
  fs::create_directories(shoot);
  {
    mk::ShootJson s;
    s.v = 2;
    s.shootId = "bench";
    std::ofstream(shoot / "shoot.json") << mk::pretty_record_text(mk::to_ordered_json(s));
  }
  if (keep && fs::exists(offloads / mk::kHistoryFileName)) {
    fmt::print("using the history kept in {}\n", work.string());
  } else if (pid_t child = fork(); child == 0) {
    fmt::print("making {} offloads ({} qualifying, {} files × 2 destinations each) in {}\n", kRows, kQualifying, kFiles,
               work.string());
    make_history(offloads);
    std::_Exit(0);
  } else {
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  // The same 500 files the log reads: the newest qualifying ones.
  const fs::path list = work / "files.txt";
  {
    std::ofstream out(list);
    for (int q = 0; q < 500; ++q) out << (offloads / (id_of(q * (kRows / kQualifying)) + ".outcome.json")).string() << "\n";
  }
  // Both read from the page cache.
  std::system(fmt::format("cat {}/*.json > /dev/null", quoted(offloads.string())).c_str());

  mk::MemoryCredentialStore store;
  mk::ShootSecretPlaces places{store, std::nullopt};
  mk::Folders folders{app, work / "support"};
  // The machine is shared: each side runs three times, turn about, and its best time counts.
  const std::string py = fmt::format(
      "python3 -c 'import json,sys\nfor p in open(sys.argv[1]).read().split():\n  json.load(open(p))' {}", quoted(list.string()));
  const long idle = peak_kib();
  long peak = 0;
  double ours = 1e9, theirs = 1e9;
  std::uint64_t rows = 0;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    auto answered = mk::shoot_folder_cards(folders, places, shoot.string());
    const auto t1 = std::chrono::steady_clock::now();
    if (round == 0) peak = peak_kib();
    if (!answered) {
      fmt::print(stderr, "shoot_folder_cards: {}\n", answered.error());
      return 1;
    }
    rows = *answered;
    if (std::system(py.c_str()) != 0) return 1;
    const auto p1 = std::chrono::steady_clock::now();
    ours = std::min(ours, std::chrono::duration<double>(t1 - t0).count());
    theirs = std::min(theirs, std::chrono::duration<double>(p1 - t1).count());
  }

  // Where the time goes: the history alone, without an outcome read.
  const auto h0 = std::chrono::steady_clock::now();
  const auto history = mk::load_history(offloads.string());
  const double history_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - h0).count();
  const auto o0 = std::chrono::steady_clock::now();
  for (int q = 0; q < 500; ++q) (void)mk::read_outcome_file(offloads.string(), id_of(q * (kRows / kQualifying)));
  const double outcomes_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - o0).count();
  const double ratio = ours / theirs;
  const double above = (peak - idle) / 1024.0;
  fmt::print("shoot_folder_cards: {} rows in {:.3f} s; python3 json.load of the 500 outcomes: {:.3f} s; {:.2f} × (at most 1.0)\n",
             rows, ours, theirs, ratio);
  fmt::print("of which: the history of {} rows {:.3f} s, the 500 outcome reads alone {:.3f} s\n", history.size(),
             history_s, outcomes_s);
  fmt::print("peak resident {:.1f} MiB above idle (at most 64)\n", above);
  if (!keep) fs::remove_all(work);
  return ratio <= 1.0 && above < 64 ? 0 : 2;
}
