/*
 * Wraps raw POSIX descriptors in calls that report failure as a value carrying the system's text.
 * Writing goes through one loop that finishes partial writes, whether the bytes are for a
 * replacement, an append, a new file or a nameless one. The classes each own one descriptor, with
 * -1 meaning none, and their moves and destructors rely on that. The nameless file also counts
 * what it has taken, and its readers use that count as the length to expect.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace mk {

namespace {

// Purely textual: "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".", so the result is
// never empty for a name without a slash.
std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

Status write_fd(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    // One call may take fewer bytes than asked, so the loop resumes at `done`; each request is
    // capped at 16 MiB (1 << 24).
    const ssize_t n = ::write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 1 << 24));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that took nothing has found no room.
      const int code = n < 0 ? errno : ENOSPC;
      return fail_system(code, std::strerror(code));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Status replace_file_through_temporary(const std::string& target, std::string_view bytes, const char* prefix) {
  // The temporary shares the target's folder because rename can't cross file systems.
  std::string tmpl = parent_of(target) + "/" + prefix + "XXXXXX";
  // mkostemp fills in the X's in place, so from here on `tmpl` holds the real name that unlink and
  // rename need.
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  auto give_up = [&](const std::string& why) {
    ::unlink(tmpl.c_str());
    return fail(why);
  };
  if (auto w = write_fd(fd, bytes); !w) {
    ::close(fd);
    return give_up(w.error());
  }
  // mkostemp makes 0600; the copy is read by the user like any file they saved.
  ::fchmod(fd, 0644);
  if (::close(fd) != 0) return give_up(std::strerror(errno));
  if (::rename(tmpl.c_str(), target.c_str()) != 0) return give_up(std::strerror(errno));
  return {};
}

Result<std::string> make_private_folder(const std::string& parent, const std::string& stem) {
  std::string tmpl = parent + "/" + stem + "XXXXXX";
  if (!::mkdtemp(tmpl.data())) return fail(std::strerror(errno));
  return tmpl;
}

Status append_to_private_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  Status wrote;
  if (auto w = write_fd(fd, bytes); !w) wrote = fail(std::move(w.error()));
  // The first failure is the one reported: a failed write skips the flush, and close still runs
  // but can't replace an earlier error.
  if (wrote && ::fdatasync(fd) != 0) wrote = fail(std::strerror(errno));
  if (::close(fd) != 0 && wrote) wrote = fail(std::strerror(errno));
  return wrote;
}

Result<NewFile> NewFile::create(const std::string& path) {
  // Mode 0600 applies only when the file is created; an existing one is emptied and keeps its
  // mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  return NewFile(fd);
}

NewFile::NewFile(NewFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status NewFile::write(std::string_view bytes) { return write_fd(fd_, bytes); }

Status NewFile::close() {
  // The descriptor is given up before closing, so neither a second call nor the destructor closes
  // that number again, even after a failure.
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) {
    const int code = errno;
    return fail_system(code, std::strerror(code));
  }
  return {};
}

Result<ReadOnlyFile> ReadOnlyFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(std::strerror(errno));
  return ReadOnlyFile(fd);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<UnnamedFile> UnnamedFile::create(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Other errors, such as a missing folder, skip the fallback and are reported below.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without O_TMPFILE (some FUSE ones): a fresh name, gone at once.
    std::string tmpl = folder + "/.mavikord-XXXXXX";
    fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(tmpl.c_str());
  }
  if (fd < 0) return fail(std::strerror(errno));
  return UnnamedFile(fd);
}

UnnamedFile::UnnamedFile(UnnamedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

UnnamedFile::~UnnamedFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status UnnamedFile::append(std::string_view bytes) {
  if (auto w = write_fd(fd_, bytes); !w) return fail(std::move(w.error()));
  size_ += bytes.size();
  return {};
}

Result<std::vector<std::uint8_t>> UnnamedFile::read_all() const {
  std::vector<std::uint8_t> out(size_);
  for (std::size_t done = 0; done < out.size();) {
    // pread leaves the shared file offset alone, so reads don't disturb each other or move where
    // the next append lands.
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) return fail("the file is shorter than was written");
    done += static_cast<std::size_t>(n);
  }
  return out;
}

// `piece` must be above zero, or the first read of a non-empty file asks for nothing and fails as
// too short. With 10 bytes and a piece of 4, full reads hand over 4, 4 and 2.
Status UnnamedFile::read_pieces(std::size_t piece, const std::function<bool(std::string_view)>& each) const {
  std::string buffer(std::min(piece, size_), '\0');
  for (std::size_t done = 0; done < size_;) {
    const std::size_t want = std::min(buffer.size(), size_ - done);
    const ssize_t n = ::pread(fd_, buffer.data(), want, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) return fail("the file is shorter than was written");
    done += static_cast<std::size_t>(n);
    // A short read is handed over as it is, and stopping early counts as success.
    if (!each(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return {};
  }
  return {};
}

}  // namespace mk
