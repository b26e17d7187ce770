// The Windows keep-awake guard, watched through a recording table of the power calls: what it
// asks of the system, in which order, and that every way out gives the claim back once.
#include "offload/power/keep_awake_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mk {
namespace {

// Log of the fake calls in the order they were made. The power calls are plain function pointers
// with no context argument, so the fakes can only report through globals.
std::vector<std::string> calls;
// What the next create call hands back; a test sets it to null or INVALID_HANDLE_VALUE to play a
// refused request.
HANDLE next_request = nullptr;

std::string hex(unsigned long long v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", v);
  return text;
}

// Answers a non-zero value because SetThreadExecutionState returns the previous state and uses
// zero for failure.
EXECUTION_STATE WINAPI fake_execution_state(EXECUTION_STATE flags) {
  calls.push_back("state " + hex(flags));
  return ES_CONTINUOUS;
}
HANDLE WINAPI fake_create(PREASON_CONTEXT context) {
  std::string reason;
  for (const wchar_t* c = context->Reason.SimpleReasonString; c && *c; ++c) reason += static_cast<char>(*c);
  calls.push_back("create v" + std::to_string(context->Version) + " f" + std::to_string(context->Flags) + " " +
                  reason);
  return next_request;
}
BOOL WINAPI fake_set(HANDLE h, POWER_REQUEST_TYPE type) {
  calls.push_back("set " + hex(reinterpret_cast<std::uintptr_t>(h)) + " " + std::to_string(type));
  return TRUE;
}
BOOL WINAPI fake_clear(HANDLE h, POWER_REQUEST_TYPE type) {
  calls.push_back("clear " + hex(reinterpret_cast<std::uintptr_t>(h)) + " " + std::to_string(type));
  return TRUE;
}
BOOL WINAPI fake_close(HANDLE h) {
  calls.push_back("close " + hex(reinterpret_cast<std::uintptr_t>(h)));
  return TRUE;
}

// Filled by position: set and clear share one signature, so swapping them here would still compile
// and only show in the logged order.
const PowerCalls recording{&fake_execution_state, &fake_create, &fake_set, &fake_clear, &fake_close};

class KeepAwakeWindows : public testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    next_request = reinterpret_cast<HANDLE>(0x1234);
  }
};

TEST_F(KeepAwakeWindows, HoldsSystemSleepOffWithARequestAndTheThreadState) {
  {
    KeepAwake guard = keep_awake_with(recording);
    EXPECT_TRUE(guard.held());
    // 0x80000001 is ES_CONTINUOUS with ES_SYSTEM_REQUIRED. In the create entry f1 is the
    // simple-string reason flag; in the set entries 1 is PowerRequestSystemRequired and 3 is
    // PowerRequestExecutionRequired.
    EXPECT_EQ(calls, (std::vector<std::string>{"state 0x80000001", "create v0 f1 Mavikord is copying a card",
                                               "set 0x1234 1", "set 0x1234 3"}));
    // Emptied while the guard still lives, so the check after the block sees only what its
    // destructor did.
    calls.clear();
  }
  // Going out of scope releases: both requests cleared, the handle closed, the claim ended.
  EXPECT_EQ(calls, (std::vector<std::string>{"clear 0x1234 1", "clear 0x1234 3", "close 0x1234",
                                             "state 0x80000000"}));
}

TEST_F(KeepAwakeWindows, WithoutARequestOnlyTheThreadStateIsSetAndReset) {
  // Both null and INVALID_HANDLE_VALUE count as no request: the expected log then has no set,
  // clear or close on the bad handle, while the thread state is still claimed and given back.
  for (HANDLE failed : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    calls.clear();
    next_request = failed;
    KeepAwake guard = keep_awake_with(recording);
    EXPECT_FALSE(guard.held());
    release_keep_awake(guard);
    EXPECT_EQ(calls, (std::vector<std::string>{"state 0x80000001", "create v0 f1 Mavikord is copying a card",
                                               "state 0x80000000"}));
  }
}

TEST_F(KeepAwakeWindows, ASecondReleaseClearsAndClosesNothingMore) {
  KeepAwake guard = keep_awake_with(recording);
  calls.clear();
  release_keep_awake(guard);
  release_keep_awake(guard);
  EXPECT_FALSE(guard.held());
  // The second release repeats only the thread state reset, which changes nothing when no claim is
  // left. The handle must not be cleared or closed again, since its value could by then belong to
  // another object.
  EXPECT_EQ(calls, (std::vector<std::string>{"clear 0x1234 1", "clear 0x1234 3", "close 0x1234",
                                             "state 0x80000000", "state 0x80000000"}));
}

TEST_F(KeepAwakeWindows, AMovedGuardIsReleasedOnceByItsNewOwner) {
  {
    KeepAwake moved;
    {
      KeepAwake guard = keep_awake_with(recording);
      moved = std::move(guard);
      // Cleared after the move but before the inner scope ends, so an entry found below could only
      // come from the moved-from guard's destructor.
      calls.clear();
    }
    EXPECT_TRUE(calls.empty()) << "the moved-from guard must not end the claim";
    EXPECT_TRUE(moved.held());
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"clear 0x1234 1", "clear 0x1234 3", "close 0x1234",
                                             "state 0x80000000"}));
}

TEST_F(KeepAwakeWindows, TheSystemCallsCanBeTakenAndReleased) {
  // Whatever this system grants, taking and giving back must work and leave the thread's
  // claim at ES_CONTINUOUS alone.
  KeepAwake guard = keep_awake();
  release_keep_awake(guard);
  EXPECT_FALSE(guard.held());
}

}  // namespace
}  // namespace mk
