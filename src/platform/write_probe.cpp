/*
 * Tries up to eight random names, retrying only when one is taken; another creation error ends the
 * search and becomes the answer.
 */
#include "platform/write_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

namespace mk {

int probe_folder_write(const std::string& folder) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // An empty folder stays empty, so the probe lands in the working directory; adding a slash would
  // name the root.
  const std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string probe = fmt::format("{}{}{}-{:016x}", dir, kWriteProbePrefix, ::getpid(), rng());
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // someone else's file under that name: leave it, try another
      return errno;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return 0;
  }
  return EEXIST;
}

}  // namespace mk
