#include "offload/paths.h"

namespace mk {
namespace {

std::string_view trimmed(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

}  // namespace

std::string join_path(const std::string& folder, std::string_view rel) {
  std::string out = folder;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = rel.find('/', start);
    std::string_view part = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string parent_path_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string part_file_path(const std::string& target, std::string_view offloadId) {
  std::string out = target;
  out.push_back('.');
  for (char c : offloadId) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out.push_back(plain ? c : '_');
  }
  out += ".mavikord-part";
  return out;
}

bool inside_or_equal(std::string_view inner, std::string_view outer) {
  std::string_view a = trimmed(inner), b = trimmed(outer);
  if (a == b) return true;
  if (b == "/") return true;
  return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/';
}

}  // namespace mk
