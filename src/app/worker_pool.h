#pragma once
// The pool that runs command bodies, in lanes that never share threads: the quick lane
// answers the page's short file and app-file questions, the general lane everything else.
// The background lane, one per process, runs picture and clip work on a few threads that put
// themselves once into the idle scheduling class and the idle I/O class and stay there (an
// unprivileged thread can't leave SCHED_IDLE again); the children they start inherit both.
// A lane grows when every worker is busy, up to its ceiling. A worker that sits in a long
// wait (a busy server's retry, a watched opener; see platform/long_wait.h) doesn't count
// against the ceiling, so a lane full of waiting bodies still starts the next one.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace mk {

enum class Lane { general, quick, background };

// Threads of the background lane at most: picture work is memory-heavy and runs at idle
// priority anyway, so more threads only compete with each other.
inline constexpr std::size_t kBackgroundThreads = 2;

// Runs `job` on the background lane and waits for it to end. The wait is a long wait
// (platform/long_wait.h), so the caller's own lane may start another worker meanwhile. An
// exception thrown by `job` is passed on to the caller. Safe for concurrent use; never call it
// from a job of the background lane itself (with every thread waiting, none would run it).
void run_in_background(const std::function<void()>& job);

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

  // Queues `job` on the general lane, or on `lane` (the background lane is the process's one,
  // left running by shutdown). After shutdown the job is dropped.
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

  struct LaneState;  // one lane's queue and workers (worker_pool.cpp)

 private:
  std::shared_ptr<LaneState>& lane(Lane l) { return l == Lane::quick ? quick_ : general_; }
  std::shared_ptr<LaneState> general_;
  std::shared_ptr<LaneState> quick_;
  bool shut_down_ = false;
};

}  // namespace mk
