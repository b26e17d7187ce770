#pragma once
// The one strict reader for record files and record-shaped command arguments.
//
// Records are read by fixed rules so that a stored file either reads whole or is refused
// with one sentence that says where it went wrong:
//  - one JSON value per document, only blanks (space, tab, CR, LF) around it, else
//    "trailing characters"; nesting deeper than 128 is refused;
//  - every refusal of a document ends " at line L column C" (line from 1, column = bytes
//    of that line up to and including the byte where the fault was found);
//  - object keys match exactly; unknown keys are skipped (their value must still be
//    well-formed); a known key twice: "duplicate field `k`"; a value of the wrong kind:
//    "invalid type: <what stood there>, expected <type>" (null is named "null");
//    after the closing brace, the first missing required field in declaration order:
//    "missing field `k`";
//  - a record may also come as an array of its values in declaration order; too few:
//    "invalid length N, expected struct X with M elements"; too many: "trailing characters";
//  - integers are read exactly into their width; fractions or out-of-range values refused;
//  - an enumeration is its exact name, or {"name": null}; another name:
//    "unknown variant `x`, expected one of `a`, `b`, `c`" (two names: "expected `a` or `b`");
//    a number, boolean, null or array: "expected value";
//  - a tagged record ("state" of DestState, "t" of journal lines) is read whole first; the
//    tag may stand anywhere. Inside it, enumeration fields of the wrong kind give
//    "invalid type: X, expected string or map", an object of other than one key
//    "invalid value: map, expected map with a single key", and every fault is placed at the
//    end of the tagged object.
// Record values from the page (already parsed nlohmann JSON) follow the same rules but their
// refusals carry no position.
//
// How a record type joins in: declare, in the record's namespace,
//     mk::strict::Check read_value(mk::strict::Value v, MyRecord& out);
// and implement it with read_record:
//     Check read_value(Value v, Plan& p) {
//       p = Plan{};  // defaulted fields hold their defaults
//       return read_record(v, "Plan", {
//           required("id", p.id), required("source", p.source, read_path), ...,
//           optional("comment", p.comment), defaulted("tool", p.tool)});
//     }
// Then strict::from_text<MyRecord>(text) reads a document and strict::from_json<MyRecord>(j)
// an already parsed value. All functions here are pure and safe on any thread.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "common/algorithm.h"

