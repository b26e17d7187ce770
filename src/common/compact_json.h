#pragma once
// The text of a JSON value as the page receives it: compact, keys in the value's own order,
// and bytes that are not UTF-8 replaced (U+FFFD), exactly as nlohmann's
// dump(-1, ' ', false, error_handler_t::replace) writes it. Text that is valid UTF-8 (nearly
// all of it) is copied in runs instead of byte by byte, which matters for large answers such
// as six hundred library hits or a scan of fifty thousand photos.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mk {

std::string compact_json(const nlohmann::json& value);
std::string compact_json(const nlohmann::ordered_json& value);

// A value already written as compact JSON text, for a long answer written straight from its
// records (ten thousand history rows cost far more as a tree, built, dumped and freed, than
// the work behind them). compact_json writes the text as it stands wherever the value is in
// the tree. It is held as a binary value of its own subtype: anything else that reads the tree
// gets the parsed value from `expand_prewritten` first. `text` must be valid compact JSON.
nlohmann::ordered_json prewritten_json(std::string_view text);
// The same for text already in bytes, taken without a copy (an answer of hundreds of
// megabytes then never lies in memory twice while it is made).
nlohmann::ordered_json prewritten_json(std::vector<std::uint8_t> bytes);
bool is_prewritten(const nlohmann::ordered_json& value);
// The value with every prewritten part parsed into a tree.
nlohmann::ordered_json expand_prewritten(nlohmann::ordered_json value);

}  // namespace mk
