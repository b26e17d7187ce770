/*
 * Turns text into the token ids a model expects, as a JSON tokenizer description lays down.
 * from_json fills one Impl: the model first, then the added tokens, which join its vocabulary,
 * then the normalizers, pre-tokenizers, special-token template, truncation and padding. encode
 * only reads that Impl: it cuts out added tokens, sends the text between them through
 * normalise_text, pre_tokenize and bpe, and then truncates, adds special tokens and pads. A kind
 * of step the code doesn't know is refused while loading, because skipping it would quietly give
 * other ids.
 */
#include "sense/tokenizer.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
// Oniguruma would otherwise take the name UChar that ICU defines.
#define ONIG_ESCAPE_UCHAR_COLLISION
#include <oniguruma.h>

#include "common/text.h"

namespace mk::sense {

using nlohmann::json;

namespace {

// ---- Regexes (Oniguruma, UTF-8, its Ruby syntax as the format's own tools use) ----

bool onig_ready() {
  // The first caller starts the engine while others wait. The answer is remembered, so a failed
  // start isn't tried again.
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    OnigEncoding enc[] = {ONIG_ENCODING_UTF8};
    ready = onig_initialize(enc, 1) == ONIG_NORMAL;
  });
  return ready;
}

// Owns one compiled expression. Copying is deleted because two owners would free it twice;
// patterns share it through a shared_ptr instead, so copying a step doesn't compile anything
// again.
class Regex {
 public:
  static Result<std::shared_ptr<Regex>> compile(const std::string& pattern) {
    if (!onig_ready()) return fail("the regular expression engine couldn't start");
    OnigRegex reg = nullptr;
    OnigErrorInfo info{};
    const auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
    const int rc = onig_new(&reg, p, p + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8, ONIG_SYNTAX_RUBY, &info);
    if (rc != ONIG_NORMAL) {
      OnigUChar buf[ONIG_MAX_ERROR_MESSAGE_LEN];
      // `info` lets the message quote the part of the pattern it is about.
      onig_error_code_to_str(buf, rc, &info);
      return fail(fmt::format("the pattern {} doesn't compile: {}", pattern, reinterpret_cast<char*>(buf)));
    }
    // make_shared can't reach the private constructor, hence the plain new.
    auto r = std::shared_ptr<Regex>(new Regex);
    r->reg_ = reg;
    return r;
  }
  ~Regex() {
    if (reg_) onig_free(reg_);
  }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Every non-overlapping match as byte ranges, left to right; an empty match moves on by one
  // character.
  std::vector<std::pair<size_t, size_t>> find_all(std::string_view s) const {
    std::vector<std::pair<size_t, size_t>> out;
    // The 1 frees the region itself along with its arrays.
    std::unique_ptr<OnigRegion, void (*)(OnigRegion*)> region(onig_region_new(), [](OnigRegion* r) { onig_region_free(r, 1); });
    const auto* start = reinterpret_cast<const OnigUChar*>(s.data());
    const auto* end = start + s.size();
    size_t at = 0;
    // The position just past the last byte is tried too, since an expression may match there.
    while (at <= s.size()) {
      // The search gets the whole text and a start offset instead of a shortened text, so
      // look-behinds and anchors still see what stands before `at`.
      const int r = onig_search(reg_, start, end, start + at, end, region.get(), ONIG_OPTION_NONE);
      if (r < 0) break;
      const size_t b = static_cast<size_t>(region->beg[0]);
      const size_t e = static_cast<size_t>(region->end[0]);
      if (e == b) {
        if (b >= s.size()) break;
        // An empty match is not reported, and without this step the same place would match for
        // ever. "a*" on "ba" matches emptily at 0, moves to 1, reports 1 to 2, and ends at the
        // empty match at 2. Stepping over a whole character keeps the offset off the middle of a
        // UTF-8 sequence.
        at = b + std::max<size_t>(1, utf8_sequence_length(s, b));
        continue;
      }
      out.emplace_back(b, e);
      at = e;
    }
    return out;
  }

 private:
  Regex() = default;
  OnigRegex reg_ = nullptr;
};

// A "pattern" object: {"String": s} is literal, {"Regex": r} an expression.
struct Pattern {
  std::string literal;
  std::shared_ptr<Regex> regex;

  std::vector<std::pair<size_t, size_t>> find_all(std::string_view s) const {
    if (regex) return regex->find_all(s);
    std::vector<std::pair<size_t, size_t>> out;
    // An empty literal would be found at the same place again and again, so it matches nothing.
    if (literal.empty()) return out;
    // The search resumes behind each match, so "aa" in "aaa" is found once, at 0 to 2.
    for (size_t at = s.find(literal); at != std::string_view::npos; at = s.find(literal, at + literal.size()))
      out.emplace_back(at, at + literal.size());
    return out;
  }
};

