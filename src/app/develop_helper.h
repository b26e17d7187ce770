#pragma once
// The place where the persistent develop helper lives from its first use to the program's
// exit. The photos module fills it; start-up empties it when the event loop ends.
#include <memory>
#include <thread>

#include <sys/types.h>

#include "common/guarded.h"

namespace mk {

struct DevelopHelper {
  pid_t pid = -1;
  int to_child = -1;    // the helper's standard input
  int from_child = -1;  // the helper's standard output, read by `reader`
  std::jthread reader;  // ends when the helper's output closes

  // Ends the child forcibly, waits for it and closes its pipes; failures are ignored.
  ~DevelopHelper();
};

// Process-wide. A develop request holds the lock for its whole exchange with the helper.
Guarded<std::unique_ptr<DevelopHelper>>& develop_helper_slot();

// Takes the helper out of the slot (waiting for a request in progress), kills it and waits
// for it. Does nothing when no helper runs. Called once, when the event loop exits.
void stop_develop_helper_on_exit();

}  // namespace mk
