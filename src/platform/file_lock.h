#pragma once
// A lock between processes on a file beside the records it guards: an flock, so a holder that
// crashed or was killed never leaves it taken. The lock file holds no data and is removed when
// the lock is let go (one left by a holder that was killed is taken as any free one).
#include <chrono>
#include <functional>
#include <string>

#include "base/result.h"

namespace mk {

class FileLock {
 public:
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Takes the lock on `path` (made, readable by the user alone, when missing), waiting at most
  // `wait` for another holder; a zero wait tries once. Fails with a lower-case reason: "another
  // program holds it" after the wait, or the system's error when the file can't be opened.
  // Another descriptor of this process counts as another holder.
  static Result<FileLock> take(const std::string& path, std::chrono::milliseconds wait);

  // Whether some holder has the lock on `path` now (a file that isn't there has none). A
  // moment's look: it may have been let go or taken the instant after.
  static bool held_elsewhere(const std::string& path);

 private:
  FileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

namespace detail {
// Tests run `fn` in take() between opening the lock file and trying its lock, to let a holder
// go at that moment; none takes it away. Set while no take runs.
void set_lock_opened_for_tests(std::function<void()> fn);
}  // namespace detail

}  // namespace mk
