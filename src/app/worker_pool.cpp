#include "app/worker_pool.h"

#include <chrono>
#include <cstdio>
#include <exception>

namespace mk {

WorkerPool::WorkerPool(std::size_t max_workers) : max_workers_(max_workers ? max_workers : 1) {}

WorkerPool::~WorkerPool() {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void WorkerPool::submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  if (jobs_.size() > waiting_ && alive_ < max_workers_) {
    ++alive_;
    wake_.notify_one();
    threads_.emplace_back([this] { work(); });
  } else {
    wake_.notify_one();
  }
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++waiting_;
      bool got = wake_.wait_for(lock, std::chrono::seconds(30), [this] { return !jobs_.empty() || stopping_; });
      --waiting_;
      // Idle workers stay for the life of the pool; the ceiling bounds their number.
      (void)got;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mavikord: a command job ended abnormally: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "mavikord: a command job ended abnormally\n");
    }
    lock.lock();
  }
  --alive_;
}

}  // namespace mk
