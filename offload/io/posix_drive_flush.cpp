// The whole-drive flush of PosixIo: one syncfs for every file of a batch instead of one fsync
// a file. Bought: a quarter-size mixed card (199 files, 1 GB) to two loop-backed ext4 drives
// copied in 1.60 s instead of 2.21 (mean of 5 interleaved rounds, load 15-20), the whole
// offload in 2.26 s instead of 3.10.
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

#include "offload/io/posix_io.h"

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
// Others (FUSE, network shares, FAT) may take it as a no-op, and each file is flushed instead.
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

class PosixDriveFlush final : public DriveFlush {
 public:
  explicit PosixDriveFlush(int fd) : fd_(fd) {}
  ~PosixDriveFlush() override { ::close(fd_); }
  PosixDriveFlush(const PosixDriveFlush&) = delete;
  PosixDriveFlush& operator=(const PosixDriveFlush&) = delete;
  IoStatus flush() override {
    if (::syncfs(fd_) != 0) return std::unexpected(io_error_from_errno(errno));
    return {};
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<DriveFlush> PosixIo::drive_flush(const std::string& folder) const {
  if (!syncfs_reports_errors()) return nullptr;
  int fd = -1;
  do fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0 || !syncfs_flushes_everything(static_cast<long>(fs.f_type))) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixDriveFlush>(fd);
}

}  // namespace mk
