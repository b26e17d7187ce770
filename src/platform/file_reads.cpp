/*
 * Reads regular files, either whole under a byte limit or piece by piece through a reader that
 * owns its descriptor. Both ways open the path first and judge the open descriptor with fstat, so
 * what was checked is what gets read even if the path is renamed meanwhile. The two refusal checks
 * go by the path alone and open nothing, so a later open may meet something else there.
 */
#include "platform/file_reads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/sys_error.h"

namespace mk {

namespace {

std::unexpected<ReadFailure> read_failed(std::string words, Kind kind, int code, std::uint64_t size = 0) {
  return std::unexpected(ReadFailure{Failure(std::move(words), kind, code), size});
}

// The system's text of `code` with the number beside it.
std::unexpected<ReadFailure> read_os_failed(int code) { return read_failed(os_error_text(code), Kind::other, code); }

std::unexpected<Failure> os_fail(int code) { return fail_system(code, os_error_text(code)); }

constexpr const char* kNotRegular = "it is not a regular file";

}  // namespace

std::expected<std::string, ReadFailure> read_regular_file(const std::string& path,
                                                          std::uint64_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return read_os_failed(errno);
  // Closes on each return below, after the failure has already been built from errno, so close
  // can't change the reported error.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return read_os_failed(errno);
  if (S_ISDIR(st.st_mode)) return read_os_failed(EISDIR);
  if (!S_ISREG(st.st_mode)) return read_failed(kNotRegular, Kind::notRegular, 0);
  auto size = static_cast<std::uint64_t>(st.st_size);
  // With a limit of 100, a file of 100 bytes passes and one of 101 is refused here, its size
  // handed back, before a byte is read.
  if (size > max_bytes) return read_failed("", Kind::tooLarge, 0, size);

  std::string bytes;
  // Bounded by the check above. The size is only a hint: a /proc file that reports 0 is still read
  // to its end.
  bytes.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_os_failed(errno);
    }
    // A file that grows while it is read is still held to the limit.
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes)
      return read_failed("", Kind::tooLarge, 0, bytes.size() + static_cast<std::size_t>(n));
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

namespace {
std::string not_regular(const std::string& path) { return "Couldn't read " + path + ": it is not a regular file"; }
}  // namespace

std::optional<std::string> special_file_refusal(const std::string& path) {
  // stat, not open: it never waits for a FIFO's writer or a device.
  struct stat st {};
  // A failed stat gives none too, so a missing path is not refused here.
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return std::nullopt;
  return not_regular(path);
}

std::optional<std::string> not_a_file_refusal(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return std::string(kFolderNotFile);
  return not_regular(path);
}

Result<RegularFileReader> RegularFileReader::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return os_fail(errno);
  // The reader owns the descriptor from here on, so each failed return below closes it through the
  // destructor.
  RegularFileReader reader(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_fail(errno);
  if (S_ISDIR(st.st_mode)) return os_fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail({kNotRegular, Kind::notRegular});
  reader.size_ = static_cast<std::uint64_t>(st.st_size);
  // The file is read once from start to end; tell the kernel so it reads ahead.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return reader;
}

// The moved-from reader is left with -1, which its destructor skips, so the descriptor is closed
// once.
RegularFileReader::RegularFileReader(RegularFileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFileReader& RegularFileReader::operator=(RegularFileReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

RegularFileReader::~RegularFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

// May give fewer bytes than `room` before the end; with room to fill, 0 means the end of the file.
// The size noted at opening doesn't limit it.
Result<std::size_t> RegularFileReader::read(char* buffer, std::size_t room) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, room);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return os_fail(errno);
  }
}

std::optional<std::vector<std::string>> folder_entry_names(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  // None means the folder couldn't be opened; an empty folder gives an empty list.
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(dir);
  return names;
}

}  // namespace mk
