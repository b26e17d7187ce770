// libFuzzer entry for the strict record reader: any bytes as a record file, read as a tree and
// then as records of every field kind, plain and tagged. A reader that runs past the text,
// places a refusal outside it or gives a tree whose positions don't nest is a fault: it aborts.
// Built as a fuzzer with clang (-fsanitize=fuzzer, see scripts/fuzz.sh); the test suite runs it
// over its corpus.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/strict_json.h"

namespace mk {
namespace {

using strict::Check;
using strict::Value;

// A record with one field of each reading kind the record files use.
struct FuzzRecord {
  std::string id;
  std::string source;
  std::uint64_t size = 0;
  std::int64_t offset = 0;
  std::uint32_t count = 0;
  std::uint8_t small = 0;
  bool flag = false;
  double ratio = 0;
  Algorithm algorithm = Algorithm::xxh64;
  std::optional<std::string> comment;
  std::vector<std::string> dests;
  std::vector<std::uint64_t> sizes;
  std::optional<std::vector<std::optional<std::int64_t>>> marks;
};

Check read_value(Value v, FuzzRecord& r) {
  r = FuzzRecord{};
  return strict::read_record(v, "FuzzRecord",
                             {strict::required("id", r.id), strict::required("source", r.source, strict::read_path),
                              strict::defaulted("size", r.size), strict::defaulted("offset", r.offset),
                              strict::defaulted("count", r.count), strict::defaulted("small", r.small),
                              strict::defaulted("flag", r.flag), strict::defaulted("ratio", r.ratio),
                              strict::defaulted("algorithm", r.algorithm), strict::optional("comment", r.comment),
                              strict::defaulted("dests", r.dests, strict::read_path_list),
                              strict::defaulted("sizes", r.sizes), strict::optional("marks", r.marks)});
}

// A journal-like line: its "t" names the variant, wherever it stands.
struct FuzzLine {
  std::size_t variant = 0;
  std::string rel;
  std::uint64_t bytes = 0;
  Algorithm algorithm = Algorithm::xxh64;
};

Check read_line(Value v, FuzzLine& out) {
  static constexpr std::string_view names[] = {"start", "copied", "verified"};
  return strict::read_tagged(v, "t", names, "internally tagged enum FuzzLine", [&out](std::size_t i, Value body) {
    out = FuzzLine{};
    out.variant = i;
    if (i == 0) return strict::read_record(body, "variant FuzzLine::Start", {strict::required("algorithm", out.algorithm)});
    return strict::read_record(body, i == 1 ? "variant FuzzLine::Copied" : "variant FuzzLine::Verified",
                               {strict::required("rel", out.rel, strict::read_path), strict::required("bytes", out.bytes)});
  });
}

void require(bool holds) {
  if (!holds) std::abort();
}

// Every value lies inside its parent and the text; an object has one key and end per value.
void check_tree(const strict::Node& n, std::size_t from, std::size_t to) {
  require(from <= n.begin && n.begin < n.end && n.end <= to);
  if (n.kind == strict::Kind::object) require(n.keys.size() == n.items.size() && n.key_ends.size() == n.items.size());
  for (std::size_t k = 0; k < n.key_ends.size(); ++k) require(n.begin < n.key_ends[k] && n.key_ends[k] < n.end);
  for (const strict::Node& item : n.items) check_tree(item, n.begin, n.end);
}

void check_refusal(const strict::Fault& f, std::string_view text) {
  require(!f.text.empty());
  require(f.at == strict::Fault::npos || f.at <= text.size());
  const std::string shown = strict::describe(f, text);
  require(shown.starts_with(f.text));
}

}  // namespace

int fuzz_strict_json(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = strict::parse(text);
  if (!tree) {
    check_refusal(tree.error(), text);
    return 0;
  }
  check_tree(*tree, 0, text.size());
  (void)strict::unexpected_text(*tree);
  const Value root{&*tree, false};
  FuzzRecord record;
  if (auto r = read_value(root, record); !r) check_refusal(r.error(), text);
  FuzzLine line;
  if (auto r = read_line(root, line); !r) check_refusal(r.error(), text);
  std::vector<FuzzRecord> records;
  if (auto r = strict::read_value(root, records); !r) check_refusal(r.error(), text);
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_strict_json(data, size); }
#endif
