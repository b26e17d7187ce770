/*
 * Reads JSON text into a tree of nodes that know their byte spans, then reads typed values out of
 * that tree. parse() runs the recursive-descent Parser, while node_from_json builds the same kind
 * of tree from nlohmann values, without spans. The read functions take a node through Value and
 * either fill the caller's variable or answer a fault made of words and a byte count. describe()
 * turns that count into a line and column, so it must be given the same text that was parsed.
 */
#include "common/strict_json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/numbers.h"
#include "common/text.h"

namespace mk::strict {

namespace {

constexpr int kMaxDepth = kMaxNesting;

// A recursive-descent reader that keeps every value's byte span. Faults carry `at`, the
// count of bytes consumed when the fault was seen (the offending byte included).
class Parser {
 public:
  // The text is only viewed and must outlive the parser; the nodes own copies of their strings.
  explicit Parser(std::string_view text) : s_(text) {}

  Read<Node> document() {
    skip_blanks();
    Node root;
    if (auto r = value(root, 0); !r) return std::unexpected(r.error());
    skip_blanks();
    // For "1 2" the value ends at byte 1, the blank is skipped, and the fault is placed at 3,
    // counting the "2" as read.
    if (i_ < s_.size()) return refuse("trailing characters", i_ + 1);
    return root;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  void skip_blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // Placed at the full length with no 1 added, since there is no offending byte to count.
  std::unexpected<Fault> eof(std::string_view what = "EOF while parsing a value") const {
    return refuse(std::string(what), s_.size());
  }

  // Expects blanks to be skipped already. `depth` is the number of containers open around this
  // value, 0 for the root; scalars ignore it.
  Check value(Node& out, int depth) {
    if (at_end()) return eof();
    out.begin = i_;
    char c = peek();
    switch (c) {
      case 'n': return literal("null", out, Kind::null, false);
      case 't': return literal("true", out, Kind::boolean, true);
      case 'f': return literal("false", out, Kind::boolean, false);
      case '"': {
        out.kind = Kind::string;
        auto r = string(out.text);
        out.end = i_;
        return r;
      }
      case '[': return array(out, depth);
      case '{': return object(out, depth);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        return refuse("expected value", i_ + 1);
    }
  }

  // Matches from the first letter again, since value() only peeked at it. "nul" is an end of
  // input, "nulx" a wrong letter at 4; in "nullx" the word is accepted and whoever reads on
  // refuses the x.
  Check literal(std::string_view word, Node& out, Kind kind, bool b) {
    for (char w : word) {
      if (at_end()) return eof();
      if (peek() != w) return refuse("expected ident", i_ + 1);
      ++i_;
    }
    out.kind = kind;
    out.boolean = b;
    out.end = i_;
    return {};
  }

  // Walks the JSON number grammar first and converts afterwards, so the conversion sees only
  // well-formed text. `integral` stays true when there was neither a fraction nor an exponent:
  // "1.0" and "1e2" are Kind::number even though their values are whole.
  Check number(Node& out) {
    std::size_t start = i_;
    bool neg = false;
    if (peek() == '-') {
      neg = true;
      ++i_;
      if (at_end()) return eof();
    }
    if (!(peek() >= '0' && peek() <= '9')) return refuse("invalid number", i_ + 1);
    if (peek() == '0') {
      ++i_;
      // A leading zero must stand alone: "01" is refused at 2, while "0", "0.5" and "-0" go on.
      if (!at_end() && peek() >= '0' && peek() <= '9') return refuse("invalid number", i_ + 1);
    } else {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    }
    bool integral = true;
    if (!at_end() && peek() == '.') {
      integral = false;
      ++i_;
      if (at_end()) return eof();
      if (!(peek() >= '0' && peek() <= '9')) return refuse("invalid number", i_ + 1);
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (at_end()) return eof();
      if (!(peek() >= '0' && peek() <= '9')) return refuse("invalid number", i_ + 1);
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    }
    out.text.assign(s_.data() + start, i_ - start);
    out.end = i_;
    if (integral) {
      std::string_view digits = std::string_view(out.text).substr(neg ? 1 : 0);
      std::uint64_t mag = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
      bool fits = ec == std::errc() && p == digits.data() + digits.size();
      // A negative magnitude may reach 2^63, so -9223372036854775808 is still an integer. One
      // lower, or a positive number above 18446744073709551615, falls through and is kept as a
      // double instead. read_value for int64 relies on this bound.
      if (fits && neg && mag > (std::uint64_t{1} << 63)) fits = false;
      if (fits) {
        // Both roundings are to nearest, so this is the double strtod would give ("-0" too).
        out.number = neg ? -static_cast<double>(mag) : static_cast<double>(mag);
        out.kind = Kind::integer;
        // "-0" isn't marked negative, so the unsigned readers take it as 0; its text and its
        // double keep the sign.
        out.negative = neg && mag != 0;
        out.magnitude = mag;
        return {};
      }
    }
    out.number = read_decimal(out.text).value_or(0);
    // The number has been consumed whole by now, so the place is i_ without the usual 1 added.
    if (!std::isfinite(out.number)) return refuse("number out of range", i_);
    out.kind = Kind::number;
    return {};
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Each digit is consumed before it is judged, so i_ already counts the offending one. On success
  // i_ stands after the fourth digit.
  Read<unsigned> hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return eof("EOF while parsing a string");
      int h = hex_value(peek());
      ++i_;
      if (h < 0) return refuse("invalid escape", i_);
      v = v * 16 + static_cast<unsigned>(h);
    }
    return v;
  }

