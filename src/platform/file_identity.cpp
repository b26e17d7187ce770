/*
 * Compares nothing itself: one stat call gives the device and inode numbers, which together are
 * equal for two names of one file.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

namespace mk {

std::optional<PathIdentity> file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return PathIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), S_ISDIR(st.st_mode),
                      static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace mk
