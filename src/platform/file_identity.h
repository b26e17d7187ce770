#pragma once
// Which file a path names, so that two names of one file (a file system that ignores case, a
// hard link, "a//b") are told to be one.
#include <cstdint>
#include <optional>
#include <string>

namespace mk {

struct PathIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool folder = false;
  std::uint64_t size = 0;  // bytes
};

// The identity of what `path` names, links followed; none when nothing can be read there.
std::optional<PathIdentity> file_identity(const std::string& path);

}  // namespace mk
