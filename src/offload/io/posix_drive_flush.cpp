// The whole-drive flush of PosixIo: one syncfs for every file of a batch instead of one fsync
// a file. Bought: a quarter-size mixed card (199 files, 1 GB) to two loop-backed ext4 drives
// copied in 1.60 s instead of 2.21 (mean of 5 interleaved rounds, load 15-20), the whole
// offload in 2.26 s instead of 3.10. Where such a flush is sound is the program's one rule
// (platform/file_system_flush.h), shared with everything else it writes.
#include <utility>

#include "offload/io/posix_io.h"
#include "platform/file_system_flush.h"

namespace mk {
namespace {

class PosixDriveFlush final : public DriveFlush {
 public:
  explicit PosixDriveFlush(FileSystemFlush flush) : flush_(std::move(flush)) {}
  Status flush() override {
    if (auto s = flush_.flush(); !s) return std::unexpected(io_error_from_errno(s.error().code));
    return {};
  }

 private:
  FileSystemFlush flush_;
};

}  // namespace

std::unique_ptr<DriveFlush> PosixIo::drive_flush(const std::string& folder) const {
  auto flush = FileSystemFlush::open(folder);
  if (!flush) return nullptr;
  return std::make_unique<PosixDriveFlush>(std::move(*flush));
}

}  // namespace mk
