#pragma once
// Waits that may last long on a thread that runs command bodies: a busy server's retry wait
// (up to a minute), an opener watched for a failure, a file manager asked over D-Bus.
//
// The pool that owns the thread is told when such a wait begins and ends, so the waiting
// thread no longer counts against its ceiling and another worker can take the next body;
// and a pool that is closing cuts its workers' long sleeps short, so the exit does not wait
// a minute for a server that was busy. Off a pool's thread these are a plain sleep and a
// no-op.
#include <chrono>

namespace mk {

// What a thread's owner does about its long waits; set per thread with host_long_waits.
class LongWaitHost {
 public:
  virtual ~LongWaitHost() = default;
  virtual void long_wait_begins() = 0;
  virtual void long_wait_ends() = 0;
  // Sleeps `d`, or less when the host is closing; false when it was cut short.
  virtual bool sleep_for(std::chrono::steady_clock::duration d) = 0;
};

// Makes `host` (null: none) the host of the calling thread's long waits.
void host_long_waits(LongWaitHost* host);

// Marks the calling thread as in a long wait for the scope's life (a wait on a child process
// or a socket that this code does not sleep through itself).
class LongWaitScope {
 public:
  LongWaitScope();
  ~LongWaitScope();
  LongWaitScope(const LongWaitScope&) = delete;
  LongWaitScope& operator=(const LongWaitScope&) = delete;

 private:
  LongWaitHost* host_;
};

// Sleeps `d` as a long wait. Answers false when the thread's pool is closing and the sleep
// was cut short (the caller gives up instead of going on), true otherwise.
bool long_sleep(std::chrono::steady_clock::duration d);

}  // namespace mk