Result<Pattern> read_pattern(const json& j) {
  if (!j.is_object()) return fail("a pattern isn't an object");
  Pattern p;
  if (j.contains("String") && j["String"].is_string()) {
    p.literal = j["String"].get<std::string>();
    return p;
  }
  if (j.contains("Regex") && j["Regex"].is_string()) {
    MK_ASSIGN(r, Regex::compile(j["Regex"].get<std::string>()));
    p.regex = std::move(r);
    return p;
  }
  return fail("a pattern is neither a String nor a Regex");
}

// An empty answer means no usable type; the readers report it as "without a type".
std::string type_of(const json& j) { return j.is_object() && j.contains("type") && j["type"].is_string() ? j["type"].get<std::string>() : ""; }

// ---- Normalizers ----

struct Normalizer {
  // `pattern` serves replace alone; `content` is the replacement for replace and the text put in
  // front for prepend; `left` and `right` belong to strip.
  enum Kind { nfc, nfkc, nfd, nfkd, lowercase, replace, strip, prepend } kind;
  Pattern pattern;
  std::string content;
  bool left = false, right = false;
};

// Nested Sequences are flattened into one list in reading order: NFC followed by a Sequence of
// Lowercase and Strip gives three steps. A null description gives no steps, and one unknown step
// fails the whole list.
Result<std::vector<Normalizer>> read_normalizers(const json& j) {
  std::vector<Normalizer> out;
  if (j.is_null()) return out;
  const std::string t = type_of(j);
  if (t == "Sequence") {
    if (!j.contains("normalizers") || !j["normalizers"].is_array()) return fail("the normalizer Sequence lists nothing");
    for (const auto& n : j["normalizers"]) {
      MK_ASSIGN(inner, read_normalizers(n));
      out.insert(out.end(), inner.begin(), inner.end());
    }
    return out;
  }
  Normalizer n{};
  if (t == "NFC") n.kind = Normalizer::nfc;
  else if (t == "NFKC") n.kind = Normalizer::nfkc;
  else if (t == "NFD") n.kind = Normalizer::nfd;
  else if (t == "NFKD") n.kind = Normalizer::nfkd;
  else if (t == "Lowercase") n.kind = Normalizer::lowercase;
  else if (t == "Replace") {
    n.kind = Normalizer::replace;
    // A missing pattern arrives as null, which read_pattern refuses.
    MK_ASSIGN(p, read_pattern(j.value("pattern", json())));
    n.pattern = std::move(p);
    n.content = j.value("content", std::string());
  } else if (t == "Strip") {
    n.kind = Normalizer::strip;
    n.left = j.value("strip_left", true);
    n.right = j.value("strip_right", true);
  } else if (t == "Prepend") {
    n.kind = Normalizer::prepend;
    n.content = j.value("prepend", std::string());
  } else {
    return fail(fmt::format("the normalizer {} isn't supported", t.empty() ? "without a type" : t));
  }
  out.push_back(std::move(n));
  return out;
}

// ICU works on UTF-16, so the text is converted there and back, and ill-formed UTF-8 comes back as
// U+FFFD. As an example, NFC joins "e" and U+0301 into U+00E9. The normalizer instances belong to
// ICU and must not be deleted.
Result<std::string> unicode_normalise(const std::string& s, Normalizer::Kind kind) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = nullptr;
  switch (kind) {
    case Normalizer::nfc: norm = icu::Normalizer2::getNFCInstance(status); break;
    case Normalizer::nfkc: norm = icu::Normalizer2::getNFKCInstance(status); break;
    case Normalizer::nfd: norm = icu::Normalizer2::getNFDInstance(status); break;
    // Stands for nfkd; normalise_text passes only the four Unicode kinds.
    default: norm = icu::Normalizer2::getNFKDInstance(status); break;
  }
  if (U_FAILURE(status) || !norm) return fail("Unicode normalisation isn't available");
  icu::UnicodeString out = norm->normalize(icu::UnicodeString::fromUTF8(s), status);
  if (U_FAILURE(status)) return fail("the text couldn't be normalised");
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

// The replacement goes in as it is, without group references, and isn't searched again: "aa"
// replaced by "b" turns "aaa" into "ba".
std::string replace_all(std::string_view s, const Pattern& p, std::string_view with) {
  std::string out;
  size_t at = 0;
  for (auto [b, e] : p.find_all(s)) {
    out.append(s.substr(at, b - at));
    out.append(with);
    at = e;
  }
  out.append(s.substr(at));
  return out;
}

