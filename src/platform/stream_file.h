#pragma once
// A file written piece by piece as its bytes arrive (a download too large to hold), under a
// name the caller renames into place once it is whole.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mk {

// A thread of its own that starts written bytes on their way to the device while the caller
// goes on receiving the next ones, so the batch's flush (DurableFiles) finds little left to
// write instead of all of it. Only ever a head start: the flush alone makes the bytes durable,
// and a start the system refuses is left to that flush. Holds a few dozen starts; handing
// over more waits (the device is then the slower side). Destroying it waits for what it holds.
// Files of one lane are written from one thread.
class WritebackLane {
 public:
  WritebackLane();
  ~WritebackLane();
  WritebackLane(const WritebackLane&) = delete;
  WritebackLane& operator=(const WritebackLane&) = delete;

  struct Impl;

 private:
  friend class StreamFile;
  // Takes `fd` (a duplicate the lane closes) and starts bytes [offset, offset + length).
  void start(int fd, std::uint64_t offset, std::uint64_t length);
  std::unique_ptr<Impl> impl_;
};

class StreamFile {
 public:
  // Creates `path` anew, or empties it: a link at that name is removed first and never written
  // through. With `lane`, the bytes start toward the device as they are written (every few
  // megabytes, and the rest at finish). Fails with the system's text (os_error_text).
  static Result<StreamFile> create(const std::string& path, WritebackLane* lane = nullptr);
  StreamFile(StreamFile&& other) noexcept;
  StreamFile& operator=(StreamFile&&) = delete;
  ~StreamFile();  // closes an unfinished file (it stays; the caller removes it)

  // Appends all of `bytes`; the system's text on failure.
  Status write(std::string_view bytes);
  // Closes the file; the system's text on failure. The bytes reach the device with the batch's
  // flush (DurableFiles, offload/io/durable_files.h).
  Status finish();

 private:
  StreamFile(int fd, WritebackLane* lane) : fd_(fd), lane_(lane) {}
  void start_writeback();
  int fd_ = -1;
  WritebackLane* lane_ = nullptr;
  std::uint64_t written_ = 0, started_ = 0;
};

// Renames `from` over `to` (replacing a file there). The system's text on failure.
Status rename_replacing(const std::string& from, const std::string& to);

}  // namespace mk
