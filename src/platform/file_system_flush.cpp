#include "platform/file_system_flush.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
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

Status fsync_of(const std::string& path, int flags) {
  const int fd = open_retrying(path, flags);
  if (fd < 0) {
    const int code = errno;
    return fail_system(code, os_error_text(code));
  }
  const int rc = ::fsync(fd);
  const int code = errno;
  ::close(fd);
  if (rc != 0) return fail_system(code, os_error_text(code));
  return {};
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

Status flush_folder(const std::string& folder) { return fsync_of(folder, O_RDONLY | O_DIRECTORY); }

DurableFiles::DurableFiles(const std::string& folder) : whole_(FileSystemFlush::open(folder)) {}

void DurableFiles::stored(const std::string& path) {
  if (!whole_) stored_.push_back(path);
}

Status DurableFiles::on_disk() {
  if (whole_) {
    if (auto s = whole_->flush(); !s) return fail(std::move(s.error()));
    return ok();
  }
  std::vector<std::string> folders;
  for (const std::string& path : stored_) {
    // Linux flushes a file through a read-only descriptor too, so a read-only copy is no exception.
    if (auto s = fsync_of(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK); !s) return fail(std::move(s.error()));
    const auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  }
  for (const std::string& folder : folders) {
    if (auto s = flush_folder(folder); !s) return fail(std::move(s.error()));
  }
  stored_.clear();
  return ok();
}

}  // namespace mk
