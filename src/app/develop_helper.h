#pragma once
// The place where the persistent develop helper lives from its first use to the program's
// exit. The photos module fills it; start-up empties it when the event loop ends.
#include <memory>

#include "common/guarded.h"
#include "platform/process.h"

namespace mk {

struct DevelopHelper {
  // The running program; its `from_child` is owned by `reader`, so it is -1 here.
  PipedChild child;
  // The buffered reader of the helper's standard output, kept for its whole life so bytes
  // that came after an answer stay for the next request. Empty while a request's reader
  // thread holds it.
  std::unique_ptr<PipeLineReader> reader;

  DevelopHelper() = default;
  DevelopHelper(const DevelopHelper&) = delete;
  DevelopHelper& operator=(const DevelopHelper&) = delete;
  // Ends the child forcibly, waits for it and closes its pipes; failures are ignored.
  ~DevelopHelper();
};

// Process-wide. A develop request holds the lock for its whole exchange with the helper.
Guarded<std::unique_ptr<DevelopHelper>>& develop_helper_slot();

// Takes the helper out of the slot (waiting for a request in progress), kills it and waits
// for it. Does nothing when no helper runs. Called once, when the event loop exits.
void stop_develop_helper_on_exit();

}  // namespace mk
