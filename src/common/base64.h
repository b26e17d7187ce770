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

// The one spelling the encoder writes: as base64_decode, and the bits a final "=" group leaves
// unused must be zero. Texts that pass are exactly base64_encode's answers, so a key or a
// signature has one form only and a changed character never decodes to the same bytes.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace mk
