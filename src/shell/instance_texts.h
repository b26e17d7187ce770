#pragma once
// What one start says to another about the program running on their data folder.

namespace mk::instance_text {

inline constexpr const char* kNotAnswering = "Mavikord is already running but doesn't answer; close it and start it again.";
inline constexpr const char* kStillClosing =
    "Mavikord is still closing (its last copy is stopping); start it again once it has ended.";
inline constexpr const char* kClosedBeforeAnswer = "Mavikord closed before it answered the command.";
// The running program had no reader to spare for the request all the while a start or call waited.
inline constexpr const char* kBusyWithRequests =
    "Mavikord is busy: too many requests wait on it at once; try again in a moment.";
// A handed command the running program didn't read within the half minute a call waits.
inline constexpr const char* kDidntTakeCommand =
    "Mavikord is running but didn't take the command within 30 s; a drive that stopped answering may hold it: "
    "unplug that drive, or end Mavikord (or restart the computer) if it still runs, then try again.";
inline constexpr const char* kClosedBeforeWorkEnded =
    "Mavikord closed before the work of this command ended; an offload can be resumed.";
// A start beside a `--call`: the command's name fills the braces.
inline constexpr const char* kBusyWithCall =
    "Mavikord is busy with a command from the command line ({}); start it again once that has ended.";
// A handed command whose arguments aren't one JSON object (or nest too deep): a --call's and the bridge's sentence.
inline constexpr const char* kNotAnObject = "The arguments are not a JSON object.";
inline constexpr const char* kNoPrivateFolder =
    "Mavikord has no private folder for finding the running program: XDG_RUNTIME_DIR and HOME are both unset.";
// A handed command whose caller's stop came with it: nothing of it ran.
inline constexpr const char* kStoppedBeforeItBegan = "The command was stopped before it began.";
inline constexpr const char* kTakesNoCalls = "The running Mavikord takes no commands from the command line.";

}  // namespace mk::instance_text
