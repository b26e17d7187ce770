// Until the desktop window is built, the program answers one command from its command line:
//   mavikord --call <command> [<json arguments>]
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "app/dispatcher.h"

int main(int argc, char** argv) {
  using namespace mk;
  if (argc < 3 || std::string(argv[1]) != "--call") {
    std::fprintf(stderr, "usage: mavikord --call <command> [<json arguments>]\n");
    return 2;
  }
  nlohmann::json args = nlohmann::json::object();
  if (argc > 3) {
    args = nlohmann::json::parse(argv[3], nullptr, false);
    if (args.is_discarded()) {
      std::fprintf(stderr, "The arguments are not a JSON object.\n");
      return 2;
    }
  }
  CommandTable table;
  register_all_commands(table);
  WorkerPool pool;
  NullEventSink events;
  Dispatcher dispatcher(table, pool, events);
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  int status = 0;
  dispatcher.dispatch({argv[2], args, "main", [&](Result<nlohmann::json> r) {
                         std::lock_guard lock(m);
                         if (r) std::cout << r->dump(2) << "\n";
                         else { std::cerr << r.error() << "\n"; status = 1; }
                         done = true;
                         cv.notify_one();
                       }});
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
  return status;
}
