#include "offload/power/keep_awake_windows.h"

#include <string>

namespace mk {

const PowerCalls& system_power_calls() {
  static const PowerCalls calls{&SetThreadExecutionState, &PowerCreateRequest, &PowerSetRequest,
                                &PowerClearRequest, &CloseHandle};
  return calls;
}

KeepAwake keep_awake_with(const PowerCalls& calls) {
  KeepAwake guard;
  guard.owner_ = true;
  guard.calls_ = &calls;
  // The thread's own claim covers the run even when no power request can be made.
  calls.set_thread_execution_state(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);

  // The reason string only needs to live until PowerCreateRequest has copied it.
  std::wstring reason = kKeepAwakeReason;
  REASON_CONTEXT context{};
  context.Version = POWER_REQUEST_CONTEXT_VERSION;
  context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
  context.Reason.SimpleReasonString = reason.data();
  HANDLE request = calls.power_create_request(&context);
  if (request != nullptr && request != INVALID_HANDLE_VALUE) {
    // System sleep only: the screen may still dim and turn off during an offload.
    calls.power_set_request(request, PowerRequestSystemRequired);
    calls.power_set_request(request, PowerRequestExecutionRequired);
    guard.held_ = true;
    guard.request_ = reinterpret_cast<std::intptr_t>(request);
  }
  return guard;
}

KeepAwake keep_awake() { return keep_awake_with(system_power_calls()); }

// The power calls answer at once; and the thread's execution state must be set on the
// thread that copies.
KeepAwake keep_awake_soon() { return keep_awake(); }

bool KeepAwake::held() const { return held_; }

void release_keep_awake(KeepAwake& guard) {
  const PowerCalls& calls = guard.calls_ != nullptr ? *guard.calls_ : system_power_calls();
  const bool was_held = guard.held_;
  const auto request = reinterpret_cast<HANDLE>(guard.request_);
  guard.held_ = false;
  guard.request_ = -1;
  if (was_held) {
    calls.power_clear_request(request, PowerRequestSystemRequired);
    calls.power_clear_request(request, PowerRequestExecutionRequired);
    calls.close_handle(request);
  }
  calls.set_thread_execution_state(ES_CONTINUOUS);
}

}  // namespace mk
