#pragma once
// A JSON text read into a tree with each string copied once: nlohmann's reader holds a string
// three times over while it reads it (its token, the raw bytes it read for its messages, and
// the value), which made a body of one long string cost four to five times its size.
#include <string_view>

#include <nlohmann/json.hpp>

namespace mk {

// `text` as nlohmann::json::parse(text, nullptr, false) reads it (strict: nothing after the
// value; the last of two equal keys kept), or a discarded value when it isn't JSON. Pure and
// safe on any thread.
nlohmann::json parse_json_in_place(std::string_view text);

}  // namespace mk
