#pragma once
// The one rule for making many written files durable at once: a single flush of the whole file
// system (syncfs) where one call is known to force every file's data and names to the drive
// and to report every write the system failed on its own since the flush was opened; elsewhere
// each file and each folder that received a name is flushed by itself. The Linux Io offers it
// as its whole-drive flush (Io::drive_flush), through which every batch of files is put on its
// drive (DurableFiles, offload/io/durable_files.h).
#include <optional>
#include <string>

#include "base/result.h"

namespace mk {

class FileSystemFlush {
 public:
  // The flush of the file system holding `folder`, opened now: it answers for writes from this
  // moment on, so open it before the writes. None where the rule doesn't hold (a Linux before
  // 5.8, whose syncfs reports nothing of a failed write-back; FUSE, network shares, FAT, tmpfs
  // and the like, which may take it as a no-op) or the folder can't be opened: the caller then
  // flushes each file and folder itself.
  static std::optional<FileSystemFlush> open(const std::string& folder);
  FileSystemFlush(FileSystemFlush&& other) noexcept;
  FileSystemFlush& operator=(FileSystemFlush&&) = delete;
  FileSystemFlush(const FileSystemFlush&) = delete;
  ~FileSystemFlush();

  // Forces everything written on the file system since the open to the drive; fails with the
  // error of any write there that failed since then (errno and the system's text). Used by one
  // thread at a time.
  Status flush();

 private:
  explicit FileSystemFlush(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace mk
