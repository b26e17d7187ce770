#pragma once
// The pool that runs command bodies, in lanes that never share threads: the quick lane
// answers the page's short file and app-file questions, the general lane everything else.
// A lane grows when every worker is busy, up to its ceiling. A worker that sits in a long
// wait (a busy server's retry, a watched opener; see platform/long_wait.h) doesn't count
// against the ceiling, so a lane full of waiting bodies still starts the next one.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace mk {

enum class Lane { general, quick };

// How long the program waits at exit for command bodies still running before it ends
// without them: long enough for a save or a file query to finish, short enough that a body
// stuck on a server or a child doesn't keep a closed window's process alive.
inline constexpr std::chrono::seconds kExitGrace{3};

class WorkerPool {
 public:
  struct Ceilings {
    std::size_t general = 64;
    std::size_t quick = 8;
  };
  // `max_workers`: the general lane's ceiling; the quick lane keeps its own.
  explicit WorkerPool(std::size_t max_workers = 64);
  explicit WorkerPool(Ceilings ceilings);
  // Without an earlier shutdown: waits for every queued and running job. After one: returns
  // at once, leaving any job shutdown gave up on to finish (or not) by itself.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job` on the general lane, or on `lane`. After shutdown the job is dropped.
  // Safe for concurrent use by multiple threads.
  void submit(std::function<void()> job);
  void submit(Lane lane, std::function<void()> job);

  // Takes no more jobs, cuts the workers' long sleeps short, and waits at most `grace` for
  // the queued and running jobs to end. Answers how many were still running or queued then;
  // 0 means every job ended and every worker is gone. When it answers more, those jobs still
  // use what they captured: the caller must not destroy it (the program ends instead).
  // Call once, from one thread.
  std::size_t shutdown(std::chrono::steady_clock::duration grace);

  // Threads alive in `lane` now (for tests and benchmarks).
  std::size_t threads(Lane lane) const;

 private:
  struct LaneState;
  std::shared_ptr<LaneState>& lane(Lane l) { return l == Lane::quick ? quick_ : general_; }
  std::shared_ptr<LaneState> general_;
  std::shared_ptr<LaneState> quick_;
  bool shut_down_ = false;
};

}  // namespace mk
