#pragma once
// The keep-awake guard: the computer must not go to sleep while a card is copied and verified.
#include <cstdint>
#include <memory>

namespace mk {

struct PowerCalls;  // the Windows power calls a guard uses (keep_awake_windows.h)

// Owned by the run that took it. Take it and release it on the same thread: on Windows the
// execution state it sets belongs to the calling thread. Concurrent runs each hold their own.
class KeepAwake {
 public:
  KeepAwake() = default;
  KeepAwake(KeepAwake&& other) noexcept;
  KeepAwake& operator=(KeepAwake&& other) noexcept;
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;
  // Releases the guard unless it was moved from.
  ~KeepAwake();

  // True while a power request (Windows) or a logind inhibitor (Linux) is in force; for a
  // guard of keep_awake_soon, from the moment the system's answer came.
  bool held() const;

 private:
  struct Pending;  // a request still on its way (keep_awake_soon, Linux)
  friend KeepAwake keep_awake();
  friend KeepAwake keep_awake_soon();
  friend KeepAwake keep_awake_with(const PowerCalls& calls);
  friend void release_keep_awake(KeepAwake& guard);

  bool held_ = false;
  // The power request's HANDLE on Windows; the inhibitor's file descriptor on Linux.
  std::intptr_t request_ = -1;
  // False for a guard that was moved from: it releases nothing when it goes out of scope.
  bool owner_ = false;
  // Windows: the calls that took the request release it too.
  const PowerCalls* calls_ = nullptr;
  // Linux, keep_awake_soon: shared with the thread that asks, which ends the inhibitor itself
  // when it comes after the release.
  std::shared_ptr<Pending> pending_;
};

// Holds off system sleep (never the display) until released. Never fails: where the system
// offers no way to hold off sleep, the guard holds nothing and says nothing.
KeepAwake keep_awake();

// As keep_awake, but returns at once, without waiting for the system's answer: where asking
// is a round trip that may take seconds (logind over a slow or hung system bus) it runs on a
// thread of its own, and sleep is held off from the moment the answer comes. A release
// before then still ends the inhibitor, as soon as it arrives. Where the calls answer at once
// (Windows) this is keep_awake(). Never fails.
KeepAwake keep_awake_soon();

// Ends what the guard holds and marks it as not held; a second release only resets the
// calling thread's execution state again (Windows) or does nothing (Linux).
void release_keep_awake(KeepAwake& guard);

}  // namespace mk
