// libFuzzer entry for the Windows Recycle Bin's "$I" records a drive used on a Windows PC
// carries: any bytes as one record. A crash, or a path that isn't valid UTF-8 or holds a NUL, is
// a fault: it aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text.h"
#include "metadata/recycle_info.h"

namespace mk {

int fuzz_recycle_info(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto path = parse_recycle_info(bytes);
  if (!path) return 0;
  if (path->find('\0') != std::string::npos || lossy_utf8(*path) != *path) std::abort();
  if (!recycle_path_matches(*path, *path)) std::abort();
  (void)recycle_path_matches(*path, bytes);
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_recycle_info(data, size); }
#endif
