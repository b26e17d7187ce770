// libFuzzer entry for a drive's trash records (".trashinfo" in $topdir/.Trash-$uid/info): any
// bytes as one record. A crash, a Path holding a NUL, or a path that doesn't come back through
// its own record unchanged is a fault: it aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/trash.h"

namespace mk {
namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

int fuzz_trash_info(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto path = trash_info_path(text)) {
    require(path->find('\0') == std::string::npos);
    require(trash_info_path(trash_info_text(*path, "2026-01-01T00:00:00")) == path);
  }
  if (auto raw = trash_unescape_path(text)) require(trash_unescape_path(trash_escape_path(*raw)) == raw);
  const std::string name = trash_item_name(text.substr(0, 300), 1 + static_cast<unsigned>(size % 7));
  require(name.size() + 10 <= 255);
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_trash_info(data, size); }
#endif
