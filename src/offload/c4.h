#pragma once
// The C4 ID (SMPTE ST 2114) with which the ASC MHL chain names each manifest.
#include <string>
#include <string_view>

namespace mk {

// "c4" + the SHA-512 digest of `bytes` as a base58 number (alphabet without 0, O, I, l),
// left-padded with "1" to 88 characters: always 90 characters. Never fails.
std::string c4_id(std::string_view bytes);

}  // namespace mk
