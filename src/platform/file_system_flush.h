#pragma once
// The one rule for making many written files durable at once: a single flush of the whole file
// system (syncfs) where one call is known to force every file's data and names to the drive
// and to report every write the system failed on its own since the flush was opened; elsewhere
// each file and each folder that received a name is flushed by itself.
#include <optional>
#include <string>
#include <vector>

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

// Forces the folder's names to the drive: a file renamed into it survives a power cut only
// then. The system's failure otherwise.
Status flush_folder(const std::string& folder);

// The files one task writes and renames into place below `folder`, put on the drive together
// by the rule above: the file system's one flush where it holds, else each file and each folder
// that received one. Made before the first of the files is written. Used by one thread.
class DurableFiles {
 public:
  explicit DurableFiles(const std::string& folder);
  // A file written and renamed into place at `path` since the last on_disk.
  void stored(const std::string& path);
  // Everything stored so far on the drive; the system's text on the first failure (some of
  // the files may then not be there after a power cut).
  Status on_disk();

 private:
  std::optional<FileSystemFlush> whole_;
  std::vector<std::string> stored_;
};

}  // namespace mk
