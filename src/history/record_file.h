#pragma once
// The bytes of the record files of the offloads folder.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mk {

// The whole file's bytes; none when it is missing. Fails with the system's error text, or
// "it is not a regular file" for a FIFO, device or folder in its place.
Result<std::optional<std::string>> read_whole_file(const std::string& path);

// What tells one version of a file from another without reading it: the file (device and
// inode), its size, and its change and modification times to the nanosecond.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = -1;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` as it stands now; none when it is missing or can't be looked
// at. Follows links, as a read of the file does.
std::optional<FileStamp> file_stamp(const std::string& path);

// A file's bytes in a block of their own, in large pages for a large file (see large_block.h),
// with as many zero bytes after them as the reader asked for.
class FileBytes {
 public:
  std::string_view view() const { return {data_.get(), size_}; }
  // The file these bytes were read from, as it stood when it was opened.
  const FileStamp& stamp() const { return stamp_; }

 private:
  struct Free {
    void operator()(char* p) const;
  };
  std::unique_ptr<char, Free> data_;
  std::size_t size_ = 0;
  FileStamp stamp_;
  friend Result<std::optional<FileBytes>> read_file_bytes(const std::string& path, std::size_t spare,
                                                          const std::stop_token& stop);
};

// The same, in a block of their own followed by `spare` zero bytes (a parser that reads ahead
// in blocks, such as simdjson, needs them). Once `stop` is asked to stop, fails within a few
// megabytes' read (the caller knows why from its token).
Result<std::optional<FileBytes>> read_file_bytes(const std::string& path, std::size_t spare = 0,
                                                 const std::stop_token& stop = {});

}  // namespace mk
