#pragma once
// One writer of ASC MHL generations per destination folder at a time, across threads and
// processes: two offloads into one folder must never take the same generation number.
#include <chrono>
#include <string>

#include "base/result.h"

namespace mk {

// Holds the lock of one ascmhl folder while it lives. The lock is an flock on the file
// ".mavikord-ascmhl.lock" in that folder, so a crashed holder never leaves it taken; the file
// is removed when the lock is let go.
class MhlFolderLock {
 public:
  MhlFolderLock(MhlFolderLock&& other) noexcept;
  MhlFolderLock& operator=(MhlFolderLock&&) = delete;
  MhlFolderLock(const MhlFolderLock&) = delete;
  ~MhlFolderLock();

  // Takes the lock of `folder` (which must exist), waiting at most `wait` for another holder.
  // Fails with a lower-case reason: "another offload is writing its ASC MHL record there"
  // after the wait, or the system's error when the lock file can't be made.
  static Result<MhlFolderLock> take(const std::string& folder,
                                    std::chrono::milliseconds wait = std::chrono::seconds(60));

  static constexpr const char* kFileName = ".mavikord-ascmhl.lock";

 private:
  MhlFolderLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace mk
