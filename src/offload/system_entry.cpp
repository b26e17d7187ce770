/*
 * Checks a relative path one component at a time and stops at the first match, so whatever lies
 * beneath a system folder counts as a system entry too.
 */
#include "offload/system_entry.h"

namespace mk {

namespace {

bool is_system_component(std::string_view c) {
  if (c.size() >= 2 && c[0] == '.' && c[1] == '_') return true;
  return c == ".Trashes" || c == ".DS_Store" || c == ".fseventsd" || c == "$RECYCLE.BIN" || c == ".Spotlight-V100" ||
         c == "System Volume Information";
}

}  // namespace

bool is_system_entry(std::string_view rel) {
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = rel.find('/', start);
    // "DCIM/._a.jpg" gives "DCIM", then "._a.jpg", which matches.
    std::string_view part = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty() && is_system_component(part)) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace mk
