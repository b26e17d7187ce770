#pragma once
// What one run of the engine holds while it copies, shared by the batch loop, the batch copy
// and the read-back. Touched only on the run's thread, except `counters` and `cancel`.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "offload/engine/chunk_queue.h"
#include "offload/io/io.h"
#include "offload/journal.h"
#include "offload/outcome.h"
#include "offload/paths.h"
#include "offload/plan.h"
#include "offload/progress.h"

namespace mk {

// Limits of this program's own beyond `Tuning`: how long a drive may take no chunk (or not
// finish a file) before its copy is given up, and how long a cancelled copy waits for a
// writer stuck inside the drive.
struct EngineLimits {
  std::chrono::milliseconds stallLimit{std::chrono::seconds(120)};
  std::chrono::milliseconds cancelGrace{std::chrono::seconds(2)};
  // How long a drive may take nothing before the row names it as not answering.
  std::chrono::milliseconds quietAlert{std::chrono::seconds(10)};
};

// One file still to be handled.
struct WorkItem {
  std::vector<std::size_t> dests;  // destinations that still need it, plan order
  std::size_t file = 0;            // index into the run's file list
  std::uint32_t attempt = 1;
};

// written: a part file this run made; existing: a file of the card's size already at the target;
// untouched: the untouched copy Mavikord keeps beside a target it wrote into (another size now).
enum class VerifyKind { written, existing, untouched };

struct VerifyItem {
  std::size_t dest = 0;
  VerifyKind kind = VerifyKind::written;
  std::string path;  // the part file, the target that was already there, or its untouched copy
};

// A file whose card read succeeded in this batch, waiting for its read-back.
struct PendingFile {
  std::vector<VerifyItem> items;
  std::string cardHash;
  std::size_t file = 0;
  std::uint32_t attempt = 1;
};

struct BatchResult {
  std::vector<PendingFile> pending;
  std::vector<Record> records;
  std::vector<WorkItem> retries;
};

// The key of the card's second read among destination keys.
inline constexpr std::size_t kCardKey = std::numeric_limits<std::size_t>::max();

struct ReadBackItem {
  std::size_t position = 0;
  std::string path;
};

using ReadBackWork = std::map<std::size_t, std::vector<ReadBackItem>>;

struct ReadBack {
  std::string hash;
  std::uint64_t bytes = 0;
  bool unbuffered = false;
};

struct ReadBackResult {
  std::size_t position = 0;
  std::size_t key = 0;
  std::variant<ReadBack, std::string> result;
  bool stopped = false;  // the run stopped before it was read: nothing is known of this copy
};

// Everything of a run that the copy steps change or read.
struct RunState {
  RunState(const Io& io_, const Plan& plan_, const Tuning& tuning_, const ProgressFn& progress_,
           const std::atomic<bool>& cancel_, EngineLimits limits_, std::uint64_t doneBytes)
      : io(io_), plan(plan_), tuning(tuning_), progressFn(progress_), cancel(cancel_),
        limits(limits_), counters(plan_.dests.size(), doneBytes),
        pool(tuning_.chunkSize, ChunkQueue::kCapacity * (plan_.dests.size() + 1) + 2),
        stopReasons(plan_.dests.size()), streaks(plan_.dests.size(), 0),
        cachedReadbacks(plan_.dests.size(), 0) {}

  const Io& io;
  const Plan& plan;
  const Tuning& tuning;
  const ProgressFn& progressFn;
  const std::atomic<bool>& cancel;
  EngineLimits limits;

