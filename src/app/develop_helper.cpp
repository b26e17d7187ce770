#include "app/develop_helper.h"

#include <cerrno>
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace mk {

DevelopHelper::~DevelopHelper() {
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (to_child >= 0) ::close(to_child);
  // The reader sees end of file once the child is gone; join it before its pipe closes.
  if (reader.joinable()) {
    reader.request_stop();
    reader.join();
  }
  if (from_child >= 0) ::close(from_child);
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
