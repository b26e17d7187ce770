/*
 * Checks, repairs, recases and splits UTF-8 text that may hold ill-formed bytes. Nearly all of it
 * rests on one strict decoder that reports an ill-formed sequence as length 0, and each caller
 * picks its own answer to that: refuse the text, put U+FFFD for the byte, or keep the byte as part
 * of a word. Case mapping takes a short path for pure ASCII; other text goes to UTF-16, through
 * ICU and back. Trimming and splitting return views into the caller's text, so that text must
 * outlive them.
 */
#include "common/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace mk {

namespace {

// Decodes one code point at s[i]; answers its length, or 0 when ill-formed.
size_t decode(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) { cp = c; return 1; }
  size_t len;
  char32_t min;
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
  else return 0;
  // Must come before the loop below, which reads len - 1 bytes past i; a sequence cut off by the
  // end of the text is ill-formed.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // `min` refuses overlong forms: C0 80 decodes to 0, below 0x80. ED A0 80 gives 0xD800, a
  // surrogate, which UTF-8 may not carry.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}


}  // namespace

// Doesn't check cp: the caller must pass a code point up to 0x10FFFF that is no surrogate, or the
// bytes written won't pass decode.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// i must be below s.size(), since decode reads s[i] before it checks any length.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  char32_t cp;
  return decode(s, i, cp);
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Record files and hash lists are nearly all ASCII and may be tens of megabytes, so plain
    // ASCII is passed over eight bytes at a time.
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      // memcpy because s.data() + i may be unaligned for a 64-bit read. The mask tests the top bit
      // of all eight bytes, so byte order doesn't matter.
      std::memcpy(&w, s.data() + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    char32_t cp;
    size_t n = decode(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decode(s, i, cp);
    // Only one byte is skipped, so a broken sequence may give several marks: E2 82 41 becomes
    // U+FFFD, U+FFFD, "A".
    if (n == 0) { out += "\xEF\xBF\xBD"; ++i; continue; }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

namespace {

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char32_t cp : utf8_code_points(s)) {
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      // Surrogate pair: U+1F600 less 0x10000 is 0xF600, whose top bits 0x3D give D83D and low ten
      // bits 0x200 give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
  }
  return out;
}

std::string from_utf16(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner can't be written as UTF-8, and append_utf8 wouldn't stop
      // it.
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

bool is_ascii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One of ICU's full case mappings with the root locale, which is the language-neutral
// mapping the Unicode tables give (no Turkish or Lithuanian rules).
template <class Map>
std::string map_case(std::string_view s, Map map) {
  std::u16string in = to_utf16(s);
  // Spare room because full mappings can lengthen text, as "ß" uppercases to "SS".
  std::u16string out(in.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = map(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                    reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU answers the length it needs, so the second attempt has exactly enough
      // room.
      out.assign(static_cast<size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return lossy_utf8(s);  // ICU refuses only on memory trouble
    out.resize(static_cast<size_t>(n));
    return from_utf16(out);
  }
  return lossy_utf8(s);
}

}  // namespace

std::u32string utf8_code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decode(s, i, cp);
    if (n == 0) { out.push_back(0xFFFD); ++i; continue; }
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Bytes of multi-byte sequences lie outside A to Z and pass unchanged, so valid UTF-8 stays valid.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// On the ICU path ill-formed bytes come back as U+FFFD, and the byte length may change.
std::string full_lower_utf8(std::string_view s) {
  if (is_ascii(s)) return ascii_lower(s);
  return map_case(s, u_strToLower);
}

std::string full_upper_utf8(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
  }
  return map_case(s, u_strToUpper);
}

std::string to_lower_utf8(std::string_view s) { return full_lower_utf8(s); }

// Folds by lowercasing, not by Unicode case folding, so "ß" and "SS" stay different.
FolderPath case_folded(const FolderPath& path) { return FolderPath::of_normal(full_lower_utf8(path.str())); }

bool is_unicode_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }
bool is_unicode_alphabetic(char32_t cp) { return u_isUAlphabetic(static_cast<UChar32>(cp)); }
// Wider than decimal digits: "Ⅷ" and "½" count too.
bool is_unicode_number(char32_t cp) {
  const auto type = u_charType(static_cast<UChar32>(cp));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_unicode_white_space(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    char32_t cp;
    size_t n = decode(s, b, cp);
    if (n == 0 || !is_unicode_white_space(cp)) break;
    b += n;
  }
  while (e > b) {
    // Step back to the start of the last code point.
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && e - start < 4) --start;
    char32_t cp;
    size_t n = decode(s, start, cp);
    // The decoded sequence must end exactly at e. For 20 80 the step back lands on the space,
    // whose length 1 falls short of e, so the stray byte and the space before it stay.
    if (n == 0 || start + n != e || !is_unicode_white_space(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::vector<std::string_view> split_unicode_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  // npos means no word is open, so runs of white space never yield empty words.
  size_t word_start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decode(s, i, cp);
    bool space = n != 0 && is_unicode_white_space(cp);
    // An ill-formed byte counts as part of a word; length 1 keeps the loop moving.
    if (n == 0) n = 1;
    if (space) {
      if (word_start != std::string_view::npos) words.push_back(s.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = i;
    }
    i += n;
  }
  if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
  return words;
}

// Ill-formed bytes arrive as U+FFFD, which isn't alphabetic, so they add nothing.
std::size_t count_unicode_alphabetic(std::string_view s) {
  std::size_t n = 0;
  for (char32_t cp : utf8_code_points(s)) n += is_unicode_alphabetic(cp) ? 1 : 0;
  return n;
}

}  // namespace mk