namespace mk::strict {

// ---- The positioned tree ----

enum class Kind : std::uint8_t { null, boolean, integer, number, string, array, object };

// One JSON value with where it stood in the document. Integers that fit (u64 for
// non-negative, i64 for negative) are `integer`; every other number is `number`.
struct Node {
  Kind kind = Kind::null;
  bool boolean = false;
  bool negative = false;         // integer: below zero
  std::uint64_t magnitude = 0;   // integer: absolute value
  double number = 0;             // integer or number as a double
  std::string text;              // string value; for numbers the literal as written
  std::vector<Node> items;       // array elements, or object member values
  std::vector<std::string> keys; // object keys in document order, repeats kept
  std::vector<std::size_t> key_ends;  // offset just past each key's closing quote
  std::size_t begin = 0;         // offset of the value's first byte
  std::size_t end = 0;           // offset just past its last byte
};

// Where a refusal was found: `at` is the count of bytes consumed when the fault was seen,
// or npos for values that did not come from text.
// Carries more than a Failure: the offset, which describe() turns into a line and column of the text read.
struct Fault {
  std::string text;
  std::size_t at = npos;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

template <class T>
using Read = std::expected<T, Fault>;
using Check = std::expected<void, Fault>;

inline std::unexpected<Fault> refuse(std::string text, std::size_t at = Fault::npos) {
  return std::unexpected<Fault>(Fault{std::move(text), at});
}

// A node being read, and whether it lies inside a tagged record (buffered reading rules).
struct Value {
  const Node* node = nullptr;
  bool buffered = false;
  const Node& operator*() const { return *node; }
  const Node* operator->() const { return node; }
  Value child(const Node& n) const { return Value{&n, buffered}; }
};

// Parses `text` into a tree: the whole text must be one value with blanks around it.
// On failure a Fault with the position of the syntax error.
Read<Node> parse(std::string_view text);

// The tree of an already parsed value (positions unknown).
Node node_from_json(const nlohmann::json& j);
Node node_from_json(const nlohmann::ordered_json& j);

// "<fault> at line L column C" for a fault met while reading `text`; the fault's own text
// when it carries no position.
std::string describe(const Fault& f, std::string_view text);

// What stood there, as an "invalid type" refusal names it: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected_text(const Node& n);
// "invalid type: <unexpected_text>, expected <expected>" placed where the reader stood.
std::unexpected<Fault> invalid_type(Value v, std::string_view expected);

// ---- Readers of plain values ----

Check read_value(Value v, std::string& out);    // "a string"
Check read_value(Value v, bool& out);           // "a boolean"
Check read_value(Value v, std::uint64_t& out);  // "u64"
Check read_value(Value v, std::int64_t& out);   // "i64"
Check read_value(Value v, std::uint32_t& out);  // "u32"
Check read_value(Value v, std::uint8_t& out);   // "u8"
Check read_value(Value v, double& out);         // "f64": any JSON number
Check read_value(Value v, Algorithm& out);      // the enumeration "xxh64", "xxh128", "md5", "sha1"
// A path: any string taken verbatim; expected-text "path string".
Check read_path(Value v, std::string& out);
Check read_path_list(Value v, std::vector<std::string>& out);

// Null (or, for record fields, a missing key) is absent; anything else reads as T.
template <class T>
Check read_value(Value v, std::optional<T>& out);
// An array whose every element reads as T; expected-text "a sequence".
template <class T>
Check read_value(Value v, std::vector<T>& out);

// Reads one name of `names` (declaration order) by the enumeration rule; answers its index.
Read<std::size_t> read_variant(Value v, std::span<const std::string_view> names);
// "unknown variant `x`, expected …" for `names`.
std::string unknown_variant_text(std::string_view given, std::span<const std::string_view> names);

// ---- Records ----

enum class Need { required, optional, defaulted };

// One field of a record: its key, reading kind and how its value is read into its target.
// `absent` runs for a missing optional field (clears the target).
struct Field {
  std::string_view key;
  Need need = Need::required;
  std::function<Check(Value)> read;
  std::function<void()> absent;
};

template <class T>
Field required(std::string_view key, T& target) {
  return Field{key, Need::required, [&target](Value v) { return read_value(v, target); }, {}};
}
template <class T, class F>
Field required(std::string_view key, T& target, F reader) {
  return Field{key, Need::required, [&target, reader](Value v) { return reader(v, target); }, {}};
}
template <class T>
Field optional(std::string_view key, std::optional<T>& target) {
  return Field{key, Need::optional, [&target](Value v) { return read_value(v, target); },
               [&target] { target.reset(); }};
}
// `target` already holds the default; a missing key keeps it, null is refused.
template <class T>
Field defaulted(std::string_view key, T& target) {
  return Field{key, Need::defaulted, [&target](Value v) { return read_value(v, target); }, {}};
}
template <class T, class F>
Field defaulted(std::string_view key, T& target, F reader) {
  return Field{key, Need::defaulted, [&target, reader](Value v) { return reader(v, target); }, {}};
}

// Reads a record from an object (or an array of its values). `name` is the record's name as
// refusals give it ("Plan" → "struct Plan"; pass "variant DestState::Verified" for
// "struct variant DestState::Verified").
Check read_record(Value v, std::string_view name, std::initializer_list<Field> fields);
Check read_record(Value v, std::string_view name, std::span<const Field> fields);

// Reads a tagged record: the object's `tag` key names the variant (one of `names`); then
// `body(index, object)` reads the variant's own fields with read_record (the tag key is then
// skipped as unknown). `what` names the whole type for a value that is no object
// ("internally tagged enum DestState").
Check read_tagged(Value v, std::string_view tag, std::span<const std::string_view> names,
                  std::string_view what, const std::function<Check(std::size_t, Value)>& body);

// ---- Whole documents ----

// Reads one document of text into T through read_value(Value, T&); the refusal carries its
// line and column.
template <class T>
Result<T> from_text(std::string_view text);
// Reads an already parsed value (command arguments); refusals carry no position.
template <class T>
Result<T> from_json(const nlohmann::json& j);
// Same with an explicit reader `Check reader(Value, T&)`.
template <class T, class F>
Result<T> from_text_with(std::string_view text, F reader);

// For nlohmann's j.get<T>() (declare `from_json` overloads that call this): reads by the
// same rules and throws nlohmann::json::type_error (302) with the refusal text. Prefer
// from_json<T>() above, which answers a Result instead of throwing.
template <class T, class J>
void from_json_or_throw(const J& j, T& out) {
  Node tree = node_from_json(j);
  auto r = read_value(Value{&tree, false}, out);
  if (!r) throw nlohmann::json::type_error::create(302, r.error().text, &j);
}

// ---- JSON from outside, kept as nlohmann values ----

// The deepest nesting the reader takes: 128 arrays or objects one inside the other read, 129
// don't.
inline constexpr int kMaxNesting = 128;

// For text from outside that is parsed with nlohmann and then kept or passed on (a phone's
// report line, a platform's answer): every later pass over such a tree (a copy, a dump) goes
// one call deeper per level, so a value nested a hundred thousand deep would end the program.
// Answers the reader's own refusal ("recursion limit exceeded at line L column C") when `text`
// nests deeper than kMaxNesting, found in one pass that builds nothing; none otherwise, also
// for text that isn't JSON (the caller's parse then says why). `limit`: where text wraps such a
// value in levels of its own, the deepest nesting it may have.
std::optional<std::string> nesting_refusal(std::string_view text, int limit = kMaxNesting);

// ---- Writing ----

// The path as text for a record being written, or "path contains invalid UTF-8 characters".
Result<std::string> path_text(const std::string& path);

// ---- template definitions ----

template <class T>
Check read_value(Value v, std::optional<T>& out) {
  if (v->kind == Kind::null) {
    out.reset();
    return {};
  }
  T inner{};
  auto r = read_value(v, inner);
  if (!r) return r;
  out = std::move(inner);
  return {};
}

template <class T>
Check read_value(Value v, std::vector<T>& out) {
  if (v->kind != Kind::array) return invalid_type(v, "a sequence");
  out.clear();
  out.reserve(v->items.size());
  for (const Node& item : v->items) {
    T value{};
    auto r = read_value(v.child(item), value);
    if (!r) return r;
    out.push_back(std::move(value));
  }
  return {};
}

template <class T, class F>
Result<T> from_text_with(std::string_view text, F reader) {
  auto tree = parse(text);
  if (!tree) return fail(describe(tree.error(), text));
  T out{};
  auto r = reader(Value{&*tree, false}, out);
  if (!r) return fail(describe(r.error(), text));
  return out;
}

template <class T>
Result<T> from_text(std::string_view text) {
  return from_text_with<T>(text, [](Value v, T& out) { return read_value(v, out); });
}

template <class T>
Result<T> from_json(const nlohmann::json& j) {
  Node tree = node_from_json(j);
  T out{};
  auto r = read_value(Value{&tree, false}, out);
  if (!r) return fail(r.error().text);
  return out;
}

}  // namespace mk::strict
