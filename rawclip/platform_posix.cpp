/*
 * Linux side of the platform functions: paths and variables pass through as plain bytes, without
 * conversion.
 */
#include "rawclip/platform.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace rawclip {

std::string executable_directory() {
  std::vector<char> buffer(32768);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink adds no terminating zero and cuts a long path silently, so a completely filled buffer
  // counts as a failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return ".";
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash);
}

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing still gives an empty text, not none.
  if (!value) return std::nullopt;
  return std::string(value);
}

std::FILE* open_file_utf8(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

}  // namespace rawclip
