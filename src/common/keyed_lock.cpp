/*
 * Hands out one mutex per key from a map that a table mutex guards. hold() counts the caller in
 * before it waits, and release() unlocks and then counts it out, so an entry leaves the map when
 * its count reaches zero.
 */
#include "common/keyed_lock.h"

#include <utility>

namespace mk {

KeyedLock::Held::Held(Held&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)), entry_(std::move(other.entry_)) {}

KeyedLock::Held& KeyedLock::Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    key_ = std::move(other.key_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

void KeyedLock::Held::release() {
  if (!owner_) return;
  entry_->mutex.unlock();
  {
    std::lock_guard table(owner_->mutex_);
    if (--entry_->users == 0) owner_->entries_.erase(key_);
  }
  owner_ = nullptr;
  entry_.reset();
}

KeyedLock::Held KeyedLock::hold(const std::string& key) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard table(mutex_);
    auto& slot = entries_[key];
    if (!slot) slot = std::make_shared<Entry>();
    // Counted before the wait: a holder letting go meanwhile then keeps the entry. Otherwise it
    // would be erased and a later caller would lock a second mutex for the same key.
    ++slot->users;
    entry = slot;
  }
  // Waited for outside the table's mutex, so other keys go on meanwhile.
  entry->mutex.lock();
  return Held(this, key, std::move(entry));
}

std::size_t KeyedLock::keys_in_use() const {
  std::lock_guard table(mutex_);
  return entries_.size();
}

std::size_t KeyedLock::users(const std::string& key) const {
  std::lock_guard table(mutex_);
  auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second->users;
}

}  // namespace mk
