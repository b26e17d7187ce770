#pragma once
// The Windows power calls behind the keep-awake guard, as a table so that tests can watch
// what the guard asks of the system.
#include <windows.h>

#include "offload/power/keep_awake.h"

namespace mk {

struct PowerCalls {
  EXECUTION_STATE(WINAPI* set_thread_execution_state)(EXECUTION_STATE flags);
  HANDLE(WINAPI* power_create_request)(PREASON_CONTEXT context);
  BOOL(WINAPI* power_set_request)(HANDLE request, POWER_REQUEST_TYPE type);
  BOOL(WINAPI* power_clear_request)(HANDLE request, POWER_REQUEST_TYPE type);
  BOOL(WINAPI* close_handle)(HANDLE handle);
};

// The system's own functions.
const PowerCalls& system_power_calls();

// keep_awake() over the given calls; the guard releases through the same calls, which must
// outlive it.
KeepAwake keep_awake_with(const PowerCalls& calls);

// The reason Windows shows for the request (powercfg /requests).
inline constexpr const wchar_t* kKeepAwakeReason = L"Mavikord is copying a card";

}  // namespace mk
