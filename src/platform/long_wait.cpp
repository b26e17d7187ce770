#include "platform/long_wait.h"

#include <thread>

namespace mk {

namespace {
thread_local LongWaitHost* t_host = nullptr;
// Scopes nest (a reveal that falls back on an opener); the host hears of the outermost only.
thread_local int t_depth = 0;
}  // namespace

void host_long_waits(LongWaitHost* host) { t_host = host; }

LongWaitScope::LongWaitScope() : host_(t_depth++ == 0 ? t_host : nullptr) {
  if (host_) host_->long_wait_begins();
}

LongWaitScope::~LongWaitScope() {
  --t_depth;
  if (host_) host_->long_wait_ends();
}

bool long_sleep(std::chrono::steady_clock::duration d) {
  if (!t_host) {
    std::this_thread::sleep_for(d);
    return true;
  }
  LongWaitScope scope;
  return t_host->sleep_for(d);
}

}  // namespace mk
