#include "platform/disk_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace mk {
namespace fs = std::filesystem;

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape_mount(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      int v = 0;
      bool okv = true;
      for (int k = 1; k <= 3; ++k) {
        char c = s[i + k];
        if (c < '0' || c > '7') { okv = false; break; }
        v = v * 8 + (c - '0');
      }
      if (okv) { out.push_back(static_cast<char>(v)); i += 3; continue; }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::optional<fs::path> nearest_existing(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) return std::nullopt;
  while (!p.empty()) {
    if (fs::exists(p, ec)) return fs::canonical(p, ec);
    if (p == p.root_path()) break;
    p = p.parent_path();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> mount_point_of(const std::string& path) {
  auto real = nearest_existing(path);
  if (!real) return std::nullopt;
  std::ifstream in("/proc/self/mountinfo");
  std::string line, best;
  const std::string target = real->string();
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string id, parent, dev, root, mnt;
    if (!(ls >> id >> parent >> dev >> root >> mnt)) continue;
    mnt = unescape_mount(mnt);
    bool inside = target == mnt || mnt == "/" ||
                  (target.size() > mnt.size() && target.compare(0, mnt.size(), mnt) == 0 && target[mnt.size()] == '/');
    // Later lines mount over earlier ones; the longest match wins, the last among equals.
    if (inside && mnt.size() >= best.size()) best = mnt;
  }
  if (best.empty()) return std::nullopt;
  return best;
}

std::optional<VolumeSpace> volume_free_space(const std::string& path) {
  auto root = mount_point_of(path);
  if (!root) return std::nullopt;
  struct statvfs st {};
  if (statvfs(root->c_str(), &st) != 0) return std::nullopt;
  return VolumeSpace{*root, static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize};
}

}  // namespace mk