  static bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

  // Starts on the opening quote and leaves i_ after the closing one. On a fault `out` holds
  // whatever was decoded so far. Object keys are read by this method too.
  Check string(std::string& out) {
    ++i_;  // opening quote
    out.clear();
    for (;;) {
      // Runs of plain ASCII are taken whole; only escapes, multi-byte sequences and faults are
      // looked at byte by byte.
      std::size_t run = i_;
      while (run < s_.size() && plain(static_cast<unsigned char>(s_[run]))) ++run;
      if (run != i_) {
        out.append(s_.data() + i_, run - i_);
        i_ = run;
      }
      if (at_end()) return eof("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c < 0x20) return refuse("control character (\\u0000-\\u001F) found while parsing a string", i_ + 1);
      if (c == '\\') {
        ++i_;
        if (at_end()) return eof("EOF while parsing a string");
        char e = peek();
        ++i_;
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            auto hi = hex4();
            if (!hi) return std::unexpected(hi.error());
            unsigned cp = *hi;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return refuse("lone leading surrogate in hex escape", i_);
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
                return refuse("unexpected end of hex escape", std::min(i_ + 1, s_.size()));
              i_ += 2;
              auto lo = hex4();
              if (!lo) return std::unexpected(lo.error());
              if (*lo < 0xDC00 || *lo > 0xDFFF) return refuse("lone leading surrogate in hex escape", i_);
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default: return refuse("invalid escape", i_);
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++i_;
        continue;
      }
      std::size_t n = utf8_sequence_length(s_, i_);
      // A length of 0 means the bytes here form no valid UTF-8 sequence; the fault counts the
      // first of them.
      if (n == 0) return refuse("invalid unicode code point", i_ + 1);
      out.append(s_.substr(i_, n));
      i_ += n;
    }
  }

  // Children are gathered on a stack per depth (kept between documents, so its room is
  // reused) and moved into their parent once its count is known: one allocation per list.
  struct Scratch {
    std::vector<Node> items;
    std::vector<std::string> keys;
    // Runs parallel to `keys` and `items`: the byte just after each key's closing quote, where
    // faults about the key are placed.
    std::vector<std::size_t> key_ends;
  };
  // One entry per depth, made at full size at once: a parent holds a reference to its own
  // entry while its children use the deeper ones.
  static Scratch& scratch(int depth) {
    // Per thread, so parsers on different threads don't share stacks. The depth checks in array()
    // and object() run before this is asked for, which keeps the index in range.
    thread_local std::vector<Scratch> stacks(kMaxDepth + 1);
    return stacks[static_cast<std::size_t>(depth)];
  }

  // clear() destroys the emptied nodes but keeps the capacity of `from`, which is what lets later
  // lists at this depth be gathered without allocating again.
  static void take_items(std::vector<Node>& from, std::vector<Node>& to) {
    to.reserve(from.size());
    for (Node& n : from) to.push_back(std::move(n));
    from.clear();
  }

  Check array(Node& out, int depth) {
    // Tested before the bracket is consumed, hence the 1 added. kMaxDepth containers may nest; the
    // bracket that opens one more is refused, even if its list is empty.
    if (depth + 1 > kMaxDepth) return refuse("recursion limit exceeded", i_ + 1);
    out.kind = Kind::array;
    ++i_;
    skip_blanks();
    if (at_end()) return eof("EOF while parsing a list");
    if (peek() == ']') {
      ++i_;
      out.end = i_;
      return {};
    }
    std::vector<Node>& items = scratch(depth).items;
    items.clear();
    auto r = array_items(out, items, depth);
    // On a fault the children are dropped here, so a refused document's nodes don't stay behind in
    // the thread's stack.
    if (r) take_items(items, out.items);
    else items.clear();
    return r;
  }

  Check array_items(Node& out, std::vector<Node>& items, int depth) {
    for (;;) {
      items.emplace_back();
      // The item is filled in place. The reference holds because nested lists push onto the stacks
      // of deeper levels, never onto this one.
      if (auto r = value(items.back(), depth + 1); !r) return r;
      skip_blanks();
      if (at_end()) return eof("EOF while parsing a list");
      if (peek() == ',') {
        ++i_;
        skip_blanks();
        // Without this test value() would refuse the bracket as "expected value". "[1,]" is
        // refused at 4, while "[1," goes on to value(), which reports the end of input.
        if (!at_end() && peek() == ']') return refuse("trailing comma", i_ + 1);
        continue;
      }
      if (peek() == ']') {
        ++i_;
        out.end = i_;
        return {};
      }
      return refuse("expected `,` or `]`", i_ + 1);
    }
  }

  Check object(Node& out, int depth) {
    if (depth + 1 > kMaxDepth) return refuse("recursion limit exceeded", i_ + 1);
    out.kind = Kind::object;
    ++i_;
    skip_blanks();
    if (at_end()) return eof("EOF while parsing an object");
    if (peek() == '}') {
      ++i_;
      out.end = i_;
      return {};
    }
    Scratch& sc = scratch(depth);
    sc.items.clear();
    sc.keys.clear();
    sc.key_ends.clear();
    auto r = members(out, sc, depth);
    if (r) {
      take_items(sc.items, out.items);
      out.keys.reserve(sc.keys.size());
      for (std::string& k : sc.keys) out.keys.push_back(std::move(k));
      out.key_ends.assign(sc.key_ends.begin(), sc.key_ends.end());
    }
    sc.items.clear();
    sc.keys.clear();
    sc.key_ends.clear();
    return r;
  }

  // Entered on the first key, with blanks skipped. Repeated keys are all kept, in text order;
  // whether a duplicate is a fault is left to the functions that read the tree.
  Check members(Node& out, Scratch& sc, int depth) {
    for (;;) {
      if (at_end()) return eof("EOF while parsing an object");
      if (peek() != '"') return refuse("key must be a string", i_ + 1);
      sc.keys.emplace_back();
      if (auto r = string(sc.keys.back()); !r) return r;
      sc.key_ends.push_back(i_);
      skip_blanks();
      if (at_end()) return eof("EOF while parsing an object");
      if (peek() != ':') return refuse("expected `:`", i_ + 1);
      ++i_;
      skip_blanks();
      sc.items.emplace_back();
      if (auto r = value(sc.items.back(), depth + 1); !r) return r;
      skip_blanks();
      if (at_end()) return eof("EOF while parsing an object");
      if (peek() == ',') {
        ++i_;
        skip_blanks();
        if (!at_end() && peek() == '}') return refuse("trailing comma", i_ + 1);
        continue;
      }
      if (peek() == '}') {
        ++i_;
        out.end = i_;
        return {};
      }
      return refuse("expected `,` or `}`", i_ + 1);
    }
  }
};

// Where a fault about value `v` is placed: scalars after the value, containers at their
// opening byte (as a streaming reader stands when it peeks at them).
std::size_t fault_at(Value v) {
  if (v->kind == Kind::array || v->kind == Kind::object) return v->begin + 1;
  return v->end;
}

template <class J>
Node convert(const J& j) {
  Node n;
  // Marks a node that came from no text. A parsed value covers at least one byte, so its end is
  // never 0, and from_text_tree can tell the two apart.
  n.begin = n.end = 0;
  switch (j.type()) {
    case J::value_t::null:
    case J::value_t::discarded: n.kind = Kind::null; break;
    case J::value_t::boolean:
      n.kind = Kind::boolean;
      n.boolean = j.template get<bool>();
      break;
    case J::value_t::number_unsigned:
      n.kind = Kind::integer;
      n.magnitude = j.template get<std::uint64_t>();
      n.number = static_cast<double>(n.magnitude);
      n.text = std::to_string(n.magnitude);
      break;
    case J::value_t::number_integer: {
      std::int64_t v = j.template get<std::int64_t>();
      n.kind = Kind::integer;
      n.negative = v < 0;
      // Negating the lowest int64 directly would overflow. Adding 1 first avoids it:
      // -9223372036854775808 becomes 9223372036854775807, and the 1 is given back after the cast
      // to unsigned.
      n.magnitude = v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
      n.number = static_cast<double>(v);
      n.text = std::to_string(v);
      break;
    }
    case J::value_t::number_float:
      n.kind = Kind::number;
      n.number = j.template get<double>();
      n.text = J(n.number).dump();
      break;
    case J::value_t::string:
      n.kind = Kind::string;
      n.text = j.template get<std::string>();
      break;
    case J::value_t::array:
      n.kind = Kind::array;
      n.items.reserve(j.size());
      for (const auto& item : j) n.items.push_back(convert(item));
      break;
    case J::value_t::object:
      n.kind = Kind::object;
      n.keys.reserve(j.size());
      n.key_ends.reserve(j.size());
      n.items.reserve(j.size());
      for (auto it = j.begin(); it != j.end(); ++it) {
        n.keys.push_back(it.key());
        // There is no text position to record, but the list must stay as long as `keys`, because
        // readers index both with one number.
        n.key_ends.push_back(Fault::npos);
        n.items.push_back(convert(it.value()));
      }
      break;
    case J::value_t::binary: n.kind = Kind::null; break;
  }
  return n;
}

bool from_text_tree(Value v) { return !(v->begin == 0 && v->end == 0); }

// A converted tree has no text to point into, so the place is dropped and describe() then gives
// the words alone.
std::unexpected<Fault> refuse_at(Value v, std::string text, std::size_t at) {
  return refuse(std::move(text), from_text_tree(v) ? at : Fault::npos);
}

// Refuses in two ways: an integer out of range is an invalid value, such as 300 for "u8", and
// anything else is an invalid type, 1.0 included. `out` is written only on success.
template <class U>
Check read_unsigned(Value v, U& out, std::string_view name) {
  if (v->kind == Kind::integer) {
    if (v->negative)
      return refuse_at(v, fmt::format("invalid value: integer `{}`, expected {}", v->text, name), fault_at(v));
    if (v->magnitude > std::numeric_limits<U>::max())
      return refuse_at(v, fmt::format("invalid value: integer `{}`, expected {}", v->text, name), fault_at(v));
    out = static_cast<U>(v->magnitude);
    return {};
  }
  return invalid_type(v, name);
}

}  // namespace

Read<Node> parse(std::string_view text) { return Parser(text).document(); }

Node node_from_json(const nlohmann::json& j) { return convert(j); }
Node node_from_json(const nlohmann::ordered_json& j) { return convert(j); }

// Finds too deep a nesting in one flat pass, with no recursion and no tree. Brackets are only
// counted, not matched by kind, so text that isn't JSON can pass and is left for the parser to
// refuse. With limit 2, "[[[" is refused at column 3.
std::optional<std::string> nesting_refusal(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The escaped character is stepped over, so the quote in \" doesn't end the string and
      // brackets after it aren't counted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The parser refuses at the bracket that goes one level too deep, counting it as read.
      if (++depth > limit) return describe(Fault{"recursion limit exceeded", i + 1}, text);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket at depth 0 is ignored; letting the count go below zero would allow
      // later brackets one level too many.
      --depth;
    }
  }
  return std::nullopt;
}

