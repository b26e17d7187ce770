#pragma once
// The pool that runs command bodies. It grows when every worker is busy (a long scan must
// not hold up a quick file query) up to a ceiling, and idle workers end after a while.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mk {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_workers = 64);
  // Waits for queued and running jobs to finish.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`. Safe for concurrent use by multiple threads.
  void submit(std::function<void()> job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t max_workers_;
  std::size_t waiting_ = 0;
  std::size_t alive_ = 0;
  bool stopping_ = false;
};

}  // namespace mk
