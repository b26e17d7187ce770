#pragma once
// The bridge's connections, one thread each. A page call that waits minutes for its command
// holds only its own connection's thread, so other calls, the event streams and the page's
// files are still answered beside any number of long calls; a fixed pool of threads would
// leave new connections queued behind them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace mk {

class ConnectionThreads final : public httplib::TaskQueue {
 public:
  // At most `most` threads; beyond that, connections wait for a thread to come free.
  explicit ConnectionThreads(std::size_t most = 256) : most_(most ? most : 1) {}
  ~ConnectionThreads() override;

  // Hands one connection whose request has arrived to an idle thread, or to a new one.
  // Called by the bridge's front.
  void enqueue(std::function<void()> fn) override;
  // Lets the connections being served finish and joins every thread.
  void shutdown() override;
  // The same within `limit`: false, joining none, when some connection is still being served
  // then (its thread may wait in the kernel on a drive that hangs, for good); shutdown, or the
  // end of the process, is then left to take them.
  bool shutdown_within(std::chrono::milliseconds limit);

  std::size_t threads() const;

 private:
  void work();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  const std::size_t most_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;  // threads not yet out of work()
  bool stopping_ = false;
};

}  // namespace mk
