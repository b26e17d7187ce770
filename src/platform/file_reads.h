#pragma once
// Reading what other programs and the user left on the disk: a whole small file, the names in
// a folder. Both never block on a FIFO or a device put where a file was expected.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace mk {

// Why a read of a regular file failed, its words the sentence part naming the reason: the
// system's text (kind other, its error number as the code), "it is not a regular file" (kind
// notRegular: a FIFO, a device, a socket, reading one could block for ever), or nothing (kind
// tooLarge: larger than the caller's limit).
// Carries more than a Failure: the size seen when too large, which callers word into their sentence.
struct ReadFailure : Failure {
  std::uint64_t size = 0;  // for tooLarge: the size seen (a file that grew while read: what was read)
};

// Reads the whole of `path` (following links) when it is a regular file of at most
// `max_bytes`. Opens without blocking and checks the kind before any read, so a FIFO or a
// device answers a failure at once. A folder fails with the system's "Is a directory".
// Safe for concurrent use by multiple threads.
std::expected<std::string, ReadFailure> read_regular_file(const std::string& path,
                                                          std::uint64_t max_bytes);

// A regular file opened once and read in pieces, for sending a file of any size without
// holding it in memory. Opens as read_regular_file does (no blocking on a FIFO, which fails
// of kind notRegular; a folder fails with the system's "Is a directory"). Failures are the
// system's text with its error number. Move-only; one thread at a time.
class RegularFileReader {
 public:
  static Result<RegularFileReader> open(const std::string& path);
  RegularFileReader(RegularFileReader&& other) noexcept;
  RegularFileReader& operator=(RegularFileReader&& other) noexcept;
  RegularFileReader(const RegularFileReader&) = delete;
  RegularFileReader& operator=(const RegularFileReader&) = delete;
  ~RegularFileReader();

  // The file's length when it was opened.
  std::uint64_t size() const { return size_; }
  // Up to `room` bytes into `buffer`; 0 at the end of the file.
  Result<std::size_t> read(char* buffer, std::size_t room);

 private:
  RegularFileReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// "Couldn't read <path>: it is not a regular file" when `path` (links followed) is a FIFO, a
// device or a socket, where a picture, a clip or a sound was expected: reading one can wait
// for ever, and so does a helper given it. None for anything else (a regular file, a folder,
// a path that isn't there), which the caller's own reading answers. Never blocks.
// Safe for concurrent use by multiple threads.
std::optional<std::string> special_file_refusal(const std::string& path);

// The one sentence for a folder where a single file is expected: exiftool takes a folder as
// every file in it, and a helper given one fails with a reason that names no folder.
inline constexpr const char* kFolderNotFile = "This is a folder, not a file.";

// kFolderNotFile for a folder (links followed), special_file_refusal's sentence for a FIFO, a
// device or a socket; none for a regular file or a path that isn't there, which the caller's
// own reading answers. One stat; never blocks.
// Safe for concurrent use by multiple threads.
std::optional<std::string> not_a_file_refusal(const std::string& path);

// The names in `folder` (links followed to it), "." and ".." left out, in the system's
// order; none when it can't be opened. A read that fails midway ends the list there.
// Safe for concurrent use by multiple threads.
std::optional<std::vector<std::string>> folder_entry_names(const std::string& folder);

}  // namespace mk
