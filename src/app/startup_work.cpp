/*
 * Runs each startup entry that has a function on its own thread and counts those unfinished in a
 * block the threads co-own. stop signals all threads first, then waits for the count to reach zero
 * before it joins them.
 */
#include "app/startup_work.h"

#include <pthread.h>

#include <cstdio>
#include <exception>

namespace mk {

RunningStartupWork::RunningStartupWork(const std::vector<StartupWork>& work) {
  for (const StartupWork& w : work) {
    if (!w.run) continue;
    {
      std::lock_guard lock(left_->mutex);
      // Counted before the thread exists; a quick entry could otherwise decrement first and wrap
      // the unsigned count.
      ++left_->running;
    }
    threads_.emplace_back([run = &w.run, left = left_](std::stop_token stop) {
      pthread_setname_np(pthread_self(), "mk-startup");
      try {
        (*run)(stop);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "mavikord: work started with the program failed: %s\n", e.what());
      }
      std::lock_guard lock(left->mutex);
      --left->running;
      left->ended.notify_all();
    });
  }
}

RunningStartupWork::~RunningStartupWork() {
  for (auto& t : threads_) t.request_stop();
  // std::jthread joins each as it goes.
}

bool RunningStartupWork::stop(std::chrono::milliseconds limit) {
  for (auto& t : threads_) t.request_stop();
  std::unique_lock lock(left_->mutex);
  // The limit applies to this wait because join has none. On a timeout the threads stay in
  // threads_, so the destructor would still wait for them.
  if (!left_->ended.wait_for(lock, limit, [&] { return left_->running == 0; })) return false;
  lock.unlock();
  for (auto& t : threads_) t.join();
  threads_.clear();
  return true;
}

}  // namespace mk
