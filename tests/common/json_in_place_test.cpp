// The reader of long bodies gives the very tree the library's reader gives, and refuses what it
// refuses: the page's calls mean the same whichever reads them.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "common/json_in_place.h"

namespace mk {
namespace {

TEST(JsonInPlace, ReadsALongTextAsTheLibraryDoes) {
  // Each text is made long enough for the second reader by a long string beside what it tests.
  const std::string pad(1u << 20, 'p');
  const std::string cases[] = {
      R"({"path":"/a/b","n":5,"neg":-7,"zero":-0,"big":18446744073709551615,"beyond":18446744073709551616,)"
      R"("low":-9223372036854775808,"lower":-9223372036854775809,"f":1.5,"e":1e2,"t":true,"no":false,"x":null})",
      R"({"k":1,"k":2,"list":[[],{},[1,[2,{"a":"b"}]]],"esc":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","utf":"Zürich 日本"})",
      R"(  [1, "two", {"three": 3}]  )",
      R"("just a string")",
  };
  for (const std::string& c : cases) {
    // The long string goes in at the front of the first object or array.
    std::string text = c;
    const auto open = text.find_first_of("{[");
    if (open != std::string::npos)
      text.insert(open + 1, text[open] == '{' ? "\"pad\":\"" + pad + "\"," : "\"" + pad + "\",");
    else
      text = "\"" + pad + text.substr(1);
    SCOPED_TRACE(c);
    const nlohmann::json want = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(want.is_discarded());
    const nlohmann::json got = parse_json_in_place(text);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.dump(), want.dump());  // the kinds of the numbers too
  }
  // A long text of many small values (left to the library's reader) reads the same too.
  std::string many = "[";
  for (int k = 0; k < 300'000; ++k) many += std::to_string(k % 7 - 3) + ",";
  many += "{\"a\":[1.25,\"b\"]}]";
  EXPECT_EQ(parse_json_in_place(many), nlohmann::json::parse(many));
  const std::string refused[] = {
      "{\"a\":\"" + pad + "\"} trailing",  "{\"a\":\"" + pad + "\"",    "{\"a\":\"" + pad + "\\ud800\"}",
      "{\"a\":\"" + pad + "\\x\"}",        "{\"a\":\"" + pad + "\xff\"}", "[\"" + pad + "\",]",
      "{\"a\":\"" + pad + "\n\"}",
  };
  for (const std::string& t : refused) {
    SCOPED_TRACE(t.substr(t.size() - 12));
    EXPECT_TRUE(parse_json_in_place(t).is_discarded());
  }
}

}  // namespace
}  // namespace mk
