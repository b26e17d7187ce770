#include "platform/stream_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/sys_error.h"

namespace mk {

Result<StreamFile> StreamFile::create(const std::string& path) {
  // O_NOFOLLOW after the unlink: a link planted at the name between the two is refused.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(last_os_error());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_os_error());
  return StreamFile(fd);
}

StreamFile::StreamFile(StreamFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

StreamFile::~StreamFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status StreamFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Status StreamFile::finish() {
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(last_os_error());
  return ok();
}

// One flush for the batch: a sync of each of two thousand small files cost more than fetching
// them (33 ms each on a busy disk against about 8 ms for the fetch).
Status flush_file_system(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  int rc = ::syncfs(fd);
  std::string e = rc != 0 ? last_os_error() : std::string();
  ::close(fd);
  if (rc != 0) return fail(e);
  return ok();
}

Status rename_replacing(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error());
  return ok();
}

}  // namespace mk
