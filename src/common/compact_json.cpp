#include "common/compact_json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace mk {

namespace {

// The binary subtype that marks prewritten JSON text ("mk").
constexpr std::uint64_t kPrewritten = 0x6d6b;

template <class J>
bool holds_prewritten(const J& j) {
  return j.is_binary() && j.get_binary().has_subtype() && j.get_binary().subtype() == kPrewritten;
}

// Appends `s` as a quoted JSON string; false (with nothing appended) when it is not valid
// UTF-8. Runs of bytes that need no escape are copied whole.
bool append_valid_string(std::string& out, std::string_view s) {
  const std::size_t start = out.size();
  out += '"';
  if (!json_escaped_pieces(s, [&out](std::string_view piece) { out.append(piece); })) {
    out.resize(start);
    return false;
  }
  out += '"';
  return true;
}

template <class J>
void append_string(std::string& out, const std::string& s) {
  // Bytes that are not UTF-8 are rare; nlohmann's own replacement rules then write the string.
  if (!append_valid_string(out, s)) out += J(s).dump(-1, ' ', false, J::error_handler_t::replace);
}

template <class T>
void append_number(std::string& out, T n) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, static_cast<std::size_t>(end - digits));
}

// A value that holds no others.
template <class J>
void append_scalar(std::string& out, const J& j) {
  switch (j.type()) {
    case J::value_t::null: out += "null"; return;
    case J::value_t::boolean: out += j.template get<bool>() ? "true" : "false"; return;
    case J::value_t::number_integer: append_number(out, j.template get<std::int64_t>()); return;
    case J::value_t::number_unsigned: append_number(out, j.template get<std::uint64_t>()); return;
    case J::value_t::string: append_string<J>(out, j.template get_ref<const typename J::string_t&>()); return;
    case J::value_t::binary:
      if (holds_prewritten(j)) {
        const auto& bytes = j.get_binary();
        // Room for what follows too, so the text of a long answer (twelve megabytes of
        // history, hundreds of megabytes of hash records) is written into room taken once,
        // not into a string that doubles (and so lies in memory three times over) for its
        // closing brace.
        if (out.capacity() - out.size() < bytes.size())
          out.reserve(std::max(out.capacity() * 2, out.size() + bytes.size() + 4096));
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return;
      }
      [[fallthrough]];
    default:
      // Fractions (nlohmann's shortest round-trip form), binary values and the rest.
      out += j.dump(-1, ' ', false, J::error_handler_t::replace);
  }
}

// Arrays and objects are walked with a stack of our own rather than by recursion, so however
// deep a value nests, writing it never runs out of the thread's stack.
template <class J>
void append_value(std::string& out, const J& root) {
  struct Open {
    const J* value;
    typename J::const_iterator next;
  };
  std::vector<Open> open;
  auto begin = [&](const J& j) {
    if (j.is_array() || j.is_object()) {
      out += j.is_array() ? '[' : '{';
      open.push_back({&j, j.cbegin()});
    } else {
      append_scalar(out, j);
    }
  };
  begin(root);
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.value->cend()) {
      out += top.value->is_array() ? ']' : '}';
      open.pop_back();
      continue;
    }
    if (top.next != top.value->cbegin()) out += ',';
    auto item = top.next++;
    if (top.value->is_object()) {
      append_string<J>(out, item.key());
      out += ':';
    }
    begin(*item);  // may grow `open`: `top` is not used after this
  }
}

template <class J>
std::string text_of(const J& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace

std::string compact_json(const nlohmann::json& value) { return text_of(value); }
std::string compact_json(const nlohmann::ordered_json& value) { return text_of(value); }

nlohmann::ordered_json prewritten_json(std::string_view text) {
  using Bytes = nlohmann::ordered_json::binary_t::container_type;
  // One block copy: built from the text's characters one by one, twelve megabytes of history
  // answer took a tenth of the command's time.
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  Bytes bytes(data, data + text.size());
  return nlohmann::ordered_json::binary(std::move(bytes), kPrewritten);
}

nlohmann::ordered_json prewritten_json(std::vector<std::uint8_t> bytes) {
  return nlohmann::ordered_json::binary(std::move(bytes), kPrewritten);
}

bool is_prewritten(const nlohmann::ordered_json& value) { return holds_prewritten(value); }

nlohmann::ordered_json expand_prewritten(nlohmann::ordered_json value) {
  if (holds_prewritten(value)) {
    const auto& bytes = value.get_binary();
    return nlohmann::ordered_json::parse(bytes.begin(), bytes.end());
  }
  if (value.is_structured())
    for (auto& item : value) item = expand_prewritten(std::move(item));
  return value;
}

}  // namespace mk
