#pragma once
// `mavikord --call`: one command answered on standard output (JSON) or standard error (its
// sentence), whatever runs on the data folder. This module owns the call from its first step
// to its status: its stop (SIGINT, SIGTERM), its waits, and both ends of a call handed to the
// running program (the caller here, the host in call_host.h).
#include <string>

namespace mk {

class CommandTable;
struct Services;

// Every module's commands, as the program registers them.
using RegisterCommands = void (*)(CommandTable&, Services&);

// Answers `command` with `json_args` and returns the process's exit status: beside a running
// program the command is handed to it; otherwise this process runs it with the commands
// `register_commands` gives, and takes the calls later ones hand over until all have ended.
// hold_stop_signals (call/stop_signals.h) must have been called first thing in main.
int run_call(const std::string& command, const std::string& json_args, RegisterCommands register_commands);

}  // namespace mk
