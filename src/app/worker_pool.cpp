#include "app/worker_pool.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/long_wait.h"
#include "platform/process.h"

#ifndef MAVIKORD_TEST_BACKGROUND_PRIORITY_ALLOWED
#error "the build says whether a test may keep the background threads' priority (MAVIKORD_TEST_BACKGROUND_PRIORITY_ALLOWED=0 or 1)"
#endif

namespace mk {

namespace {
// Threads a lane may have at all, long-waiting ones included: a storm of busy servers
// must not use up the process's threads.
constexpr std::size_t kMostThreads = 512;

// In a test build, MAVIKORD_TEST_BACKGROUND_PRIORITY=kept leaves the background threads at the
// priority they have. On a machine whose every core is busy at normal priority (a loaded test
// run), the idle class gets next to no time, and a test of what picture or clip work answers
// would wait on the machine's spare time instead of on the work. The tests of the priority
// itself run without it.
bool background_priority_kept() {
  if constexpr (MAVIKORD_TEST_BACKGROUND_PRIORITY_ALLOWED == 0) return false;
  const char* kept = std::getenv("MAVIKORD_TEST_BACKGROUND_PRIORITY");
  return kept && std::string_view(kept) == "kept";
}

// The idle classes for the calling thread alone. Failures are not fatal: the work still gets
// done, only at the priority the thread already had.
void enter_idle_classes() {
  if (background_priority_kept()) return;
  // Children are forked by one thread made at the first start: made from a lowered thread, it
  // would hold every later child (the offload's, the page's) in the idle classes too.
  ready_child_starts();
  sched_param param{};
  param.sched_priority = 0;
  if (int err = pthread_setschedparam(pthread_self(), SCHED_IDLE, &param); err != 0)
    std::fprintf(stderr, "mavikord: couldn't lower a background thread's priority (error %d)\n", err);
  // ioprio_set(IOPRIO_WHO_PROCESS, this thread, IOPRIO_CLASS_IDLE): glibc has no wrapper.
  constexpr int kWhoProcess = 1;
  constexpr int kClassIdle = 3;
  constexpr int kClassShift = 13;
  if (::syscall(SYS_ioprio_set, kWhoProcess, static_cast<int>(::gettid()), kClassIdle << kClassShift) != 0)
    std::fprintf(stderr, "mavikord: couldn't lower a background thread's disk priority\n");
}
}  // namespace

// One lane's queue and workers. The workers hold it too, so it outlives a pool that gave up
// on them at shutdown.
struct WorkerPool::LaneState final : LongWaitHost, std::enable_shared_from_this<LaneState> {
  LaneState(std::size_t ceiling, const char* thread_name, bool idle_classes = false)
      : ceiling(ceiling ? ceiling : 1), thread_name(thread_name), idle_classes(idle_classes) {}

  mutable std::mutex mutex;
  std::condition_variable wake;     // workers: a job came, or the lane is stopping
  std::condition_variable settled;  // shutdown: a job ended or a worker left
  std::condition_variable closing;  // long sleeps: the lane is stopping
  std::deque<std::function<void()>> jobs;
  const std::size_t ceiling;
  const char* thread_name;
  const bool idle_classes;
  std::size_t alive = 0;
  std::size_t idle = 0;
  std::size_t long_waiting = 0;
  std::size_t running = 0;
  bool stopping = false;  // no more jobs taken; long sleeps end
  bool closed = false;    // submit drops jobs

  // Workers that count against the ceiling: those not sitting in a long wait.
  std::size_t counted() const { return alive - long_waiting; }

  // REQUIRES: mutex held.
  void start_worker_if_needed() {
    if (jobs.size() <= idle || counted() >= ceiling || alive >= kMostThreads) return;
    ++alive;
    try {
      std::thread([self = shared_from_this()] { self->work(); }).detach();
    } catch (const std::system_error& e) {
      --alive;
      // The job waits for a worker that is already there; with none, it waits for the next.
      std::fprintf(stderr, "mavikord: couldn't start a worker thread: %s\n", e.what());
    }
  }

