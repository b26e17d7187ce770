#include "common/json_in_place.h"

#include <string>
#include <utility>

#include "common/strict_json.h"

namespace mk {
namespace {

using json = nlohmann::json;

// Below this a text is read by the library's own reader, as it always was: its extra copies
// cost nothing worth a second reader.
constexpr std::size_t kLargeText = 1u << 20;
// The room a value takes in the text, on average, above which the second reader is worth it.
constexpr std::size_t kBytesAValue = 4096;

// The library's value of a node of the strict reader, each string moved out of it.
json value_of(strict::Node&& n) {
  switch (n.kind) {
    case strict::Kind::null: return json(nullptr);
    case strict::Kind::boolean: return json(n.boolean);
    case strict::Kind::integer:
      if (!n.negative) return json(static_cast<json::number_unsigned_t>(n.magnitude));
      return json(static_cast<json::number_integer_t>(-static_cast<json::number_integer_t>(n.magnitude - 1) - 1));
    // A number of another form (a fraction, an exponent, beyond 64 bits) is read from its
    // literal by the library itself, so it has the very value its reader gives it.
    case strict::Kind::number: return json::parse(n.text, nullptr, false);
    case strict::Kind::string: return json(std::move(n.text));
    case strict::Kind::array: {
      json out = json::array();
      for (strict::Node& item : n.items) out.push_back(value_of(std::move(item)));
      n.items.clear();
      return out;
    }
    case strict::Kind::object: {
      json out = json::object();
      for (std::size_t k = 0; k < n.keys.size() && k < n.items.size(); ++k)
        out[std::move(n.keys[k])] = value_of(std::move(n.items[k]));  // the last of equal keys stays
      n.items.clear();
      return out;
    }
  }
  return json(json::value_t::discarded);
}

// Whether `text` holds few values for its size (long strings, most often): the strict reader's
// node is ten times the library's value, so a text of many small values is left to the library.
bool few_values(std::string_view text) {
  std::size_t values = 1;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',' || c == ':' || c == '[' || c == '{') {
      ++values;
    }
  }
  return values <= text.size() / kBytesAValue;
}

}  // namespace

json parse_json_in_place(std::string_view text) {
  if (text.size() >= kLargeText && few_values(text)) {
    auto tree = strict::parse(text);
    // A text the strict reader refuses is left to the library's, which has the last word on
    // what is JSON here.
    if (tree) return value_of(std::move(*tree));
  }
  return json::parse(text, nullptr, false);
}

}  // namespace mk
