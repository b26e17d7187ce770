#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#include <optional>
#include <string>
#include <string_view>

namespace mk {

std::string base64_encode(std::string_view bytes);

// The bytes of `text`, or none unless it is whole groups of four with padding only at the end.
// The empty text decodes to nothing.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace mk
