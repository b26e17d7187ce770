/*
 * Runs queued jobs on threads started on demand and kept for later jobs. The queue, the counters
 * and stopping_ are shared under mutex_, and a worker leaves only when stopping_ is set and the
 * queue is empty, so it drains what is queued before it ends.
 */
#include "shell/bridge/connection_threads.h"

#include <cstdio>
#include <exception>
#include <system_error>

namespace mk {

ConnectionThreads::~ConnectionThreads() { shutdown(); }

void ConnectionThreads::enqueue(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(fn));
  wake_.notify_one();
  // A woken thread counts as idle until it holds the lock again, so the queue's length is what
  // matters: with 1 idle and 2 queued, another thread is started.
  if (jobs_.size() <= idle_ || threads_.size() >= most_) return;
  try {
    threads_.emplace_back([this] { work(); });
    ++running_;
  } catch (const std::system_error& e) {
    // The connection waits for a thread that is already there.
    std::fprintf(stderr, "mavikord: the bridge couldn't start a thread: %s\n", e.what());
  }
}

void ConnectionThreads::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Joined outside the lock, because workers need mutex_ to end; a second call finds nothing
    // left to join.
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

bool ConnectionThreads::shutdown_within(std::chrono::milliseconds limit) {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    // Waits on running_ because a join has no time limit.
    if (!ended_.wait_for(lock, limit, [this] { return running_ == 0; })) return false;
  }
  shutdown();
  return true;
}

std::size_t ConnectionThreads::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void ConnectionThreads::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) {
        --running_;
        ended_.notify_all();
        return;
      }
      ++idle_;
      wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mavikord: a bridge connection ended abnormally: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "mavikord: a bridge connection ended abnormally\n");
    }
    // Releases what the job captured before mutex_ is taken again.
    job = nullptr;
    lock.lock();
  }
}

}  // namespace mk
