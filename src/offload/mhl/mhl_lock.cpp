#include "offload/mhl/mhl_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "platform/sys_error.h"

namespace mk {

MhlFolderLock::MhlFolderLock(MhlFolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

MhlFolderLock::~MhlFolderLock() {
  if (fd_ < 0) return;
  // Removed while still held: a waiter that opened this file finds it unlinked after it gets
  // the lock and starts again on a fresh file, so two holders can never coexist.
  ::unlink(path_.c_str());
  ::close(fd_);
}

Result<MhlFolderLock> MhlFolderLock::take(const std::string& folder,
                                          std::chrono::milliseconds wait) {
  const std::string path = folder + "/" + kFileName;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Not through Io: the lock is an flock held on this descriptor, which no Io operation keeps open.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail(fmt::format("couldn't lock its ascmhl folder: {}", last_os_error()));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat held {}, now {};
      if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 &&
          held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
        return MhlFolderLock(fd, path);
      }
      ::close(fd);  // the previous holder removed it meanwhile; take the new one
      continue;
    }
    int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK) return fail(fmt::format("couldn't lock its ascmhl folder: {}", os_error_text(err)));
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("another offload is writing its ASC MHL record there");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace mk
