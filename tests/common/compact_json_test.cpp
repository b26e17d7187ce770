// The page gets the same bytes from the answer writer as from nlohmann's replacing dump, for
// every kind of value and every kind of byte in a string, valid UTF-8 or not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/compact_json.h"

namespace mk::test {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

template <class J>
std::string reference(const J& j) {
  return j.dump(-1, ' ', false, J::error_handler_t::replace);
}

template <class J>
void expect_same(const J& j) {
  ASSERT_EQ(compact_json(j), reference(j)) << "value dumped with escapes: " << j.dump(-1, ' ', true, J::error_handler_t::replace);
}

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

TEST(CompactJson, WritesEveryKindOfValueAsTheLibraryDumpDoes) {
  const std::vector<std::string> strings = {
      "", "plain", "quote \" and backslash \\ and slash /", "\b\t\n\f\r", bytes({0x00, 0x01, 0x1F, 0x20, 0x7F}),
      "Ngorongoro \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7",         // two, three and four bytes
      bytes({0xC2, 0x80}), bytes({0xDF, 0xBF}), bytes({0xE0, 0xA0, 0x80}), bytes({0xED, 0x9F, 0xBF}),
      bytes({0xEE, 0x80, 0x80}), bytes({0xF0, 0x90, 0x80, 0x80}), bytes({0xF4, 0x8F, 0xBF, 0xBF}),
      // Not UTF-8: overlong forms, surrogates, past U+10FFFF, stray and cut-short bytes.
      bytes({0xC0, 0xAF}), bytes({0xC1, 0xBF}), bytes({0xE0, 0x9F, 0xBF}), bytes({0xED, 0xA0, 0x80}),
      bytes({0xF0, 0x8F, 0xBF, 0xBF}), bytes({0xF4, 0x90, 0x80, 0x80}), bytes({0xF5, 0x80, 0x80, 0x80}),
      bytes({0x80}), bytes({0xBF, 'a'}), bytes({'a', 0xE2, 0x82}), bytes({0xE2, 0x82, 'x', 0xAC}),
      bytes({0xF0, 0x9F, 0x93}), bytes({0xFF, 0xFE, '"', 0x01}), "DCIM/100CANON/\xE9t\xE9.CR3"};
  for (const std::string& s : strings) {
    SCOPED_TRACE(json(s).dump(-1, ' ', true, json::error_handler_t::replace));
    expect_same(json(s));
    expect_same(ordered_json{{s, s}});
  }
  const std::vector<json> values = {
      nullptr, true, false, 0, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::uint64_t>::max(), 0.0, -0.0, 1.5, 12.0, 1e300, -2.5e-8, 0.1,
      std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), json::array(),
      json::object(), json::array({json::array(), json::object(), json::array({1, "two", nullptr})}),
      json::binary({1, 2, 3}, 7),
      {{"zebra", 1}, {"aardvark", {{"nested", {1.25, "x\n"}}}}, {"", ""}, {"k\xC3\xA9y\x01", false}}};
  for (const json& v : values) expect_same(v);
  ordered_json hit = {{"jobFile", "/jobs/a.job"}, {"stars", 4}, {"caption", "dawn \xE2\x80\x94 lions"}, {"lat", -1.25}};
  hit["keywords"] = {"lion", "dust"};
  expect_same(hit);  // keys stay in the order they were made
}

TEST(CompactJson, RandomTextsReadTheSameAsTheLibraryDump) {
  std::mt19937 rng(20261217);
  // Bytes drawn mostly from the edges where UTF-8 rules change, so broken sequences, cut-short
  // ones and valid ones all come up often.
  const std::vector<int> pool = {0x00, 0x08, 0x1F, 0x20, '"', '\\', 'a', 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3,
                                 0xF4, 0xF5, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const int length = static_cast<int>(rng() % 9);
    for (int k = 0; k < length; ++k)
      s += static_cast<char>(rng() % 4 ? pool[rng() % pool.size()] : static_cast<int>(rng() % 256));
    const json one(s);
    if (compact_json(one) != reference(one)) {
      ADD_FAILURE() << "differs for " << json(s).dump(-1, ' ', true, json::error_handler_t::replace);
      return;
    }
  }
  // Every two-byte text, so each lead byte meets each following byte.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      const json two(bytes({a, b}));
      if (compact_json(two) != reference(two)) {
        ADD_FAILURE() << "differs for bytes " << a << " " << b;
        return;
      }
    }
}

}  // namespace
}  // namespace mk::test

// A long answer written straight from its records travels inside the tree as text and comes
// out of the writer as it stands; anything reading the tree gets it back parsed.
TEST(CompactJson, PrewrittenTextIsWrittenAsItStands) {
  const std::string rows = R"([{"id":"a","n":1},{"id":"b\u0001","n":2.5}])";
  nlohmann::ordered_json answer = {{"ok", mk::prewritten_json(rows)}};
  EXPECT_TRUE(mk::is_prewritten(answer["ok"]));
  EXPECT_EQ(mk::compact_json(answer), R"({"ok":)" + rows + "}");

  const nlohmann::ordered_json expanded = mk::expand_prewritten(answer);
  EXPECT_FALSE(mk::is_prewritten(expanded["ok"]));
  EXPECT_EQ(expanded.dump(), R"({"ok":[{"id":"a","n":1},{"id":"b\u0001","n":2.5}]})");
  // A binary value of any other kind is not taken for text.
  nlohmann::ordered_json other = nlohmann::ordered_json::binary({'[', ']'}, 7);
  EXPECT_FALSE(mk::is_prewritten(other));
  EXPECT_NE(mk::compact_json(other), "[]");
}

// However deep a value nests, writing it doesn't run out of stack: {"a":[[…[1,{}]…]]} at a
// hundred thousand levels, built and freed without recursion (the library frees by a loop).
TEST(CompactJson, WritesAValueNestedAHundredThousandDeep) {
  constexpr int kLevels = 100'000;
  nlohmann::ordered_json inner = nlohmann::ordered_json::array({1, nlohmann::ordered_json::object()});
  for (int i = 1; i < kLevels; ++i) {
    nlohmann::ordered_json outer = nlohmann::ordered_json::array();
    outer.push_back(std::move(inner));
    inner = std::move(outer);
  }
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["a"] = std::move(inner);
  const std::string text = mk::compact_json(value);
  EXPECT_EQ(text, "{\"a\":" + std::string(kLevels, '[') + "1,{}" + std::string(kLevels, ']') + "}");
}
