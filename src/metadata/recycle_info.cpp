/*
 * Takes the former path out of a "$I" record and compares such paths. The version in the first 8
 * bytes decides where the path starts and how its length is found, and the UTF-16LE units are then
 * decoded to UTF-8.
 */
#include "metadata/recycle_info.h"

#include <cstdint>

#include "common/text.h"

namespace mk {

namespace {

// Lowest byte first: 01 02 gives 0x0201. The caller must make sure that `at` + `n` lies within
// `b`.
std::uint64_t le(std::string_view b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

// UTF-16LE units up to the first NUL unit, unpaired surrogates as U+FFFD.
std::string decode_utf16le(std::string_view b) {
  std::string out;
  const std::size_t units = b.size() / 2;
  auto unit = [&](std::size_t i) { return static_cast<char16_t>(le(b, 2 * i, 2)); };
  for (std::size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      char16_t l = unit(i + 1);
      if (l >= 0xDC00 && l <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is 0x1F600.
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (l - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) append_utf8(out, 0xFFFD);
    else append_utf8(out, u);
  }
  return out;
}

}  // namespace

std::optional<std::string> parse_recycle_info(std::string_view bytes) {
  if (bytes.size() < 28) return std::nullopt;
  const std::uint64_t version = le(bytes, 0, 8);
  if (version == 1) {
    std::size_t end = bytes.size() < 544 ? bytes.size() : 544;
    std::size_t count = end - 24;
    // An odd last byte is half a unit and is left out.
    count -= count % 2;
    return decode_utf16le(bytes.substr(24, count));
  }
  if (version == 2) {
    const std::uint64_t n = le(bytes, 24, 4);
    // Worked out in 64 bits, so a huge recorded length can't wrap and pass the test.
    if (bytes.size() < 28 + 2 * n) return std::nullopt;
    return decode_utf16le(bytes.substr(28, static_cast<std::size_t>(2 * n)));
  }
  return std::nullopt;
}

bool recycle_path_matches(std::string_view recorded, std::string_view path) {
  if (recorded.size() != path.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < path.size(); ++i)
    if (fold(recorded[i]) != fold(path[i])) return false;
  return true;
}

}  // namespace mk