// Each step works on the result of the one before, so the order of the list is part of the format.
Result<std::string> normalise_text(std::string s, const std::vector<Normalizer>& ns) {
  for (const auto& n : ns) {
    switch (n.kind) {
      case Normalizer::nfc:
      case Normalizer::nfkc:
      case Normalizer::nfd:
      case Normalizer::nfkd: {
        MK_ASSIGN(t, unicode_normalise(s, n.kind));
        s = std::move(t);
        break;
      }
      case Normalizer::lowercase: s = full_lower_utf8(s); break;
      case Normalizer::replace: s = replace_all(s, n.pattern, n.content); break;
      case Normalizer::strip: {
        std::string_view v = s;
        const std::string_view trimmed = trim_unicode_white_space(v);
        // The trimmed view lies inside `v`, so the distance between the pointers is the white
        // space in front. For "  ab " it is 2: stripping the left alone keeps bytes 2 to 5, "ab ",
        // and stripping both sides keeps 2 to 4, "ab".
        const size_t lead = static_cast<size_t>(trimmed.data() - v.data());
        const size_t b = n.left ? lead : 0;
        const size_t e = n.right ? lead + trimmed.size() : v.size();
        s = trimmed.empty() ? (n.left && n.right ? std::string() : s) : std::string(v.substr(b, e - b));
        break;
      }
      case Normalizer::prepend:
        // Empty text stays empty, so it doesn't become a token made of the prefix alone.
        if (!s.empty()) s = n.content + s;
        break;
    }
  }
  return s;
}

// ---- Pre-tokenizers ----

enum class SplitBehavior { removed, isolated, merged_with_previous, merged_with_next, contiguous };

// `behavior` and `invert` are read for split only, `add_prefix_space` and `use_regex` for
// byte_level only. `pattern` is set for split, for whitespace and for byte_level with its
// expression on.
struct PreTokenizer {
  enum Kind { split, byte_level, whitespace, whitespace_split } kind;
  Pattern pattern;
  SplitBehavior behavior = SplitBehavior::isolated;
  bool invert = false;
  bool add_prefix_space = false;
  bool use_regex = true;
};

const char* kByteLevelPattern = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// Flattens Sequences as read_normalizers does. Expressions are compiled here, so a bad one fails
// the load and encode never compiles.
Result<std::vector<PreTokenizer>> read_pre_tokenizers(const json& j) {
  std::vector<PreTokenizer> out;
  if (j.is_null()) return out;
  const std::string t = type_of(j);
  if (t == "Sequence") {
    if (!j.contains("pretokenizers") || !j["pretokenizers"].is_array()) return fail("the pre-tokenizer Sequence lists nothing");
    for (const auto& p : j["pretokenizers"]) {
      MK_ASSIGN(inner, read_pre_tokenizers(p));
      out.insert(out.end(), inner.begin(), inner.end());
    }
    return out;
  }
  PreTokenizer p{};
  if (t == "Split") {
    p.kind = PreTokenizer::split;
    MK_ASSIGN(pat, read_pattern(j.value("pattern", json())));
    p.pattern = std::move(pat);
    const std::string b = j.value("behavior", std::string("Isolated"));
    if (b == "Removed") p.behavior = SplitBehavior::removed;
    else if (b == "Isolated") p.behavior = SplitBehavior::isolated;
    else if (b == "MergedWithPrevious") p.behavior = SplitBehavior::merged_with_previous;
    else if (b == "MergedWithNext") p.behavior = SplitBehavior::merged_with_next;
    else if (b == "Contiguous") p.behavior = SplitBehavior::contiguous;
    else return fail(fmt::format("the split behaviour {} isn't supported", b));
    p.invert = j.value("invert", false);
  } else if (t == "ByteLevel") {
    p.kind = PreTokenizer::byte_level;
    // A description that leaves this out means true, unlike the default in the struct.
    p.add_prefix_space = j.value("add_prefix_space", true);
    p.use_regex = j.value("use_regex", true);
    if (p.use_regex) {
      MK_ASSIGN(r, Regex::compile(kByteLevelPattern));
      p.pattern.regex = std::move(r);
    }
  } else if (t == "Whitespace") {
    p.kind = PreTokenizer::whitespace;
    MK_ASSIGN(r, Regex::compile(R"(\w+|[^\w\s]+)"));
    p.pattern.regex = std::move(r);
  } else if (t == "WhitespaceSplit") {
    p.kind = PreTokenizer::whitespace_split;
  } else {
    return fail(fmt::format("the pre-tokenizer {} isn't supported", t.empty() ? "without a type" : t));
  }
  out.push_back(std::move(p));
  return out;
}

