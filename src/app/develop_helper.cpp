#include "app/develop_helper.h"

namespace mk {

DevelopHelper::~DevelopHelper() {
  end_piped_child(child);
  reader.reset();  // closes the read end, once the child is gone
}

Guarded<std::unique_ptr<DevelopHelper>>& develop_helper_slot() {
  static Guarded<std::unique_ptr<DevelopHelper>> slot;
  return slot;
}

void stop_develop_helper_on_exit() {
  // Under the lock, so no new request can start a helper while this one is stopped.
  auto slot = develop_helper_slot().lock();
  std::unique_ptr<DevelopHelper> helper = std::move(*slot);
  helper.reset();
}

}  // namespace mk
