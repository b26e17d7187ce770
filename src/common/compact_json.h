#pragma once
// The text of a JSON value as the page receives it: compact, keys in the value's own order,
// and bytes that are not UTF-8 replaced (U+FFFD), exactly as nlohmann's
// dump(-1, ' ', false, error_handler_t::replace) writes it. Text that is valid UTF-8 (nearly
// all of it) is copied in runs instead of byte by byte, which matters for large answers such
// as six hundred library hits or a scan of fifty thousand photos.
#include <string>

#include <nlohmann/json.hpp>

namespace mk {

std::string compact_json(const nlohmann::json& value);
std::string compact_json(const nlohmann::ordered_json& value);

}  // namespace mk