  void work() {
    pthread_setname_np(pthread_self(), thread_name);
    if (idle_classes) enter_idle_classes();
    host_long_waits(this);
    std::unique_lock lock(mutex);
    for (;;) {
      // Back from a long wait into a lane that started another worker meanwhile.
      if (counted() > ceiling) break;
      if (jobs.empty()) {
        if (stopping) break;
        ++idle;
        wake.wait(lock, [this] { return !jobs.empty() || stopping; });
        --idle;
        continue;
      }
      auto job = std::move(jobs.front());
      jobs.pop_front();
      ++running;
      lock.unlock();
      run(job);
      job = nullptr;  // what the job captured goes before shutdown may count it as ended
      lock.lock();
      --running;
      settled.notify_all();
    }
    --alive;
    host_long_waits(nullptr);
    settled.notify_all();
  }

  static void run(const std::function<void()>& job) {
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mavikord: a command job ended abnormally: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "mavikord: a command job ended abnormally\n");
    }
  }

  void submit(std::function<void()> job) {
    // A job works for the command that queued it: the helpers it starts are that command's.
    if (auto group = current_helper_group())
      job = [group = std::move(group), job = std::move(job)] {
        HelperGroupScope scope(group);
        job();
      };
    std::lock_guard lock(mutex);
    if (closed) return;
    jobs.push_back(std::move(job));
    wake.notify_one();
    start_worker_if_needed();
  }

  void long_wait_begins() override {
    std::lock_guard lock(mutex);
    ++long_waiting;
    start_worker_if_needed();
  }

  void long_wait_ends() override {
    std::lock_guard lock(mutex);
    --long_waiting;
  }

  bool sleep_for(std::chrono::steady_clock::duration d) override {
    std::unique_lock lock(mutex);
    bool cut = closing.wait_for(lock, d, [this] { return stopping; });
    return !cut;
  }

  void begin_stop() {
    std::lock_guard lock(mutex);
    closed = true;
    stopping = true;
    wake.notify_all();
    closing.notify_all();
  }

  // Waits until every worker left or `until`; answers the jobs still running or queued.
  std::size_t wait_settled(std::chrono::steady_clock::time_point until, bool forever) {
    std::unique_lock lock(mutex);
    auto done = [this] { return alive == 0; };
    if (forever) settled.wait(lock, done);
    else settled.wait_until(lock, until, done);
    return running + jobs.size();
  }
};

WorkerPool::WorkerPool(std::size_t max_workers) : WorkerPool(Ceilings{.general = max_workers}) {}

WorkerPool::WorkerPool(Ceilings ceilings)
    : general_(std::make_shared<LaneState>(ceilings.general, "mk-general")),
      quick_(std::make_shared<LaneState>(ceilings.quick, "mk-quick")) {}

WorkerPool::~WorkerPool() {
  if (shut_down_) return;
  general_->begin_stop();
  quick_->begin_stop();
  general_->wait_settled({}, true);
  quick_->wait_settled({}, true);
}

void WorkerPool::submit(std::function<void()> job) { general_->submit(std::move(job)); }

namespace {
// Made on first use and never destroyed: its workers may still run when the program's
// statics go.
std::shared_ptr<WorkerPool::LaneState>& background_lane() {
  static auto* lane = new std::shared_ptr<WorkerPool::LaneState>(
      std::make_shared<WorkerPool::LaneState>(kBackgroundThreads, "mk-background", true));
  return *lane;
}
}  // namespace

void WorkerPool::submit(Lane l, std::function<void()> job) {
  if (l == Lane::background) return background_lane()->submit(std::move(job));
  lane(l)->submit(std::move(job));
}

void run_in_background(const std::function<void()>& job) {
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    std::exception_ptr error;
  };
  auto done = std::make_shared<Done>();
  background_lane()->submit([done, &job] {
    std::exception_ptr error;
    try {
      job();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(done->mutex);
    done->error = error;
    done->finished = true;
    done->cv.notify_all();
  });
  {
    LongWaitScope waiting;
    std::unique_lock lock(done->mutex);
    done->cv.wait(lock, [&] { return done->finished; });
  }
  if (done->error) std::rethrow_exception(done->error);
}

std::size_t WorkerPool::shutdown(std::chrono::steady_clock::duration grace) {
  shut_down_ = true;
  const auto until = std::chrono::steady_clock::now() + grace;
  general_->begin_stop();
  quick_->begin_stop();
  return general_->wait_settled(until, false) + quick_->wait_settled(until, false);
}

std::size_t WorkerPool::threads(Lane l) const {
  const auto& s = l == Lane::background ? background_lane() : l == Lane::quick ? quick_ : general_;
  std::lock_guard lock(s->mutex);
  return s->alive;
}

}  // namespace mk
