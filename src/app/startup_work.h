#pragma once
// The work the modules handed in to start with the program (Services' `startup`), each on a
// thread of its own, and its end at exit.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/services.h"

namespace mk {

class RunningStartupWork {
 public:
  // Starts every entry of `work` on a thread of its own. The entries must outlive this object.
  explicit RunningStartupWork(const std::vector<StartupWork>& work);
  // Asks every entry to stop and waits for all of them, without a limit: call stop first
  // wherever a hung entry must not hold up the caller.
  ~RunningStartupWork();
  RunningStartupWork(const RunningStartupWork&) = delete;
  RunningStartupWork& operator=(const RunningStartupWork&) = delete;

  // Asks every entry to stop at once and waits for all of them, at most `limit`; true when
  // all have ended. When false, those left still use what they were given: the caller must
  // not destroy it (the program ends instead). Call from one thread.
  bool stop(std::chrono::milliseconds limit);

 private:
  struct Left {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;
  };
  std::shared_ptr<Left> left_ = std::make_shared<Left>();
  std::vector<std::jthread> threads_;
};

}  // namespace mk
