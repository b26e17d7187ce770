/*
 * Turns the platform's capped read of a regular file into an optional: content, or none.
 */
#include "clips/sidecar_read.h"

#include "platform/file_reads.h"

namespace mk {

std::optional<std::string> read_sidecar_file(const std::string& path, std::size_t cap) {
  auto bytes = read_regular_file(path, cap);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace mk
