#include "phone/phone_rules.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "common/text.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxPathBytes = 400;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 open a device on Windows whatever follows the dot.
bool device_stem(std::string_view component) {
  std::string stem(component.substr(0, component.find('.')));
  std::ranges::transform(stem, stem.begin(), upper);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9';
}

bool component_allowed(std::string_view c) {
  if (c.empty() || c.front() == '.' || c.back() == ' ' || c.back() == '.') return false;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const auto b = static_cast<unsigned char>(c[i]);
    if (b < 0x20 || b == 0x7f) return false;
    if (std::string_view("\"*:<>?|").find(static_cast<char>(b)) != std::string_view::npos) return false;
    // U+0080 … U+009F in UTF-8.
    if (b == 0xc2 && i + 1 < c.size()) {
      const auto n = static_cast<unsigned char>(c[i + 1]);
      if (n >= 0x80 && n <= 0x9f) return false;
    }
  }
  return !device_stem(c);
}

}  // namespace

bool phone_path_allowed(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes) return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos || path.back() == '/')
    return false;
  if (path == "hello.json" || path == "index.json") return true;
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view top = path.substr(0, slash);
  static constexpr std::array<std::string_view, 5> kTops = {"Days", "Crew", "Photos", "Places", "Reports"};
  if (std::ranges::find(kTops, top) == kTops.end()) return false;
  std::string_view rest = path.substr(slash + 1);
  while (true) {
    const auto next = rest.find('/');
    if (!component_allowed(rest.substr(0, next))) return false;
    if (next == std::string_view::npos) return true;
    rest = rest.substr(next + 1);
  }
}

std::vector<std::string> days_subdir(const fs::path& folder) {
  std::vector<std::string> days;
  std::error_code ec;
  fs::directory_iterator it(folder / "Days", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = lossy_utf8(it->path().filename().string());
    if (name.size() == 14 && name.ends_with(".gpx")) days.push_back(name.substr(0, 10));
  }
  std::ranges::sort(days);
  return days;
}

namespace {

template <class T, class ReadOne>
strict::Check read_map(strict::Value v, std::map<std::string, T>& out, ReadOne read_one) {
  if (v->kind != strict::Kind::object) return strict::invalid_type(v, "a map");
  out.clear();
  for (std::size_t i = 0; i < v->keys.size(); ++i) {
    T value{};
    if (auto r = read_one(v.child(v->items[i]), value); !r) return r;
    out[v->keys[i]] = std::move(value);
  }
  return {};
}

}  // namespace

strict::Check read_seq_map(strict::Value v, std::map<std::string, std::uint64_t>& out) {
  return read_map(v, out, [](strict::Value item, std::uint64_t& n) -> strict::Check {
    // Only the plain literal: "1e3" and "1.0" are numbers of the same value, yet not a count
    // a phone writes.
    if (item->kind != strict::Kind::integer || item->negative ||
        item->text.find_first_not_of("0123456789") != std::string::npos)
      return strict::invalid_type(item, "u64");
    n = item->magnitude;
    return {};
  });
}

strict::Check read_keyed_object_map(strict::Value v, std::map<std::string, std::string>& out) {
  return read_map(v, out, [](strict::Value item, std::string& s) { return strict::read_value(item, s); });
}

}  // namespace mk
