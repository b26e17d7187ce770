#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "platform/sys_error.h"

namespace mk {

namespace {

std::function<void()>& opened_hook() {
  static std::function<void()> fn;
  return fn;
}

// Removed while still held: a waiter that opened this file finds it unlinked once it gets the
// lock and starts again on a fresh file, so two holders never coexist.
void let_go(int fd, const std::string& path) {
  if (fd < 0) return;
  ::unlink(path.c_str());
  ::close(fd);
}

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    let_go(fd_, path_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileLock::~FileLock() { let_go(fd_, path_); }

Result<FileLock> FileLock::take(const std::string& path, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(last_os_error());
    if (const auto& opened = opened_hook()) opened();
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat held {}, now {};
      if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
          held.st_ino == now.st_ino)
        return FileLock(fd, path);
      ::close(fd);  // the holder before removed it meanwhile: take the new one
      continue;
    }
    const int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK && err != EINTR) return fail(os_error_text(err));
    if (std::chrono::steady_clock::now() >= until) return fail("another program holds it");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void detail::set_lock_opened_for_tests(std::function<void()> fn) { opened_hook() = std::move(fn); }

bool FileLock::held_elsewhere(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;  // let go with the descriptor
  ::close(fd);
  return !free;
}

}  // namespace mk
