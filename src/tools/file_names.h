#pragma once
// Names for the files the photo and clip code write: the characters that must never reach a file
// name, and the short key that keeps previews of same-named photos from different folders apart.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace mk {

// True for the code points no file name may hold here: U+0000..U+001F, U+007F..U+009F and
// " * / : < > ? \ |.
bool is_unsafe_file_name_char(char32_t cp);

// The text with every unsafe character removed; everything else (other non-ASCII characters,
// spaces, dots, bytes that are not valid UTF-8) stays as it was. Never fails.
std::string strip_file_name(std::string_view text);

// The text with every unsafe character replaced by one "_", so its length in characters is
// unchanged. Never fails.
std::string safe_file_name(std::string_view text);

// SipHash-1-3 of `bytes` with the two 64-bit keys given (one compression round per block,
// three finalisation rounds).
std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// Six lower-case hex digits standing for the folder text `folder`: "/" read as "\", the text
// lower-cased (full Unicode), hashed with its end byte 0xFF, low 24 bits kept. The same
// folder written with other separators or letter case gets the same key.
std::string folder_key_of_text(std::string_view folder);

// folder_key_of_text of the path's parent folder (the empty text when it has none), parts
// that are not valid UTF-8 read as U+FFFD. Looks at no file and never fails.
std::string preview_folder_key(const std::filesystem::path& path);

}  // namespace mk
