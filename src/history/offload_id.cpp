/*
 * Tests an id by cutting it at its first dash and checking both halves.
 */
#include "history/offload_id.h"

namespace mk {

namespace {
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool all_lower_hex(std::string_view s) {
  for (char c : s)
    if (!is_lower_hex(c)) return false;
  return true;
}
}  // namespace

bool is_offload_id(std::string_view id) {
  const size_t dash = id.find('-');
  if (dash == std::string_view::npos) return false;
  // A later dash stays in the second half and fails there: "1a-2b-3c4d5" is refused.
  std::string_view secs = id.substr(0, dash), random = id.substr(dash + 1);
  return !secs.empty() && secs.size() <= 16 && all_lower_hex(secs) && random.size() == 8 && all_lower_hex(random);
}

}  // namespace mk
