/*
 * Finds the volume that holds a path and how much room it has. The path is first reduced to its
 * nearest existing ancestor with links resolved, that real path is matched against the mount
 * table, and the mount point found is what statvfs is asked about.
 */
#include "platform/disk_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>

#include "platform/volumes.h"

namespace mk {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> nearest_existing(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) return std::nullopt;
  while (!p.empty()) {
    if (fs::exists(p, ec)) return fs::canonical(p, ec);
    // The root is its own parent, so without this stop the loop would never end.
    if (p == p.root_path()) break;
    p = p.parent_path();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> mount_point_of(const std::string& path) {
  auto real = nearest_existing(path);
  if (!real) return std::nullopt;
  const std::string target = real->string();
  std::string best;
  for (const auto& m : read_mounts()) {
    const std::string& mnt = m.mount;
    // The character after the prefix must be a slash: /mnt/data holds /mnt/data/x but not
    // /mnt/database. The root ends in its slash already, so it is matched apart.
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
  return VolumeSpace{*root, static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize,
                     static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize, static_cast<std::uint64_t>(st.f_frsize)};
}

}  // namespace mk
