#pragma once
// The text of a JSON value as the page receives it: compact, keys in the value's own order,
// and bytes that are not UTF-8 replaced (U+FFFD), exactly as nlohmann's
// dump(-1, ' ', false, error_handler_t::replace) writes it. Text that is valid UTF-8 (nearly
// all of it) is copied in runs instead of byte by byte, which matters for large answers such
// as six hundred library hits or a scan of fifty thousand photos.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace mk {

// Hands `piece` the text of `s` as a JSON string's content (without its quotes), as nlohmann's
// dump writes it: runs of bytes that need no escape whole, each escape on its own. False at
// the first byte that isn't UTF-8, after which `piece` is called no more. The one escaping
// rule of every writer that writes JSON text straight from its records.
template <class Piece>
bool json_escaped_pieces(std::string_view s, Piece&& piece) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence_length(s, i);
      if (n == 0) return false;
      i += n;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (i != run) piece(s.substr(run, i - run));
    switch (c) {
      case '"': piece(std::string_view("\\\"")); break;
      case '\\': piece(std::string_view("\\\\")); break;
      case '\b': piece(std::string_view("\\b")); break;
      case '\t': piece(std::string_view("\\t")); break;
      case '\n': piece(std::string_view("\\n")); break;
      case '\f': piece(std::string_view("\\f")); break;
      case '\r': piece(std::string_view("\\r")); break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        piece(std::string_view(escaped, sizeof escaped));
      }
    }
    run = ++i;
  }
  if (run != s.size()) piece(s.substr(run));
  return true;
}

std::string compact_json(const nlohmann::json& value);
std::string compact_json(const nlohmann::ordered_json& value);

// A value already written as compact JSON text, for a long answer written straight from its
// records (ten thousand history rows cost far more as a tree, built, dumped and freed, than
// the work behind them). compact_json writes the text as it stands wherever the value is in
// the tree. It is held as a binary value of its own subtype: anything else that reads the tree
// gets the parsed value from `expand_prewritten` first. `text` must be valid compact JSON.
nlohmann::ordered_json prewritten_json(std::string_view text);
// The same for text already in bytes, taken without a copy (an answer of hundreds of
// megabytes then never lies in memory twice while it is made).
nlohmann::ordered_json prewritten_json(std::vector<std::uint8_t> bytes);
bool is_prewritten(const nlohmann::ordered_json& value);
// The value with every prewritten part parsed into a tree.
nlohmann::ordered_json expand_prewritten(nlohmann::ordered_json value);

}  // namespace mk
