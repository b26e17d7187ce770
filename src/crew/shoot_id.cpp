/*
 * Decides by length and bytes alone whether an id passes; all_of accepts an empty id, hence the
 * separate test.
 */
#include "crew/shoot_id.h"

#include <algorithm>

namespace mk {

bool valid_shoot_id(std::string_view id) {
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, allowed);
}

}  // namespace mk