  RunCounters counters;
  BufferPool pool;  // card chunks, reused from file to file
  std::vector<Entry> files;
  std::set<std::string> listed;  // every rel of the offload's listing: names no clean-up may take
  std::vector<FileResult> results;
  std::vector<std::optional<std::string>> stopReasons;
  // The device holding each destination's folder when the run set them up (none when unknown):
  // a drive unmounted since leaves its mount folder behind on another one.
  std::vector<std::optional<std::uint64_t>> destDevices;
  // And the folder itself (its inode on that device): a folder put in its place since, a link
  // among them, is no longer the destination the run set up.
  std::vector<std::optional<std::uint64_t>> destInodes;
  // The folders below each destination (relative, "" for the root) opened and found to be
  // folders, no link among them, since the batch began: each is checked once a batch, not
  // once a file.
  std::vector<std::set<std::string>> heldFolders;
  std::vector<std::uint32_t> streaks;
  // Destinations whose writer has taken nothing for the quiet alert's while the run waits on it.
  std::set<std::size_t> quiet;
  // Destinations given up inside their drive: nothing more of this run touches them (their
  // part files stay for the resume).
  std::set<std::size_t> unanswering;
  std::vector<std::uint64_t> cachedReadbacks;
  std::map<std::pair<std::size_t, std::string>, std::string> hashDates;
  std::vector<WorkItem> queue;
  std::vector<bool> copiedOnce;  // per file: counted in progress.copiedFiles
  std::size_t cursor = 0;
  EngineProgress progress;
  bool cancelled = false;
  bool cardGone = false;
  bool overlapped = false;
  bool fault = false;

  // Where this offload writes `rel` until it is read back, relative to a destination root:
  // its own part-file name, made longer where the card itself holds a file of that name.
  std::string part_rel(const std::string& rel) const {
    std::string id = plan.id;
    for (std::string name = part_file_path(rel, id);; name = part_file_path(rel, id)) {
      if (!listed.count(name)) return name;
      id += "_";
    }
  }

  bool stopped(std::size_t d) const { return stopReasons[d].has_value(); }
  // Whether destination d's drive has gone: its folder answers no more (its FUSE program died,
  // its device went, an I/O error) or isn't there, or it is on another device than when the run
  // set it up (the drive was unmounted and left its mount folder behind, most often on the
  // computer's own disk). Only the drive's return helps, and every later file would fail too.
  bool drive_gone(std::size_t d) const {
    if (unanswering.contains(d)) return true;  // a look would wait as long as the drive does
    auto there = io.metadata(plan.dests[d]);
    if (!there || !*there) return true;
    if (d >= destDevices.size() || !destDevices[d]) return false;
    auto root = io.identity(plan.dests[d]);
    if (!root || !*root) return false;
    if ((*root)->device != *destDevices[d]) return true;
    return d < destInodes.size() && destInodes[d] && (*root)->inode != *destInodes[d];
  }
  // drive_gone after a failure there, with a listing of the folder as well: a FUSE drive whose
  // program died still answers a look at a name the kernel keeps from before (for a second or
  // so), but opening a folder always asks the drive. Only refused access leaves it there.
  bool drive_gone_after_failure(std::size_t d) const {
    if (drive_gone(d)) return true;
    auto names = io.read_dir(plan.dests[d]);
    return !names && names.error().kind != Kind::permissionDenied;
  }
  bool all_stopped() const {
    for (const auto& r : stopReasons) {
      if (!r) return false;
    }
    return true;
  }
  void report() { progressFn(progress_snapshot(counters, progress)); }
  void refresh_alerts() {
    progress.alerts = stopped_alerts(plan, stopReasons, cardGone);
    for (std::size_t d : quiet)
      if (!stopped(d)) progress.alerts.push_back(unanswered_alert(plan.dests[d], limits.quietAlert, limits.stallLimit));
  }
  void file_finished(std::size_t f) {
    progress.doneFiles += 1;
    progress.doneBytes += files[f].size;
    file_copied(f);
  }
  // A file's copy step is over; counted once however often it is tried again.
  void file_copied(std::size_t f) {
    if (copiedOnce.size() != files.size()) copiedOnce.assign(files.size(), false);
    if (copiedOnce[f]) return;
    copiedOnce[f] = true;
    progress.copiedFiles += 1;
  }
};

// An internal fault of the run (a thread that couldn't start or ended abnormally): thrown, never
// a per-file outcome, always the end of the run with these words.
inline Failure engine_fault(std::string words) { return Failure(std::move(words), Kind::engineFault); }

}  // namespace mk
