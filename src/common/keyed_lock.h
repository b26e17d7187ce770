#pragma once
// Locks named by a text: one mutex per key, made when someone first asks for it and dropped
// when the last holder or waiter lets go, so a long-running program doesn't keep one for every
// folder it ever touched. Two holders of one key run one after the other; different keys never
// wait for each other.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace mk {

class KeyedLock {
  struct Entry {
    std::mutex mutex;
    std::size_t users = 0;  // holders and waiters, counted under the table's mutex
  };

 public:
  // The key's lock, held from hold() until destruction or until moved from.
  class Held {
   public:
    Held() = default;
    Held(Held&& other) noexcept;
    Held& operator=(Held&& other) noexcept;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { release(); }

   private:
    friend class KeyedLock;
    Held(KeyedLock* owner, std::string key, std::shared_ptr<Entry> entry)
        : owner_(owner), key_(std::move(key)), entry_(std::move(entry)) {}
    void release();
    KeyedLock* owner_ = nullptr;
    std::string key_;
    std::shared_ptr<Entry> entry_;
  };

  // Waits until no one else holds `key`, then answers the held lock. Not re-entrant: a thread
  // that asks again for a key it holds waits for ever. Safe for concurrent use by multiple threads;
  // the KeyedLock must outlive every Held it gave.
  Held hold(const std::string& key);

  // Keys that someone holds or waits for.
  std::size_t keys_in_use() const;
  // The holder and waiters of `key`: 2 once a second caller waits behind the first.
  std::size_t users(const std::string& key) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace mk
