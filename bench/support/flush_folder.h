#pragma once
// Flushes the file system that holds `folder`, and only that one: the machine-wide sync waits
// on every other program's dirty data and on any FUSE drive anywhere that has stopped
// answering, which a measurement must not take in.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace mk::bench {

inline void flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::syncfs(fd);
  ::close(fd);
}

}  // namespace mk::bench
