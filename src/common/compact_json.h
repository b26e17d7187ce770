#pragma once
// The text of a JSON value as the page receives it: compact, keys in the value's own order,
// and bytes that are not UTF-8 replaced (U+FFFD), exactly as nlohmann's
// dump(-1, ' ', false, error_handler_t::replace) writes it. Text that is valid UTF-8 (nearly
// all of it) is copied in runs instead of byte by byte, which matters for large answers such
// as six hundred library hits or a scan of fifty thousand photos.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace mk {

// Where the run of bytes from `i` that need no JSON escape ends: at the first quote, backslash
// or control character, else at the end. Eight bytes are tested at a time, the plain bytes of
// paths and names nearly all of them: byte by byte, the test was a sixth of the history
// answer's time (ten thousand rows answered in 155 ms against 100 through the bridge).
inline std::size_t json_plain_run_end(std::string_view s, std::size_t i) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // A byte is flagged when below 0x20 or equal to '"' or '\\' (the high bit of plain
    // non-ASCII bytes keeps them from being flagged as below 0x20).
    const std::uint64_t below = (w - ones * 0x20) & ~w;
    const std::uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
    const std::uint64_t hit = (below | ((quote - ones) & ~quote) | ((slash - ones) & ~slash)) & highs;
    if (hit) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 && s[i] != '"' && s[i] != '\\') ++i;
  return i;
}

// Hands `piece` the text of `s` as a JSON string's content (without its quotes), as nlohmann's
// dump writes it: runs of bytes that need no escape whole, each escape on its own. With
// `check_utf8`, false at a run that isn't UTF-8, after which `piece` is called no more (a
// caller that checks its whole text once passes false). The one escaping rule of every writer
// that writes JSON text straight from its records.
template <class Piece>
bool json_escaped_pieces(std::string_view s, Piece&& piece, bool check_utf8 = true) {
  for (std::size_t i = 0;;) {
    const std::size_t run = json_plain_run_end(s, i);
    // Escapes are ASCII, so a run never cuts a character in two.
    if (check_utf8 && !is_valid_utf8(s.substr(i, run - i))) return false;
    if (run != i) piece(s.substr(i, run - i));
    if (run == s.size()) return true;
    const auto c = static_cast<unsigned char>(s[run]);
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
    i = run + 1;
  }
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
