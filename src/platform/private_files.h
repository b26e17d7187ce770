#pragma once
// Files this program makes for itself beside the user's: a replacement written through a fresh
// temporary next to its target, a private folder with a fresh name, a new file that is never a
// link already planted at its name, and a read-only descriptor for a library that reads by
// itself. Safe for concurrent use by multiple threads; each object by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mk {

// Writes `bytes` to a fresh "<prefix>XXXXXX" file (mode 0644) in the target's folder, then
// renames it over `target`. Another file of the folder is never the temporary, whatever its
// name. Any failure removes the temporary and answers the system's text; the target then
// keeps its old content.
Status replace_file_through_temporary(const std::string& target, std::string_view bytes, const char* prefix);

// Makes "<parent>/<stem>XXXXXX" with mode 0700 and a name no one held before; its path, or the
// system's text.
Result<std::string> make_private_folder(const std::string& parent, const std::string& stem);

// Appends `bytes` with one write to the end of `path` (made with mode 0600 when missing, never
// through a link at its name) and flushes them to the disk before answering; the system's text
// on failure. Writers of one file from several threads each land whole, one after another.
Status append_to_private_file(const std::string& path, std::string_view bytes);

// A file created or truncated for writing (mode 0600), never through a link at its name.
class NewFile {
 public:
  static Result<NewFile> create(const std::string& path);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  ~NewFile();
  // All of `bytes`, or the system's failure (a write that takes nothing is ENOSPC).
  Status write(std::string_view bytes);
  // Closes it; the system's failure when the last writes failed there.
  Status close();

 private:
  explicit NewFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A descriptor opened read-only without blocking (a FIFO answers at once) and closed with the
// object; for a library that takes a descriptor.
class ReadOnlyFile {
 public:
  static Result<ReadOnlyFile> open(const std::string& path);
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();
  int fd() const { return fd_; }

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A file of this program's own in `folder` (mode 0600) that has no name: nothing of it is left
// behind when the program ends, however it ends, and its pages are the kernel's cache, which
// it may drop under pressure and read again. Made with O_TMPFILE, else as a fresh name removed
// at once. Safe for concurrent reads once written; written by one thread at a time.
class UnnamedFile {
 public:
  // Fails with the system's text.
  static Result<UnnamedFile> create(const std::string& folder);
  UnnamedFile(UnnamedFile&& other) noexcept;
  UnnamedFile& operator=(UnnamedFile&&) = delete;
  UnnamedFile(const UnnamedFile&) = delete;
  ~UnnamedFile();
  // Appends all of `bytes`, or fails with the system's text.
  Status append(std::string_view bytes);
  // The bytes appended so far.
  std::size_t size() const { return size_; }
  // The whole content, read again from the file; fails with the system's text.
  Result<std::vector<std::uint8_t>> read_all() const;
  // The content read again from the file `piece` bytes at a time (the last may be shorter),
  // each handed to `each` in turn until it answers false; fails with the system's text.
  Status read_pieces(std::size_t piece, const std::function<bool(std::string_view)>& each) const;

 private:
  explicit UnnamedFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::size_t size_ = 0;
};

}  // namespace mk
