#pragma once
// The sentences of a --call about its own run.

namespace mk::call_text {

inline constexpr const char* kWaiting =
    "Waiting for the work this command started to end. Ctrl+C stops it; an offload can then be resumed.";
inline constexpr const char* kStopping = "Stopping this command; a copy stops at its next block and can be resumed.";
inline constexpr const char* kWaitingForOthers =
    "Waiting for the commands other calls handed to this one to end. Ctrl+C stops them; an offload can then be resumed.";

}  // namespace mk::call_text