std::string describe(const Fault& f, std::string_view text) {
  if (f.at == Fault::npos) return f.text;
  std::size_t at = std::min(f.at, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t k = 0; k < at; ++k) {
    if (text[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return fmt::format("{} at line {} column {}", f.text, line, at - line_start);
}

std::string unexpected_text(const Node& n) {
  switch (n.kind) {
    case Kind::null: return "null";
    case Kind::boolean: return n.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::integer: return fmt::format("integer `{}`", n.negative ? "-" + std::to_string(n.magnitude) : std::to_string(n.magnitude));
    case Kind::number: {
      // nlohmann writes a whole double with its point, as "1.0", so the sentence shows why it
      // wasn't taken as an integer.
      std::string t = nlohmann::json(n.number).dump();
      return fmt::format("floating point `{}`", t);
    }
    // dump() adds the quotes and escapes. With its default handler it throws on invalid UTF-8,
    // which a converted node may hold; `replace` puts a substitute character there instead.
    case Kind::string: return fmt::format("string {}", nlohmann::json(n.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "value";
}

std::unexpected<Fault> invalid_type(Value v, std::string_view expected) {
  return refuse_at(v, fmt::format("invalid type: {}, expected {}", unexpected_text(*v), expected), fault_at(v));
}

Check read_value(Value v, std::string& out) {
  if (v->kind != Kind::string) return invalid_type(v, "a string");
  out = v->text;
  return {};
}

Check read_path(Value v, std::string& out) {
  if (v->kind != Kind::string) return invalid_type(v, "path string");
  out = v->text;
  return {};
}

// Stops at the first item that isn't a string; `out` then holds the paths before it, its former
// content already gone.
Check read_path_list(Value v, std::vector<std::string>& out) {
  if (v->kind != Kind::array) return invalid_type(v, "a sequence");
  out.clear();
  for (const Node& item : v->items) {
    std::string p;
    if (auto r = read_path(v.child(item), p); !r) return r;
    out.push_back(std::move(p));
  }
  return {};
}

Check read_value(Value v, bool& out) {
  if (v->kind != Kind::boolean) return invalid_type(v, "a boolean");
  out = v->boolean;
  return {};
}

Check read_value(Value v, std::uint64_t& out) { return read_unsigned(v, out, "u64"); }
Check read_value(Value v, std::uint32_t& out) { return read_unsigned(v, out, "u32"); }
Check read_value(Value v, std::uint8_t& out) { return read_unsigned(v, out, "u8"); }

Check read_value(Value v, std::int64_t& out) {
  if (v->kind == Kind::integer) {
    if (!v->negative && v->magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return refuse_at(v, fmt::format("invalid value: integer `{}`, expected i64", v->magnitude), fault_at(v));
    // Negated as unsigned, where wrapping is defined: 5 becomes 2^64 - 5 and casts to -5, and 2^63
    // stays itself and casts to the lowest int64. No lower bound is tested, since integer nodes
    // hold no negative magnitude above 2^63.
    out = v->negative ? static_cast<std::int64_t>(0 - v->magnitude) : static_cast<std::int64_t>(v->magnitude);
    return {};
  }
  return invalid_type(v, "i64");
}

Check read_value(Value v, double& out) {
  if (v->kind == Kind::integer || v->kind == Kind::number) {
    out = v->number;
    return {};
  }
  return invalid_type(v, "f64");
}

std::string unknown_variant_text(std::string_view given, std::span<const std::string_view> names) {
  std::string expected;
  if (names.empty()) {
    expected = "no variants";
  } else if (names.size() == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (std::size_t k = 0; k < names.size(); ++k) expected += fmt::format("{}`{}`", k ? ", " : "", names[k]);
  }
  return fmt::format("unknown variant `{}`, expected {}", given, expected);
}

// Answers the index in `names`. A variant may be written as "md5" or as {"md5": null}.
Read<std::size_t> read_variant(Value v, std::span<const std::string_view> names) {
  auto match = [&](const std::string& name, std::size_t at) -> Read<std::size_t> {
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == name) return k;
    return refuse_at(v, unknown_variant_text(name, names), at);
  };
  if (v->kind == Kind::string) return match(v->text, v->end);
  if (v->kind == Kind::object) {
    if (v->keys.size() != 1) {
      // The words depend on how the value is being read: `buffered` is set by read_tagged for all
      // that its body reads directly from the value it is given.
      if (v.buffered) return refuse_at(v, "invalid value: map, expected map with a single key", fault_at(v));
      return refuse_at(v, "expected value", fault_at(v));
    }
    // The name is judged before the content, so an unknown variant is reported at its key whatever
    // value follows it.
    auto k = match(v->keys[0], v->key_ends[0]);
    if (!k) return k;
    const Node& inner = v->items[0];
    if (inner.kind != Kind::null) return invalid_type(v.child(inner), "unit variant");
    return k;
  }
  if (v.buffered) return invalid_type(v, "string or map");
  return refuse_at(v, "expected value", fault_at(v));
}

Check read_value(Value v, Algorithm& out) {
  // The index found is cast straight to Algorithm, so this order must match the enumerators'
  // values.
  static constexpr std::string_view kNames[] = {"xxh64", "xxh128", "md5", "sha1"};
  auto k = read_variant(v, kNames);
  if (!k) return std::unexpected(k.error());
  out = static_cast<Algorithm>(*k);
  return {};
}

Check read_record(Value v, std::string_view name, std::initializer_list<Field> fields) {
  return read_record(v, name, std::span<const Field>(fields.begin(), fields.size()));
}

// Takes an object by field name or an array by position, in the order of `fields`. Targets are
// filled as their values are met, so a refusal further on leaves the earlier ones changed.
Check read_record(Value v, std::string_view name, std::span<const Field> fields) {
  // Named only when a refusal needs it.
  auto struct_name = [name] { return fmt::format("struct {}", name); };
  if (v->kind == Kind::array) {
    const auto& items = v->items;
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (k < items.size()) {
        if (auto r = fields[k].read(v.child(items[k])); !r) return r;
        continue;
      }
      // The array ended: what is left must be optional or defaulted.
      for (std::size_t m = k; m < fields.size(); ++m) {
        if (fields[m].need == Need::required)
          return refuse_at(v, fmt::format("invalid length {}, expected {} with {} elements", items.size(), struct_name(),
                                          fields.size()),
                           v->end);
      }
      for (std::size_t m = k; m < fields.size(); ++m)
        if (fields[m].need == Need::optional && fields[m].absent) fields[m].absent();
      return {};
    }
    if (items.size() > fields.size()) {
      // Placed at the first surplus item, its first byte counted: for two fields, "[1,2,3]" is
      // refused at 6.
      std::size_t at = items[fields.size()].begin + 1;
      return refuse_at(v, "trailing characters", at);
    }
    return {};
  }
  if (v->kind != Kind::object) return invalid_type(v, struct_name());

  // Up to 64 fields are tracked on the stack; the vector then stays empty and costs no allocation.
  constexpr std::size_t kSmall = 64;
  bool seen_small[kSmall] = {};
  std::vector<bool> seen_large(fields.size() > kSmall ? fields.size() : 0, false);
  auto seen = [&](std::size_t m) -> bool { return fields.size() > kSmall ? seen_large[m] : seen_small[m]; };
  auto mark = [&](std::size_t m) {
    if (fields.size() > kSmall) seen_large[m] = true;
    else seen_small[m] = true;
  };
  // Goes in the document's order, so of several faults the one that comes first in the text is
  // reported. Only listed fields are checked for duplicates; an unknown key may repeat.
  for (std::size_t k = 0; k < v->keys.size(); ++k) {
    const std::string& key = v->keys[k];
    std::size_t f = fields.size();
    for (std::size_t m = 0; m < fields.size(); ++m)
      if (fields[m].key == key) {
        f = m;
        break;
      }
    if (f == fields.size()) continue;  // not one of ours: skipped
    if (seen(f)) return refuse_at(v, fmt::format("duplicate field `{}`", key), v->key_ends[k]);
    mark(f);
    if (auto r = fields[f].read(v.child(v->items[k])); !r) return r;
  }
  // Missing fields are looked for only once all the keys have been read, in the order of `fields`.
  // One that is neither required nor optional is passed over, leaving its target as it was.
  for (std::size_t m = 0; m < fields.size(); ++m) {
    if (seen(m)) continue;
    if (fields[m].need == Need::required) return refuse_at(v, fmt::format("missing field `{}`", fields[m].key), v->end);
    if (fields[m].need == Need::optional && fields[m].absent) fields[m].absent();
  }
  return {};
}

// Chooses a variant by the member `tag`, which may stand anywhere in the object, and calls `body`
// with its index in `names`. `body` gets the whole object, tag included; read_record skips the tag
// there as an unknown key unless it is listed.
Check read_tagged(Value v, std::string_view tag, std::span<const std::string_view> names, std::string_view what,
                  const std::function<Check(std::size_t, Value)>& body) {
  if (v->kind != Kind::object) return invalid_type(v, what);
  // A streaming reader has to take the whole object in before it knows the variant, so every
  // fault inside is placed after the closing brace.
  const std::size_t end = v->end;
  auto placed = [&](Fault f) -> std::unexpected<Fault> {
    if (f.at != Fault::npos && from_text_tree(v)) f.at = end;
    return std::unexpected<Fault>(std::move(f));
  };
  std::optional<std::size_t> tag_at;
  // Runs over all the keys even after a match, because a second tag must be refused and not
  // ignored.
  for (std::size_t k = 0; k < v->keys.size(); ++k) {
    if (v->keys[k] != tag) continue;
    if (tag_at) return refuse_at(v, fmt::format("duplicate field `{}`", tag), end);
    tag_at = k;
  }
  if (!tag_at) return refuse_at(v, fmt::format("missing field `{}`", tag), end);
  const Node& tag_value = v->items[*tag_at];
  if (tag_value.kind != Kind::string) {
    auto f = invalid_type(v.child(tag_value), "variant identifier");
    return placed(f.error());
  }
  std::size_t index = names.size();
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == tag_value.text) index = k;
  if (index == names.size()) return refuse_at(v, unknown_variant_text(tag_value.text, names), end);
  Value inner{v.node, true};
  auto r = body(index, inner);
  if (!r) return placed(r.error());
  return {};
}

Result<std::string> path_text(const std::string& path) {
  if (!is_valid_utf8(path)) return fail("path contains invalid UTF-8 characters");
  return path;
}

}  // namespace mk::strict