// Cuts `s` at the pattern's matches the way the behaviour says; empty pieces are dropped.
std::vector<std::string> split_by(const std::string& s, const Pattern& pattern, SplitBehavior behavior, bool invert) {
  // The parts cover `s` without gaps, matches and the text between them in order. `invert` swaps
  // the roles, making the text between matches the delimiter. "a-b" cut at "-" gives "a" (false),
  // "-" (true), "b" (false).
  std::vector<std::pair<std::string, bool>> parts;  // text, is delimiter
  size_t at = 0;
  for (auto [b, e] : pattern.find_all(s)) {
    if (b > at) parts.emplace_back(s.substr(at, b - at), invert);
    parts.emplace_back(s.substr(b, e - b), !invert);
    at = e;
  }
  if (at < s.size()) parts.emplace_back(s.substr(at), invert);
  std::vector<std::string> out;
  switch (behavior) {
    case SplitBehavior::removed:
      for (auto& [t, d] : parts)
        if (!d) out.push_back(std::move(t));
      break;
    case SplitBehavior::isolated:
      for (auto& [t, d] : parts) out.push_back(std::move(t));
      break;
    // A delimiter joins the piece before it unless that one was a delimiter too: "a-b" gives "a-"
    // and "b", while "a--b" gives "a-", "-" and "b".
    case SplitBehavior::merged_with_previous: {
      bool previous = false;
      for (auto& [t, d] : parts) {
        if (d && !previous && !out.empty()) out.back() += t;
        else out.push_back(std::move(t));
        previous = d;
      }
      break;
    }
    // The mirror image, walked from the end because the piece a delimiter joins comes after it:
    // "a--b" collects "-b", "-", "a", and the reversal restores text order.
    case SplitBehavior::merged_with_next: {
      bool following = false;
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (it->second && !following && !out.empty()) out.back() = it->first + out.back();
        else out.push_back(std::move(it->first));
        following = it->second;
      }
      std::reverse(out.begin(), out.end());
      break;
    }
    // Neighbouring delimiters become one piece: "a--b" gives "a", "--" and "b".
    case SplitBehavior::contiguous: {
      bool prev_delim = false;
      for (auto& [t, d] : parts) {
        if (d && prev_delim && !out.empty()) out.back() += t;
        else out.push_back(std::move(t));
        prev_delim = d;
      }
      break;
    }
  }
  std::erase_if(out, [](const std::string& t) { return t.empty(); });
  return out;
}

// Gives each of the 256 byte values a visible character of its own, the alphabet a byte-level
// vocabulary is written in. The 188 printable Latin-1 values stand for themselves and the other 68
// take code points from 256 on, in byte order. The space is the 33rd of those, so it becomes 256 +
// 32 = 288, U+0120. The static table is built once, even with concurrent callers.
const std::array<std::string, 256>& byte_chars() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    int extra = 0;
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
      append_utf8(t[b], static_cast<char32_t>(printable ? b : 256 + extra++));
    }
    return t;
  }();
  return table;
}

// Maps bytes, not characters: "é" is the bytes C3 and A9 in UTF-8, so it becomes two characters,
// U+00C3 and U+00A9.
std::string byte_map(std::string_view s) {
  std::string out;
  for (unsigned char c : s) out += byte_chars()[c];
  return out;
}

// Each step cuts every piece the step before left, so pieces only get smaller or change spelling,
// and their order stays that of the text.
std::vector<std::string> pre_tokenize(std::vector<std::string> pieces, const std::vector<PreTokenizer>& steps) {
  for (const auto& p : steps) {
    std::vector<std::string> next;
    for (auto& piece : pieces) {
      switch (p.kind) {
        case PreTokenizer::split:
          for (auto& t : split_by(piece, p.pattern, p.behavior, p.invert)) next.push_back(std::move(t));
          break;
        case PreTokenizer::byte_level: {
          std::string s = piece;
          // Applies to each piece that reaches this step, not just the first of the text: "ab"
          // becomes " ab", and a piece that already starts with a space is left alone.
          if (p.add_prefix_space && !s.starts_with(' ')) s.insert(0, " ");
          std::vector<std::string> parts =
              p.use_regex ? split_by(s, p.pattern, SplitBehavior::isolated, false) : std::vector<std::string>{s};
          // The bytes are mapped only after the split, because the expression must still see real
          // spaces and letters.
          for (auto& t : parts)
            if (!t.empty()) next.push_back(byte_map(t));
          break;
        }
        case PreTokenizer::whitespace:
          // The expression matches what to keep, so `invert` makes the text between matches the
          // delimiter, which is then dropped: "a, b" gives "a", "," and "b".
          for (auto& t : split_by(piece, p.pattern, SplitBehavior::removed, true)) next.push_back(std::move(t));
          break;
        case PreTokenizer::whitespace_split:
          for (auto t : split_unicode_white_space(piece)) next.emplace_back(t);
          break;
      }
    }
    pieces = std::move(next);
  }
  return pieces;
}

