// The hash lists' text rules: white space, sizes, character references, and the few elements
// and attributes read by plain text search.
#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "common/text.h"
#include "history/mhl_reading.h"

namespace mk {
namespace mhl_reading {
namespace {

bool ascii_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The length of the Unicode white space character that `s` begins (or, with `back`, ends)
// with, or 0. Beyond ASCII: U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000.
std::size_t space_at(std::string_view s, bool back) {
  if (s.empty()) return 0;
  // A character beyond ASCII begins and ends with a byte of 0x80 or more: any other byte
  // answers alone, as it does for nearly every text a list holds.
  const auto edge = static_cast<unsigned char>(back ? s.back() : s.front());
  if (edge < 0x80) return ascii_space(edge) ? 1 : 0;
  auto is_space_seq = [](std::string_view c) {
    if (c == "\xC2\x85" || c == "\xC2\xA0" || c == "\xE1\x9A\x80" || c == "\xE2\x80\xA8" || c == "\xE2\x80\xA9" ||
        c == "\xE2\x80\xAF" || c == "\xE2\x81\x9F" || c == "\xE3\x80\x80")
      return true;
    return c.size() == 3 && c[0] == '\xE2' && c[1] == '\x80' && static_cast<unsigned char>(c[2]) >= 0x80 &&
           static_cast<unsigned char>(c[2]) <= 0x8A;
  };
  for (std::size_t n : {2u, 3u}) {
    if (s.size() < n) break;
    if (is_space_seq(back ? s.substr(s.size() - n) : s.substr(0, n))) return n;
  }
  return 0;
}


// The code point of the reference body after "&#" ("233" or "xE9"), when it is one a path
// can hold.
std::optional<char32_t> numeric_reference(std::string_view body) {
  int base = 10;
  if (!body.empty() && (body.front() == 'x' || body.front() == 'X')) {
    base = 16;
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, base);
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  if (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return std::nullopt;
  return static_cast<char32_t>(v);
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = space_at(s, false)) s.remove_prefix(n);
  while (std::size_t n = space_at(s, true)) s.remove_suffix(n);
  return s;
}

bool has_mhl_extension(std::string_view name) {
  if (name.size() <= 4) return false;  // ".mhl" alone is a hidden name, not an extension
  std::string_view ext = name.substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] | 0x20) == 'm' && (ext[2] | 0x20) == 'h' && (ext[3] | 0x20) == 'l';
}

// Only a plain decimal number, as a list writes a size; " 12", "-1" or "12 " are not sizes.
std::optional<std::uint64_t> plain_size(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}


std::string creator_tool(std::string_view text) {
  auto creator = mhl_element_text(text, "creatorinfo");
  if (!creator) return {};
  auto name = mhl_element_text(*creator, "tool");
  if (!name) return {};
  auto version = mhl_attribute(*creator, "tool", "version");
  std::string joined(*name);
  joined += ' ';
  if (version) joined += *version;
  return std::string(trim_unicode(decode_xml_entities(joined)));
}

bool is_version2(std::string_view text) {
  if (text.find("urn:ASC:MHL:v2") != std::string_view::npos) return true;
  auto v = mhl_attribute(text, "hashlist", "version");
  return v && !v->empty() && v->front() == '2';
}

}  // namespace mhl_reading

using namespace mhl_reading;

std::optional<std::string_view> mhl_element_text(std::string_view text, std::string_view name) {
  std::string open = "<";
  open += name;
  const std::size_t at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t after = at + open.size();
  if (after >= text.size()) return std::nullopt;
  const char c = text[after];
  if (c != '\t' && c != '\n' && c != '\r' && c != ' ' && c != '/' && c != '>') return std::nullopt;
  const std::size_t gt = text.find('>', after);
  if (gt == std::string_view::npos) return std::nullopt;
  std::string close = "</";
  close += name;
  close += '>';
  const std::size_t end = text.find(close, gt + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return trim_unicode(text.substr(gt + 1, end - gt - 1));
}

std::optional<std::string_view> mhl_attribute(std::string_view text, std::string_view element,
                                              std::string_view attribute) {
  std::string open = "<";
  open += element;
  const std::size_t at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t gt = text.find('>', at + open.size());
  if (gt == std::string_view::npos) return std::nullopt;
  const std::string_view tag = text.substr(at, gt - at);
  std::string key(attribute);
  key += "=\"";
  const std::size_t k = tag.find(key);
  if (k == std::string_view::npos) return std::nullopt;
  const std::size_t from = k + key.size();
  const std::size_t quote = tag.find('"', from);
  if (quote == std::string_view::npos) return std::nullopt;
  return tag.substr(from, quote - from);
}

std::string decode_xml_entities(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed = {
      {{"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"amp", '&'}}};
  std::string out;
  out.reserve(text.size());
  std::size_t k = 0;
  while (k < text.size()) {
    const std::size_t amp = text.find('&', k);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(k, amp - k));
    k = amp + 1;
    // The longest reference is "&#x10FFFF;" (8 characters between & and ;).
    const std::size_t semi = text.substr(k, 10).find(';');
    bool decoded = false;
    if (semi != std::string_view::npos) {
      const std::string_view body = text.substr(k, semi);
      if (!body.empty() && body.front() == '#') {
        if (auto c = numeric_reference(body.substr(1))) {
          append_utf8(out, *c);
          decoded = true;
        }
      } else {
        for (auto [name, c] : kNamed)
          if (body == name) {
            out += c;
            decoded = true;
            break;
          }
      }
      if (decoded) k += semi + 1;
    }
    if (!decoded) out += '&';
  }
  out.append(text.substr(std::min(k, text.size())));
  return out;
}

}  // namespace mk
