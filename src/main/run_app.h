#pragma once
// The program's ways of running with a page; each answers the process's exit status. A
// --call is started from main through its own module (call/call.h).
#include <string>
#include <vector>

namespace mk {

// The desktop window: collects the opened tracks, keeps one running instance, builds the
// configuration on its own thread, runs the event loop and stops the develop helper at exit.
// A failed start ends with status 101 and one line on standard error.
int run_app(const std::vector<std::string>& argv);

// The browser bridge on 127.0.0.1:`port` (0: any free port).
int run_serve(const std::vector<std::string>& argv, int port);

}  // namespace mk