// ---- Post-processing ----

struct Piece {
  bool sequence = false;  // the encoded text; else `ids` are special tokens
  std::vector<std::uint32_t> ids;
};

// Accepts whole numbers from 0 to 4,294,967,295. A negative number, a fraction, a text and the
// null that stands for a missing field all get the same refusal; `what` names the place in the
// message.
Result<std::uint32_t> read_id(const json& j, std::string_view what) {
  if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<std::int64_t>() >= 0))
    return fail(fmt::format("{} has no usable id", what));
  const auto v = j.get<std::uint64_t>();
  if (v > std::numeric_limits<std::uint32_t>::max()) return fail(fmt::format("{} has no usable id", what));
  return static_cast<std::uint32_t>(v);
}

// The single-sequence template: what stands before and after the text.
Result<std::vector<Piece>> read_post_processor(const json& j) {
  // A lone sequence piece means that nothing is added to the text; it is the answer for null and
  // ByteLevel as well.
  std::vector<Piece> out{{true, {}}};
  if (j.is_null()) return out;
  const std::string t = type_of(j);
  if (t == "ByteLevel") return out;
  if (t == "Sequence") {
    if (!j.contains("processors") || !j["processors"].is_array()) return fail("the post-processor Sequence lists nothing");
    for (const auto& p : j["processors"]) {
      MK_ASSIGN(inner, read_post_processor(p));
      // A processor that adds no tokens must not wipe out the template found so far.
      if (inner.size() != 1 || !inner[0].sequence) {
        out = std::move(inner);
      }
    }
    return out;
  }
  if (t == "RobertaProcessing" || t == "BertProcessing") {
    const json& cls = j.value("cls", json());
    const json& sep = j.value("sep", json());
    // Each is a pair of the token's text and its id; only the id is used. With ids 0 and 2 the
    // result is 0, the text, 2.
    if (!cls.is_array() || cls.size() != 2 || !sep.is_array() || sep.size() != 2)
      return fail(fmt::format("the post-processor {} lacks its tokens", t));
    MK_ASSIGN(c, read_id(cls[1], "the first special token"));
    MK_ASSIGN(s, read_id(sep[1], "the last special token"));
    return std::vector<Piece>{{false, {c}}, {true, {}}, {false, {s}}};
  }
  if (t == "TemplateProcessing") {
    const json& single = j.value("single", json());
    const json& specials = j.value("special_tokens", json::object());
    if (!single.is_array()) return fail("the post-processor TemplateProcessing has no single template");
    std::vector<Piece> pieces;
    for (const auto& item : single) {
      if (item.contains("Sequence")) {
        pieces.push_back({true, {}});
      } else if (item.contains("SpecialToken")) {
        // This id is a name, not a number: it is looked up in `special_tokens`, whose entry lists
        // one or more numeric ids.
        const std::string id = item["SpecialToken"].value("id", std::string());
        if (!specials.contains(id) || !specials[id].contains("ids") || !specials[id]["ids"].is_array())
          return fail(fmt::format("the special token {} of the template isn't defined", id));
        Piece p;
        for (const auto& v : specials[id]["ids"]) {
          MK_ASSIGN(n, read_id(v, "a special token"));
          p.ids.push_back(n);
        }
        pieces.push_back(std::move(p));
      } else {
        return fail("the post-processor TemplateProcessing holds an unknown item");
      }
    }
    return pieces;
  }
  return fail(fmt::format("the post-processor {} isn't supported", t.empty() ? "without a type" : t));
}

// With a 64-bit size_t the two ids occupy separate halves, so different pairs give different
// hashes: (1, 2) gives 0x100000002.
struct PairHash {
  size_t operator()(const std::pair<std::uint32_t, std::uint32_t>& p) const {
    return (static_cast<size_t>(p.first) << 32) ^ p.second;
  }
};

struct AddedToken {
  std::string content;
  std::uint32_t id;
};

}  // namespace

