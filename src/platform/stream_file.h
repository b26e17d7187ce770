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
  // Closes the file; the system's text on failure. The bytes reach the device with the next
  // flush_file_system of its folder (one flush for a whole batch of files).
  Status finish();

 private:
  explicit StreamFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Flushes every written file and rename of the file system holding `folder` to the device
// (syncfs), so a record saved after it never names a file a crash could still empty. The
// system's text on failure.
Status flush_file_system(const std::string& folder);

// Renames `from` over `to` (replacing a file there). The system's text on failure.
Status rename_replacing(const std::string& from, const std::string& to);

}  // namespace mk
