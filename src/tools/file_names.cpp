/*
 * Cleans text for use in file names and derives short keys from folder texts. Both cleaning
 * functions share one byte walk and differ only in what they put in place of an unsafe character.
 * The keys take another path: preview_folder_key picks the parent folder, folder_key_of_text
 * normalises its text, and siphash13 hashes the result. Everything here is computed from the
 * arguments alone, so equal input gives equal output on each run.
 */
#include "tools/file_names.h"

#include <array>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "common/text.h"

namespace mk {

bool is_unsafe_file_name_char(char32_t cp) {
  if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
      return true;
    default:
      return false;
  }
}

namespace {

// Walks the UTF-8 bytes; the only unsafe characters are ASCII or the two-byte C2 80..C2 9F,
// so every other byte (also one of a broken sequence) is copied through untouched.
std::string clean(std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (is_unsafe_file_name_char(b)) out += replacement;
      else out += static_cast<char>(b);
      continue;
    }
    // U+0080 to U+009F are encoded as C2 followed by the code point's own value. C2 85 therefore
    // counts as one character and gets one replacement, with the second byte skipped; a C2 at the
    // end of the text is copied.
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += replacement;
        ++i;
        continue;
      }
    }
    out += static_cast<char>(b);
  }
  return out;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  }
  // The word goes into v3 before the round and into v0 after it; the order is part of the
  // algorithm.
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// Builds the value from single bytes, so hashes are the same on big-endian machines and `p` needs
// no alignment: 01 02 followed by zeros gives 0x0201.
std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t m = 0;
  for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
  return m;
}

}  // namespace

std::string strip_file_name(std::string_view text) { return clean(text, ""); }

std::string safe_file_name(std::string_view text) { return clean(text, "_"); }

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) s.absorb(load_le64(p + i));
  // Between 0 and 7 bytes are left, so the last byte is free for the length modulo 256. "abc"
  // gives 61 62 63 00 00 00 00 03. This block is absorbed even when nothing is left over.
  std::array<unsigned char, 8> tail{};
  std::memcpy(tail.data(), p + i, n - i);
  tail[7] = static_cast<unsigned char>(n & 0xFF);
  s.absorb(load_le64(tail.data()));
  s.v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string folder_key_of_text(std::string_view folder) {
  std::string text(folder);
  for (char& c : text)
    if (c == '/') c = '\\';
  std::string bytes = full_lower_utf8(text);
  // 0xFF occurs in no valid UTF-8 text, so it marks the end clearly. It is part of the hashed
  // bytes, and dropping it would change the keys.
  bytes += '\xFF';
  // The mask leaves at most six digits and the format pads shorter values: 0x1a2b becomes
  // "001a2b".
  return fmt::format("{:06x}", siphash13(bytes) & 0xFFFFFFu);
}

std::string preview_folder_key(const std::filesystem::path& path) {
  // parent_path of "/" is "/" itself; the test makes a bare root count as having no parent.
  const auto parent = path.has_relative_path() ? path.parent_path() : std::filesystem::path();
  return folder_key_of_text(lossy_utf8(parent.native()));
}

}  // namespace mk
