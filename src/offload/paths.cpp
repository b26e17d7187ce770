#include "offload/paths.h"

#include <cstdint>

#include "offload/hashes.h"

namespace mk {
namespace {

std::string_view trimmed(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

}  // namespace

std::string join_path(const std::string& folder, std::string_view rel) {
  std::string out = folder;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = rel.find('/', start);
    std::string_view part = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string parent_path_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string part_file_path(const std::string& target, std::string_view offloadId) {
  std::string tail = ".";
  for (char c : offloadId) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    tail.push_back(plain ? c : '_');
  }
  tail += ".mavikord-part";
  const std::size_t slash = target.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  if (target.size() - nameStart + tail.size() <= kLongestName) return target + tail;
  // A name near the file systems' limit has no room for the tail: its part gets a short name of
  // its own, made from the name's bytes, so a later run finds the same part for the same name.
  return target.substr(0, nameStart) + "mavikord-" + hash_bytes(Algorithm::xxh64, std::string_view(target).substr(nameStart)) +
         tail;
}

std::string shown_name(std::string_view rel) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(rel.size());
  auto escape = [&](unsigned char c) {
    out += "\\x";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  };
  std::size_t i = 0;
  while (i < rel.size()) {
    const auto c = static_cast<unsigned char>(rel[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) escape(c);
      else out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // The length of a well-formed UTF-8 sequence starting here, 0 when it isn't one.
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    bool good = len != 0 && i + len <= rel.size();
    for (std::size_t k = 1; good && k < len; ++k) {
      const auto b = static_cast<unsigned char>(rel[i + k]);
      good = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
    if (good) good = !(len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF));
    if (!good) {
      escape(c);
      ++i;
      continue;
    }
    out.append(rel.substr(i, len));
    i += len;
  }
  return out;
}

bool inside_or_equal(std::string_view inner, std::string_view outer) {
  std::string_view a = trimmed(inner), b = trimmed(outer);
  if (a == b) return true;
  if (b == "/") return true;
  return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/';
}

}  // namespace mk
