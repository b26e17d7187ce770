#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/folder_path.h"

namespace mk {

// Appends the UTF-8 bytes of one code point (the caller keeps surrogates and values past
// U+10FFFF out).
void append_utf8(std::string& out, char32_t cp);

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// The length in bytes of the well-formed UTF-8 sequence that starts at s[i] (1 for ASCII), or 0
// when the bytes there are none by the rule of is_valid_utf8 (a sequence cut short included).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// `s` with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// Unicode case mapping and character properties, through ICU so that every module agrees
// with the Unicode tables rather than with the C library's locale. Ill-formed UTF-8 in the
// input comes out as U+FFFD. Safe for concurrent use by multiple threads.

// Full lower-casing (the special mappings included: "İ" gives "i" and U+0307, a final "Σ"
// gives "ς"). The result may be longer or shorter than the input in bytes.
std::string full_lower_utf8(std::string_view s);
// Full upper-casing ("ß" gives "SS").
std::string full_upper_utf8(std::string_view s);
// The same as full_lower_utf8; the older name, kept for its callers.
std::string to_lower_utf8(std::string_view s);

// `path` as a drive that finds names whatever their case (FAT, exFAT, NTFS) compares it: fully
// lower-cased, still in the normal form.
FolderPath case_folded(const FolderPath& path);

// A-Z to a-z and nothing else: for names the rules compare in ASCII letter case, and where
// byte positions of the lowered text must match the original's.
std::string ascii_lower(std::string_view s);

// The Unicode White_Space and Alphabetic properties of one code point.
bool is_unicode_white_space(char32_t cp);
bool is_unicode_alphabetic(char32_t cp);
// Whether a code point is a number of any kind (general category Nd, Nl or No).
bool is_unicode_number(char32_t cp);

// `s` without leading and trailing White_Space characters (U+00A0 and U+3000 included).
std::string_view trim_unicode_white_space(std::string_view s);

// The words of `s`, split at runs of White_Space characters; no empty words.
std::vector<std::string_view> split_unicode_white_space(std::string_view s);

// The number of Alphabetic code points in `s`.
std::size_t count_unicode_alphabetic(std::string_view s);

// The code points of `s`, ill-formed bytes as U+FFFD.
std::u32string utf8_code_points(std::string_view s);

}  // namespace mk