// Filled once by from_json and only read afterwards.
struct Tokenizer::Impl {
  std::vector<AddedToken> added;  // longest content first
  std::vector<Normalizer> normalizers;
  std::vector<PreTokenizer> pre_tokenizers;
  std::vector<Piece> post;
  std::unordered_map<std::string, std::uint32_t> vocab;
  std::vector<std::string> id_to_token;
  // Keyed by the ids of two neighbouring symbols; the value holds the merge's rank, where lower
  // goes first, and the id of the joined token.
  std::unordered_map<std::pair<std::uint32_t, std::uint32_t>, std::pair<std::uint32_t, std::uint32_t>, PairHash> merges;  // -> rank, id
  std::optional<std::uint32_t> unk;
  bool fuse_unk = false;
  bool byte_fallback = false;
  // Both are empty unless the model sets them. bpe adds them to the characters before looking them
  // up, so they must be spelled as in the vocabulary.
  std::string suffix;
  std::string prefix;
  // None means no truncation, as no `pad_to` means no padding.
  std::optional<size_t> max_length;
  bool truncate_left = false;
  std::optional<size_t> pad_to;
  bool pad_left = false;
  std::uint32_t pad_id = 0;

  Result<void> bpe(const std::string& word, std::vector<std::uint32_t>& out) const;
  std::optional<std::uint32_t> token(std::string_view t) const {
    auto it = vocab.find(std::string(t));
    if (it == vocab.end()) return std::nullopt;
    return it->second;
  }
};

