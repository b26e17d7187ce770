#include "platform/file_system_flush.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/sys_error.h"

namespace mk {

namespace {

// Linux 5.8 and later: syncfs answers a write the system failed on its own (write-back) since
// the descriptor was opened. Before, it answered nothing of it.
bool syncfs_reports_errors() {
  static const bool reports = [] {
    utsname u{};
    if (::uname(&u) != 0) return false;
    // "6.1.0-18-amd64": the major and minor numbers lead.
    const std::string_view release(u.release);
    int major = 0, minor = 0;
    const auto m = std::from_chars(release.data(), release.data() + release.size(), major);
    if (m.ec != std::errc{} || m.ptr == release.data() + release.size() || *m.ptr != '.') return false;
    if (std::from_chars(m.ptr + 1, release.data() + release.size(), minor).ec != std::errc{}) return false;
    return major > 5 || (major == 5 && minor >= 8);
  }();
  return reports;
}

// The file systems whose syncfs forces every file's data and names and the drive's own cache.
bool syncfs_flushes_everything(long type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

int open_retrying(const std::string& path, int flags) {
  int fd = -1;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::optional<FileSystemFlush> FileSystemFlush::open(const std::string& folder) {
  if (!syncfs_reports_errors()) return std::nullopt;
  const int fd = open_retrying(folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return std::nullopt;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0 || !syncfs_flushes_everything(static_cast<long>(fs.f_type))) {
    ::close(fd);
    return std::nullopt;
  }
  return FileSystemFlush(fd);
}

FileSystemFlush::FileSystemFlush(FileSystemFlush&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileSystemFlush::~FileSystemFlush() {
  if (fd_ >= 0) ::close(fd_);
}

Status FileSystemFlush::flush() {
  if (::syncfs(fd_) != 0) {
    const int code = errno;
    return fail_system(code, os_error_text(code));
  }
  return {};
}

}  // namespace mk
