#pragma once
// The program's three ways of running; each answers the process's exit status.
#include <string>
#include <vector>

namespace mk {

// The desktop window: collects the opened tracks, keeps one running instance, builds the
// configuration on its own thread, runs the event loop and stops the develop helper at exit.
// A failed start ends with status 101 and one line on standard error.
int run_app(const std::vector<std::string>& argv);

// The browser bridge on 127.0.0.1:`port` (0: any free port).
int run_serve(const std::vector<std::string>& argv, int port);

// Holds SIGINT and SIGTERM (on this thread and every thread it starts) until a --call's stop
// takes them. Call first thing in main, before any thread starts.
void hold_stop_signals();

// One command answered on standard output (JSON) or standard error (its sentence).
int run_call(const std::string& command, const std::string& json_args);

}  // namespace mk
