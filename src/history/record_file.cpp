#include "history/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/large_block.h"
#include "platform/sys_error.h"

namespace mk {

void FileBytes::Free::operator()(char* p) const { std::free(p); }

namespace {

FileStamp stamp_of(const struct stat& st) {
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  return {st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st);
}

Result<std::optional<FileBytes>> read_file_bytes(const std::string& path, std::size_t spare, const std::stop_token& stop) {
  // Not read_regular_file: this read lands in one large (huge-page) block that the history
  // index parses in place, and a missing file is an empty history, not a failure.
  // Opened without waiting, so a FIFO put in the file's place cannot block the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) return std::optional<FileBytes>{};
    return fail(os_error_text(e));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(last_os_error());
  // A FIFO or device in place of a record would block the reader for ever.
  if (!S_ISREG(st.st_mode)) return fail("it is not a regular file");

  // One byte more than the size, so a file that grew since is seen to have grown.
  std::size_t capacity = static_cast<std::size_t>(st.st_size) + 1;
  FileBytes out;
  out.stamp_ = stamp_of(st);
  out.data_.reset(static_cast<char*>(allocate_large_block(capacity + spare)));
  if (!out.data_) return fail(os_error_text(ENOMEM));
  // In pieces, so a read asked to stop ends within one: 159 MB read whole took 18 to 146 ms on
  // a loaded machine.
  constexpr std::size_t kPiece = 4 << 20;
  for (;;) {
    if (stop.stop_requested()) return fail("the read was stopped");
    if (out.size_ == capacity) {
      std::size_t bigger = capacity * 2;
      std::unique_ptr<char, FileBytes::Free> grown(static_cast<char*>(allocate_large_block(bigger + spare)));
      if (!grown) return fail(os_error_text(ENOMEM));
      std::memcpy(grown.get(), out.data_.get(), out.size_);
      out.data_ = std::move(grown);
      capacity = bigger;
    }
    ssize_t n = ::read(fd, out.data_.get() + out.size_, std::min(capacity - out.size_, kPiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) break;
    out.size_ += static_cast<std::size_t>(n);
  }
  std::memset(out.data_.get() + out.size_, 0, spare);
  return std::optional<FileBytes>(std::move(out));
}

Result<std::optional<std::string>> read_whole_file(const std::string& path) {
  MK_ASSIGN(bytes, read_file_bytes(path));
  if (!bytes) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(bytes->view()));
}

}  // namespace mk
