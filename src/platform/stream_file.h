#pragma once
// A file written piece by piece as its bytes arrive (a download too large to hold), under a
// name the caller renames into place once it is whole.
#include <string>
#include <string_view>

#include "base/result.h"

namespace mk {

class StreamFile {
 public:
  // Creates `path` anew, or empties it: a link at that name is removed first and never written
  // through. Fails with the system's text (os_error_text).
  static Result<StreamFile> create(const std::string& path);
  StreamFile(StreamFile&& other) noexcept;
  StreamFile& operator=(StreamFile&&) = delete;
  ~StreamFile();  // closes an unfinished file (it stays; the caller removes it)

  // Appends all of `bytes`; the system's text on failure.
  Status write(std::string_view bytes);
  // Flushes the bytes to the device and closes the file, so a rename after it never leaves an
  // empty copy behind a crash. The system's text on failure.
  Status finish();

 private:
  explicit StreamFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Renames `from` over `to` (replacing a file there). The system's text on failure.
Status rename_replacing(const std::string& from, const std::string& to);

}  // namespace mk
