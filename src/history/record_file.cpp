#include "history/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/large_block.h"
#include "platform/sys_error.h"

namespace mk {

Result<std::optional<std::string>> read_whole_file(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (st.type() == std::filesystem::file_type::not_found) return std::optional<std::string>{};
  if (ec) return fail(os_error_text(ec.value()));
  // A FIFO or device in place of a record would block the reader for ever.
  if (st.type() != std::filesystem::file_type::regular) return fail("it is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int e = errno;
    if (e == ENOENT) return std::optional<std::string>{};
    return fail(os_error_text(e));
  }
  std::string text;
  text.resize(static_cast<size_t>(st.type() == std::filesystem::file_type::regular ? std::filesystem::file_size(path, ec) : 0));
  if (ec) text.clear();
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  // The file may have grown since its size was taken; take the rest too.
  if (in) text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(last_os_error());
  return std::optional<std::string>(std::move(text));
}

void FileBytes::Free::operator()(char* p) const { std::free(p); }

Result<std::optional<FileBytes>> read_file_bytes(const std::string& path) {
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
  out.data_.reset(static_cast<char*>(allocate_large_block(capacity)));
  if (!out.data_) return fail(os_error_text(ENOMEM));
  for (;;) {
    if (out.size_ == capacity) {
      std::size_t bigger = capacity * 2;
      std::unique_ptr<char, FileBytes::Free> grown(static_cast<char*>(allocate_large_block(bigger)));
      if (!grown) return fail(os_error_text(ENOMEM));
      std::memcpy(grown.get(), out.data_.get(), out.size_);
      out.data_ = std::move(grown);
      capacity = bigger;
    }
    ssize_t n = ::read(fd, out.data_.get() + out.size_, capacity - out.size_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) break;
    out.size_ += static_cast<std::size_t>(n);
  }
  return std::optional<FileBytes>(std::move(out));
}

}  // namespace mk
