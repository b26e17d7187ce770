// The desktop program. Without options it opens the window (one running instance per user);
//   mavikord [<track.gpx> …]
//   mavikord --serve [--port N] [<track.gpx> …]   the page over HTTP on 127.0.0.1 (the browser bridge)
//   mavikord --call <command> [<json>]   answers one command, as a scripting aid
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/commands.h"
#include "call/call.h"
#include "call/stop_signals.h"
#include "main/run_app.h"
#include "platform/huge_pages.h"
#include "platform/process.h"
#include "platform/process_title.h"
#include "sense/runtime.h"
#include "shell/restart.h"

int main(int argc, char** argv) {
  // A --call's Ctrl+C is held from here until its stop hears it, so a stop in its first
  // moments is said and answered like any other (it ended the process by the signal).
  if (argc >= 2 && std::strcmp(argv[1], "--call") == 0) mk::hold_stop_signals();
  // Before any thread starts, and so for every helper this program runs: the on-device AI
  // runtime must never report to its vendor.
  mk::sense::disable_onnxruntime_telemetry();
  // The window and the bridge live for hours, decoding big pictures into fresh memory again
  // and again: they start once more with huge pages. A --call answers one command and ends;
  // loading every library a second time cost it more than huge pages ever gave it back
  // (0.33 s instead of 0.16 s for a call that does nothing; a 48-megapixel thumbnail 1.27 s
  // instead of 1.09 s).
  if (argc < 2 || std::strcmp(argv[1], "--call") != 0) mk::restart_with_huge_pages(argv);
  // Before anything can replace the program file: "Restart now" after an update runs this path.
  (void)mk::installed_program_path();
  std::vector<std::string> args(argv, argv + argc);
  // A long argument (a --call's JSON) would otherwise reach the libraries that read the command
  // line as they start.
  mk::shorten_process_title(argc, argv);
  // The one thread that starts every child, made now by the program's own first thread: made
  // later by a thread with a file table of its own, it would hand each child numbers of that
  // table, and every child's output would go astray.
  mk::ready_child_starts();
  if (args.size() >= 2 && args[1] == "--call") {
    if (args.size() < 3) {
      std::fprintf(stderr, "usage: mavikord --call <command> [<json arguments>]\n");
      return 2;
    }
    return mk::run_call(args[2], args.size() > 3 ? args[3] : std::string("{}"), mk::register_all_commands);
  }
  if (args.size() >= 2 && args[1] == "--serve") {
    int port = 0;
    for (size_t i = 2; i < args.size(); ++i) {
      if (args[i] == "--port" && i + 1 < args.size()) {
        char* end = nullptr;
        long p = std::strtol(args[i + 1].c_str(), &end, 10);
        if (!end || *end || p < 0 || p > 65535) {
          std::fprintf(stderr, "The port must be a number from 0 to 65535.\n");
          return 2;
        }
        port = static_cast<int>(p);
        ++i;
      } else if (!args[i].starts_with("-")) {
        continue;  // a track file for the page's job, kept as the window keeps them
      } else {
        std::fprintf(stderr, "usage: mavikord --serve [--port N] [<track.gpx> …]\n");
        return 2;
      }
    }
    return mk::run_serve(args, port);
  }
  return mk::run_app(args);
}
