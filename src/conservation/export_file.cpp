#include "conservation/export_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/keyed_lock.h"
#include "common/text.h"
#include "conservation/conservation_texts.h"
#include "platform/sys_error.h"

namespace mk {

namespace {

constexpr std::array<std::string_view, 6> kExportExtensions = {"geojson", "json", "csv", "kml", "gpx", "txt"};

std::string_view last_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Two writers of one target would share its temporary name; the key is the folder's identity
// and the temporary's name, so different spellings of one folder (links, "..", "//") meet.
KeyedLock& export_locks() {
  static KeyedLock locks;
  return locks;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int close() {
    int r = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

Status sys_failure() { return fail(os_error_text(errno)); }

// Everything from the temporary's creation to the folder's flush; the caller removes the
// temporary when this fails.
Status write_and_move(int dir_fd, const std::string& temp_name, const std::string& target_name,
                      std::string_view contents) {
  // A leftover of an earlier crash, or a link planted under the name, goes first: the new
  // file is created, never opened through whatever was there.
  if (::unlinkat(dir_fd, temp_name.c_str(), 0) != 0 && errno != ENOENT) return sys_failure();
  Fd file(::openat(dir_fd, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.get() < 0) return sys_failure();
  for (std::size_t done = 0; done < contents.size();) {
    ssize_t n = ::write(file.get(), contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sys_failure();
    if (n == 0) return fail("failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(file.get()) != 0) return sys_failure();
  if (file.close() != 0) return sys_failure();
  if (::renameat(dir_fd, temp_name.c_str(), dir_fd, target_name.c_str()) != 0) return sys_failure();
  if (::fsync(dir_fd) != 0) return sys_failure();
  return {};
}

}  // namespace

std::string export_extension(std::string_view path) {
  std::string_view name = last_name(path);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return ascii_lower(lossy_utf8(name.substr(dot + 1)));
}

Status write_export_file(const std::string& path, std::string_view contents) {
  namespace texts = conservation_texts;
  if (!path.starts_with('/')) return fail(texts::kNotFullPath);
  const std::string ext = export_extension(path);
  if (std::ranges::find(kExportExtensions, ext) == kExportExtensions.end())
    return fail(fmt::format(fmt::runtime(texts::kNotExportKind), ext));

  const std::string name(last_name(path));
  std::string folder = path.substr(0, path.size() - name.size());
  if (folder.size() > 1) folder.pop_back();  // "/a/b/" -> "/a/b", "/" stays
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(fmt::format(fmt::runtime(texts::kCouldntCreate), folder, os_error_text(ec.value())));

  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return sys_failure();
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return sys_failure();
  const std::string stem = name.substr(0, name.rfind('.'));
  const std::string temp_name = fmt::format("{}.{}.tmp-{}", stem, ext, ::getpid());
  auto held = export_locks().hold(fmt::format("{}:{}/{}", st.st_dev, st.st_ino, temp_name));

  auto written = write_and_move(dir.get(), temp_name, name, contents);
  if (!written) {
    int saved = errno;
    ::unlinkat(dir.get(), temp_name.c_str(), 0);  // gone already after a rename that took
    errno = saved;
  }
  return written;
}

}  // namespace mk
