/*
 * Hands the duty to release a keep-awake guard from one object to another: owner_ moves along, so
 * the emptied guard's destructor releases nothing.
 */
#include "keep_awake.h"

#include <utility>

namespace mk {

KeepAwake::KeepAwake(KeepAwake&& other) noexcept
    : held_(std::exchange(other.held_, false)),
      request_(std::exchange(other.request_, -1)),
      owner_(std::exchange(other.owner_, false)),
      calls_(other.calls_),
      pending_(std::move(other.pending_)) {}

KeepAwake& KeepAwake::operator=(KeepAwake&& other) noexcept {
  if (this != &other) {
    // The old hold must end first, since the next lines overwrite the request needed to release
    // it.
    if (owner_) release_keep_awake(*this);
    held_ = std::exchange(other.held_, false);
    request_ = std::exchange(other.request_, -1);
    owner_ = std::exchange(other.owner_, false);
    calls_ = other.calls_;
    pending_ = std::move(other.pending_);
  }
  return *this;
}

KeepAwake::~KeepAwake() {
  if (owner_) release_keep_awake(*this);
}

}  // namespace mk
