#include "common/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/atomic_write.h"
#include "common/path_checks.h"
#include "common/text.h"
#include "platform/folders.h"
#include "platform/sys_error.h"

namespace mk {

const std::vector<std::string> kReadTextExtensions = {
    "gpx", "json", "xml", "txt", "kml", "geojson", "csv", "ale", "tsv", "mkpack", "mkproduction", "mkrequest"};
const std::vector<std::string> kWriteTextExtensions = {
    "csv", "fcpxml", "ale", "xml", "json", "txt", "html", "mkpack", "mkproduction", "mkrequest"};

std::expected<std::string, ReadFailure> read_regular_file(const std::string& path,
                                                          std::uint64_t max_bytes) {
  using Kind = ReadFailure::Kind;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(ReadFailure{Kind::os_error, last_os_error()});
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(ReadFailure{Kind::os_error, last_os_error()});
  if (S_ISDIR(st.st_mode)) return std::unexpected(ReadFailure{Kind::os_error, os_error_text(EISDIR)});
  if (!S_ISREG(st.st_mode))
    return std::unexpected(ReadFailure{Kind::not_regular, "it is not a regular file"});
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return std::unexpected(ReadFailure{Kind::too_large, "", size});

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadFailure{Kind::os_error, last_os_error()});
    }
    // A file that grows while it is read is still held to the limit.
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes)
      return std::unexpected(ReadFailure{Kind::too_large, "", bytes.size() + static_cast<std::size_t>(n)});
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

Result<std::string> read_text_file(const std::string& path) {
  MK_TRY(check_file_extension(path, kReadTextExtensions));
  auto bytes = read_regular_file(path, kTextFileLimit);
  if (!bytes) {
    std::string why = bytes.error().kind == ReadFailure::Kind::too_large
                          ? fmt::format("the file is larger than {} MB", kTextFileLimit / (1024 * 1024))
                          : bytes.error().text;
    return fail(fmt::format("Couldn't read {}: {}", path, why));
  }
  if (!is_valid_utf8(*bytes))
    return fail(fmt::format("Couldn't read {}: stream did not contain valid UTF-8", path));
  return std::move(*bytes);
}

Status write_text_file(const std::string& path, std::string_view contents) {
  MK_TRY(check_file_extension(path, kWriteTextExtensions));
  return write_file_locked(path, contents);
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string job_folder_name(std::string_view job) {
  std::string out;
  out.reserve(job.size());
  for (std::size_t i = 0; i < job.size(); ++i) {
    auto c = static_cast<unsigned char>(job[i]);
    bool forbidden = c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' ||
                     c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
    // U+0080..U+009F are the two bytes C2 80..C2 9F.
    if (c == 0xc2 && i + 1 < job.size()) {
      auto d = static_cast<unsigned char>(job[i + 1]);
      if (d >= 0x80 && d <= 0x9f) {
        out += '-';
        ++i;
        continue;
      }
    }
    out += forbidden ? '-' : static_cast<char>(c);
  }
  std::size_t first = out.find_first_not_of('.');
  if (first == std::string::npos) return "Job";
  std::size_t last = out.find_last_not_of('.');
  return out.substr(first, last - first + 1);
}

Result<std::string> default_work_dir(const std::string& job) {
  auto base = pictures_dir();
  if (!base) base = home_dir();
  if (!base) return fail("unknown path");
  return (*base / "Mavikord" / job_folder_name(job)).string();
}

}  // namespace mk