// Works in two phases: the word becomes one symbol per character, or several through byte tokens,
// and then neighbouring symbols are merged. `out` is added to only at the end, so a failing word
// leaves it as it was.
Status Tokenizer::Impl::bpe(const std::string& word, std::vector<std::uint32_t>& out) const {
  std::vector<std::uint32_t> symbols;
  bool last_unk = false;
  size_t i = 0;
  while (i < word.size()) {
    // At least 1, so the loop moves on whatever the bytes are.
    const size_t len = std::max<size_t>(1, utf8_sequence_length(word, i));
    std::string ch = word.substr(i, len);
    // The prefix marks every character but the first and the suffix marks the last. With "##" and
    // "</w>", "abc" is looked up as "a", "##b" and "##c</w>".
    if (i > 0 && !prefix.empty()) ch = prefix + ch;
    if (i + len >= word.size()) ch += suffix;
    i += len;
    if (auto id = token(ch)) {
      symbols.push_back(*id);
      last_unk = false;
      continue;
    }
    // All or nothing: "é" becomes the tokens <0xC3> and <0xA9>, but if one of them is missing the
    // whole character goes on to the unknown token. The bytes are taken from the word itself,
    // without prefix or suffix, and `i` has already moved past them.
    if (byte_fallback) {
      bool all = true;
      std::vector<std::uint32_t> bytes;
      for (unsigned char b : word.substr(i - len, len)) {
        auto id = token(fmt::format("<0x{:02X}>", b));
        if (!id) {
          all = false;
          break;
        }
        bytes.push_back(*id);
      }
      if (all) {
        symbols.insert(symbols.end(), bytes.begin(), bytes.end());
        last_unk = false;
        continue;
      }
    }
    if (!unk) return fail(fmt::format("the text holds {}, which the vocabulary lacks and no unknown token stands for", ch));
    // With `fuse_unk` a run of unknown characters gives a single unknown token; without it, one
    // for each.
    if (!(fuse_unk && last_unk)) symbols.push_back(*unk);
    last_unk = true;
  }
  // Repeatedly merge the pair of lowest rank, leftmost first.
  for (;;) {
    std::uint32_t best_rank = std::numeric_limits<std::uint32_t>::max();
    // The size of the list serves as "no pair found".
    size_t best = symbols.size();
    std::uint32_t best_id = 0;
    for (size_t k = 0; k + 1 < symbols.size(); ++k) {
      auto it = merges.find({symbols[k], symbols[k + 1]});
      // The strict comparison keeps the leftmost of several pairs with equal rank.
      if (it != merges.end() && it->second.first < best_rank) {
        best_rank = it->second.first;
        best = k;
        best_id = it->second.second;
      }
    }
    if (best == symbols.size()) break;
    // The left symbol becomes the joined one and the right one goes. With "a b" at rank 0 and "ab
    // c" at rank 1, a b c becomes ab c and then abc. Each round removes one symbol, so the loop
    // ends.
    symbols[best] = best_id;
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  out.insert(out.end(), symbols.begin(), symbols.end());
  return ok();
}

namespace {

// The vocabulary has to be read first, as the unknown token and the merges are given by text and
// resolved to ids through it.
Status read_model(const json& m, Tokenizer::Impl& t) {
  const std::string type = type_of(m);
  // A model without a type is still taken as BPE when it has merges.
  if (type != "BPE" && !(type.empty() && m.is_object() && m.contains("merges")))
    return fail(fmt::format("the model {} isn't supported", type.empty() ? "without a type" : type));
  if (!m.contains("vocab") || !m["vocab"].is_object()) return fail("the model has no vocabulary");
  for (const auto& [k, v] : m["vocab"].items()) {
    MK_ASSIGN(id, read_id(v, fmt::format("the token {}", k)));
    t.vocab.emplace(k, id);
    if (t.id_to_token.size() <= id) t.id_to_token.resize(id + 1);
    t.id_to_token[id] = k;
  }
  // Dropout skips merges at random, so the same text could give different ids; only a missing,
  // null or zero value is accepted.
  if (!m.value("dropout", json()).is_null() && m["dropout"].get<double>() > 0)
    return fail("the model's dropout isn't supported");
  t.fuse_unk = m.value("fuse_unk", false);
  t.byte_fallback = m.value("byte_fallback", false);
  if (m.contains("end_of_word_suffix") && m["end_of_word_suffix"].is_string()) t.suffix = m["end_of_word_suffix"].get<std::string>();
  if (m.contains("continuing_subword_prefix") && m["continuing_subword_prefix"].is_string())
    t.prefix = m["continuing_subword_prefix"].get<std::string>();
  if (m.contains("unk_token") && m["unk_token"].is_string()) {
    auto id = t.token(m["unk_token"].get<std::string>());
    if (!id) return fail(fmt::format("the unknown token {} isn't in the vocabulary", m["unk_token"].get<std::string>()));
    t.unk = id;
  }
  const json& merges = m.value("merges", json::array());
  if (!merges.is_array()) return fail("the model's merges aren't a list");
  std::uint32_t rank = 0;
  for (const auto& item : merges) {
    std::string a, b;
    if (item.is_string()) {
      const std::string s = item.get<std::string>();
      const size_t sp = s.find(' ');
      // The text form needs exactly one space, so "a b" passes and "a b c" is refused. Tokens that
      // hold a space themselves can only come in the pair form below.
      if (sp == std::string::npos || s.find(' ', sp + 1) != std::string::npos)
        return fail(fmt::format("the merge \"{}\" isn't two tokens", s));
      a = s.substr(0, sp);
      b = s.substr(sp + 1);
    } else if (item.is_array() && item.size() == 2 && item[0].is_string() && item[1].is_string()) {
      a = item[0].get<std::string>();
      b = item[1].get<std::string>();
    } else {
      return fail("a merge is neither \"a b\" nor a pair");
    }
    auto ia = t.token(a), ib = t.token(b);
    // The second token's prefix marks a place inside a word and vanishes in the joined token: with
    // "##", "un" and "##do" make "undo".
    std::string joined = a + (t.prefix.empty() || !b.starts_with(t.prefix) ? b : b.substr(t.prefix.size()));
    auto ij = t.token(joined);
    if (!ia || !ib || !ij) return fail(fmt::format("the merge \"{} {}\" names a token the vocabulary lacks", a, b));
    // The rank is the position in the list. When a pair is listed twice the first entry stays,
    // which has the lower rank, and the count still moves on.
    t.merges.try_emplace({*ia, *ib}, rank++, *ij);
  }
  return ok();
}

}  // namespace

Result<Tokenizer> Tokenizer::from_json(std::string_view text) {
  // Parsing with exceptions off marks bad input as discarded instead of throwing.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("it isn't a JSON tokenizer description");
  auto impl = std::make_shared<Impl>();
  MK_TRY(read_model(j.value("model", json()), *impl));
  if (j.contains("added_tokens") && j["added_tokens"].is_array()) {
    for (const auto& a : j["added_tokens"]) {
      if (!a.contains("content") || !a["content"].is_string()) return fail("an added token has no content");
      MK_ASSIGN(id, read_id(a.value("id", json()), "an added token"));
      impl->added.push_back({a["content"].get<std::string>(), id});
      // emplace leaves an id the model's vocabulary already gave this text. Adding the token here
      // lets token_to_id find it too.
      impl->vocab.emplace(a["content"].get<std::string>(), id);
    }
    // encode takes the first listed of several tokens found at the same place, so with "<a>" and
    // "<a><b>" the longer one must come first. The stable sort keeps the file's order among equal
    // lengths.
    std::stable_sort(impl->added.begin(), impl->added.end(),
                     [](const AddedToken& x, const AddedToken& y) { return x.content.size() > y.content.size(); });
  }
  MK_ASSIGN(normalizers, read_normalizers(j.value("normalizer", json())));
  impl->normalizers = std::move(normalizers);
  MK_ASSIGN(pre, read_pre_tokenizers(j.value("pre_tokenizer", json())));
  impl->pre_tokenizers = std::move(pre);
  MK_ASSIGN(post, read_post_processor(j.value("post_processor", json())));
  impl->post = std::move(post);
  if (const json& tr = j.value("truncation", json()); tr.is_object()) {
    impl->max_length = tr.value("max_length", static_cast<size_t>(512));
    impl->truncate_left = tr.value("direction", std::string("Right")) == "Left";
  }
  if (const json& pad = j.value("padding", json()); pad.is_object()) {
    const json& strategy = pad.value("strategy", json());
    // Only a fixed length sets a target. Padding to the longest of a batch has no effect here,
    // where encode takes one text at a time.
    if (strategy.is_object() && strategy.contains("Fixed")) impl->pad_to = strategy["Fixed"].get<size_t>();
    impl->pad_left = pad.value("direction", std::string("Right")) == "Left";
    impl->pad_id = pad.value("pad_id", 0u);
  }
  Tokenizer t;
  t.impl_ = std::move(impl);
  return t;
}

// Read in binary so that the bytes reach the parser unchanged. An empty file gets through to
// from_json, which refuses it as no JSON.
Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("{} can't be opened", path.string()));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(fmt::format("{} can't be read", path.string()));
  return from_json(text.str());
}

