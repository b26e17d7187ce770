#pragma once
// The JSON library's own words for a fault, without its "[json.exception.<kind>.<id>] " tag,
// which tells the person reading the sentence nothing. Pure.
#include <string>
#include <string_view>

namespace mk {

inline std::string json_error_text(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

}  // namespace mk
