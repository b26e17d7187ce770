#pragma once
// The Io the program runs on Linux.
#include <atomic>
#include <cstdint>

#include "offload/io/io.h"

namespace mk {

// Reads past the page cache with O_DIRECT straight into the caller's buffer when it starts on
// a 4096-byte boundary and holds at least 4096 bytes, else through a 4096-aligned window of
// 8 MiB + 4096 (one per thread, kept from one reader to the next); where the file system refuses O_DIRECT (procfs,
// tmpfs before Linux 6.6) or takes it without reading the device (tmpfs, ramfs, every FUSE file
// system: exfat-fuse, ntfs-3g, fusefat), the file is read the ordinary way after
// posix_fadvise(DONTNEED), so the read still reaches the device as far as the system allows,
// and the reader reports unbuffered() == false. On FUSE the device the file system program
// reads (a block device this user may open) is flushed and dropped from the cache as well, and
// the reader reports unbuffered() == true when, by the device's own count, it read at least
// the file's bytes by the end of the file. A file system that takes O_DIRECT at open but
// refuses a read makes the reader fall back then: unbuffered() turns false from that read on
// (callers ask it after the last read), and the fallback is counted.
// A folder below a listed root that holds another mounted volume is listed as a link and
// never walked into, as a folder mount point is. New files are created with
// O_CREAT|O_EXCL|O_NOFOLLOW and written past the page cache (O_DIRECT) where the file system
// reaches its device with it (not tmpfs, ramfs or FUSE): whole 4096-byte blocks from a
// 4096-aligned buffer go direct, a file's other bytes (its tail) through the cache, and
// flush() makes both durable; make_folders_below opens each folder with openat(O_NOFOLLOW |
// O_DIRECTORY) relative to the one above it, so a link on the way is met, never followed; renames use renameat2(RENAME_NOREPLACE), or link + unlink where
// the file system lacks it; rename_all_no_replace flushes each folder once after its renames.
// Holds no state but two counters for tests and reports and, process-wide, the device each
// fusefat mount serves (looked up once per mount); safe for concurrent use by multiple threads.
class PosixIo : public Io {
 public:
  Result<std::vector<Entry>> list_folder(const std::string& root) const override;
  Result<std::unique_ptr<FileReader>> open_unbuffered(const std::string& path) const override;
  Result<std::unique_ptr<FileWriter>> create_new(const std::string& path) const override;
  Status flush_file(const std::string& path) const override;
  Status rename_no_replace(const std::string& from, const std::string& to) const override;
  std::vector<Status> rename_all_no_replace(const std::vector<Move>& moves) const override;
  Status remove_file(const std::string& path) const override;
  Status create_dir_all(const std::string& path) const override;
  Status make_folders_below(const std::string& root, const std::string& rel) const override;
  Result<std::optional<std::uint64_t>> metadata(const std::string& path) const override;
  Result<std::optional<FileIdentity>> identity(const std::string& path) const override;
  Status write_atomic(const std::string& path, std::string_view bytes) const override;
  Status replace_unflushed(const std::string& from, const std::string& to) const override;
  Result<std::string> read_all(const std::string& path) const override;
  Status append_sync(const std::string& path, std::string_view bytes) const override;
  Result<std::vector<std::string>> read_dir(const std::string& path) const override;
  VolumeInfo volume_info(const std::string& path) const override;
  std::optional<std::uint64_t> free_space(const std::string& path) const override;
  std::optional<std::uint64_t> allocation_unit(const std::string& path) const override;
  Result<std::string> read_tail(const std::string& path, std::size_t n) const override;
  std::unique_ptr<DriveFlush> drive_flush(const std::string& folder) const override;
  Status flush_folder(const std::string& folder) const override;

  // Opens that went past the cache, and opens that had to fall back to the cached read.
  std::uint64_t direct_opens() const { return direct_opens_.load(); }
  std::uint64_t cached_fallbacks() const { return cached_fallbacks_.load(); }

 private:
  mutable std::atomic<std::uint64_t> direct_opens_{0};
  mutable std::atomic<std::uint64_t> cached_fallbacks_{0};
};

// The process-wide PosixIo the program passes to the engine and its callers.
const PosixIo& posix_io();

}  // namespace mk
