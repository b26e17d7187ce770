// libFuzzer entry for the phone path rule: any bytes as a path a phone lists. Whatever the rule
// lets through must be safe to join below a member folder on Linux and on Windows: a crash or
// an allowed path that climbs out, is absolute, holds a backslash, a NUL, an empty or dotted
// component or a Windows device name is a fault: it aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "phone/phone_rules.h"

namespace mk {
namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

std::string upper_stem(std::string_view c) {
  std::string s(c.substr(0, c.find('.')));
  for (auto& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  return s;
}

}  // namespace

int fuzz_phone_path(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  if (!phone_path_allowed(path)) return 0;
  require(size >= 1 && size <= 400);
  require(path.find('\\') == std::string_view::npos && path.find('\0') == std::string_view::npos);
  if (path == "hello.json" || path == "index.json") return 0;
  require(path.front() != '/' && path.back() != '/' && path.find(':') == std::string_view::npos);
  std::size_t start = 0;
  bool first = true;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view c = path.substr(start, end - start);
    require(!c.empty() && c.front() != '.' && c.back() != ' ' && c.back() != '.');
    const std::string stem = upper_stem(c);
    require(stem != "CON" && stem != "PRN" && stem != "AUX" && stem != "NUL");
    require(!(stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9'));
    if (first) require(c == "Days" || c == "Crew" || c == "Photos" || c == "Places" || c == "Reports");
    first = false;
    start = end + 1;
  }
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_phone_path(data, size); }
#endif
