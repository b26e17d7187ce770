#pragma once
#include <string>
#include <string_view>

namespace mk {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
// Appends the UTF-8 bytes of one code point (the caller keeps surrogates and values past
// U+10FFFF out).
void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// Full Unicode lower-casing of UTF-8 text (ASCII fast path; other letters through towlower).
std::string to_lower_utf8(std::string_view s);

}  // namespace mk
