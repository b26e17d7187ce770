#pragma once
// A value that is only reached under its lock. A holder that dies by an exception while
// holding the lock leaves a poisoned mark, so a caller that must refuse work on state that
// may be half-changed can ask for it.
#include <mutex>
#include <utility>

namespace mk {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  class Access {
   public:
    Access(std::mutex& m, T& v, bool& poisoned) : lock_(m), value_(v), poisoned_(poisoned), armed_(std::uncaught_exceptions()) {}
    ~Access() {
      if (std::uncaught_exceptions() > armed_) poisoned_ = true;
    }
    T& operator*() { return value_; }
    T* operator->() { return &value_; }
    bool poisoned() const { return poisoned_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
    bool& poisoned_;
    int armed_;
  };

  // Safe for concurrent use by multiple threads.
  Access lock() { return Access(mutex_, value_, poisoned_); }

  // Runs fn(T&) under the lock and answers what it answers.
  template <class F>
  auto with(F&& fn) {
    auto a = lock();
    return fn(*a);
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace mk