// `token` must be spelled as in the vocabulary, so for a byte-level one with its mapped
// characters; no normalisation takes place.
std::optional<std::uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  return impl_ ? impl_->token(token) : std::nullopt;
}

// Steps in order: cut and encode, truncate, add the special tokens, pad. Any word that fails in
// bpe fails the whole call.
Result<std::vector<std::uint32_t>> Tokenizer::encode(std::string_view text, bool add_special) const {
  if (!impl_) return fail("no tokenizer is loaded");
  const Impl& t = *impl_;
  std::vector<std::uint32_t> ids;
  // Added tokens are cut out first and never normalised or split.
  std::string_view rest = text;
  while (!rest.empty()) {
    // The end of `rest` stands for "no added token found", in which case everything left is
    // ordinary text.
    size_t best_at = rest.size();
    const AddedToken* best = nullptr;
    for (const auto& a : t.added) {
      const size_t at = rest.find(a.content);
      if (at != std::string_view::npos && at < best_at) {
        best_at = at;
        best = &a;
      }
    }
    // With an added token "<s>", "hi<s>yo" is handled as "hi", the token's id, then "yo". Each
    // stretch is normalised and split by itself, so a step that puts something in front of the
    // text does so for each one.
    if (best_at > 0) {
      MK_ASSIGN(normal, normalise_text(std::string(rest.substr(0, best_at)), t.normalizers));
      for (const auto& word : pre_tokenize({normal}, t.pre_tokenizers)) MK_TRY(t.bpe(word, ids));
    }
    if (!best) break;
    ids.push_back(best->id);
    rest = rest.substr(best_at + best->content.size());
  }
  size_t specials = 0;
  if (add_special)
    for (const auto& p : t.post)
      if (!p.sequence) specials += p.ids.size();
  if (t.max_length) {
    // Room is kept for the special tokens before cutting, so the closing one isn't lost: a limit
    // of 77 with two specials leaves 75 ids for the text. The test keeps the unsigned subtraction
    // from wrapping when the specials fill the limit.
    const size_t room = *t.max_length > specials ? *t.max_length - specials : 0;
    if (ids.size() > room) {
      // Truncating on the left drops the beginning and keeps the last `room` ids.
      if (t.truncate_left) ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(room));
      else ids.resize(room);
    }
  }
  std::vector<std::uint32_t> out;
  if (add_special) {
    for (const auto& p : t.post) {
      if (p.sequence) out.insert(out.end(), ids.begin(), ids.end());
      else out.insert(out.end(), p.ids.begin(), p.ids.end());
    }
  } else {
    out = std::move(ids);
  }
  // Padding only lengthens: 5 ids with a target of 8 get three `pad_id`s, and a longer result
  // stays as it is.
  if (t.pad_to && out.size() < *t.pad_to) {
    const size_t n = *t.pad_to - out.size();
    if (t.pad_left) out.insert(out.begin(), n, t.pad_id);
    else out.insert(out.end(), n, t.pad_id);
  }
  return out;
}

}  // namespace mk::sense
