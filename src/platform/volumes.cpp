#include "platform/volumes.h"

#include <blkid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/disk_space.h"

namespace mk {
namespace fs = std::filesystem;

namespace {

// mountinfo writes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape_octal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      int v = 0;
      bool octal = true;
      for (size_t k = 1; k <= 3; ++k) {
        char c = s[i + k];
        if (c < '0' || c > '7') { octal = false; break; }
        v = v * 8 + (c - '0');
      }
      if (octal) {
        out.push_back(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// udev's names in /dev/disk/by-label write unsafe bytes as \xNN.
std::string unescape_udev(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hex(s[i + 2]) >= 0 && hex(s[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 2]) * 16 + hex(s[i + 3])));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string trim_trailing_slashes(std::string_view p) {
  std::string s(p);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::optional<std::string> read_small_file(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The whole disks behind the block device whose /sys folder is `dir`: a partition's parent
// disk, the members of a device-mapper or RAID device, or the device itself.
void disks_behind(const fs::path& dir, std::set<std::string>& out, int depth) {
  std::error_code ec;
  if (depth > 8) return;
  fs::path disk = dir;
  if (fs::exists(dir / "partition", ec)) disk = dir.parent_path();
  fs::path slaves = disk / "slaves";
  bool any = false;
  if (fs::is_directory(slaves, ec)) {
    for (const auto& e : fs::directory_iterator(slaves, ec)) {
      auto real = fs::canonical(e.path(), ec);
      if (ec) continue;
      disks_behind(real, out, depth + 1);
      any = true;
    }
  }
  if (!any) out.insert("/dev/" + disk.filename().string());
}

struct BlockIds {
  std::optional<std::string> label, uuid;
};

// The label and UUID from udev's symlinks, which any user may read.
BlockIds ids_from_udev(const std::string& device) {
  BlockIds ids;
  std::error_code ec;
  for (auto [folder, slot] : {std::pair{"/dev/disk/by-uuid", &ids.uuid}, std::pair{"/dev/disk/by-label", &ids.label}}) {
    if (!fs::is_directory(folder, ec)) continue;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      auto target = fs::canonical(e.path(), ec);
      if (ec) continue;
      if (target.string() == device) {
        *slot = unescape_udev(e.path().filename().string());
        break;
      }
    }
  }
  return ids;
}

// The label and UUID read from the file system's superblock; needs read access to the device.
BlockIds ids_from_superblock(const std::string& device) {
  BlockIds ids;
  blkid_probe pr = blkid_new_probe_from_filename(device.c_str());
  if (!pr) return ids;
  blkid_probe_enable_superblocks(pr, 1);
  blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID);
  if (blkid_do_safeprobe(pr) == 0) {
    const char* v = nullptr;
    size_t n = 0;
    if (blkid_probe_lookup_value(pr, "LABEL", &v, &n) == 0 && v) ids.label = std::string(v);
    if (blkid_probe_lookup_value(pr, "UUID", &v, &n) == 0 && v) ids.uuid = std::string(v);
  }
  blkid_free_probe(pr);
  return ids;
}

bool under(std::string_view path, std::string_view folder) {
  return path == folder || (path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
                            path[folder.size()] == '/');
}

// Mounts of the system itself, never a drive a user picks.
bool is_system_mount_point(std::string_view mount) {
  if (under(mount, "/run")) return !under(mount, "/run/media");
  for (std::string_view f : {"/proc", "/sys", "/dev", "/boot", "/snap", "/var/lib/docker", "/var/snap"})
    if (under(mount, f)) return true;
  return false;
}

const MountEntry* entry_for_mount(const std::vector<MountEntry>& mounts, const std::string& mount) {
  const MountEntry* found = nullptr;
  for (const auto& m : mounts)
    if (m.mount == mount) found = &m;  // a later mount hides an earlier one at the same place
  return found;
}

VolumeFacts facts_of(const MountEntry& m, const std::optional<std::string>& system_mount) {
  VolumeFacts v;
  v.mount = m.mount;
  v.fs_type = m.fs_type;
  v.source = m.source;
  v.read_only = m.read_only;
  v.network = is_network_fs_type(m.fs_type) || m.source.starts_with("//");
  v.system = system_mount && *system_mount == m.mount;
  if (v.network) return v;

  std::error_code ec;
  std::optional<std::string> dev;
  unsigned major = m.major, minor = m.minor;
  if (m.source.starts_with("/dev/")) {
    auto real = fs::canonical(m.source, ec);
    struct stat st {};
    if (!ec && ::stat(real.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      dev = real.string();
      major = ::major(st.st_rdev);
      minor = ::minor(st.st_rdev);
    }
  }
  fs::path sys = fs::path("/sys/dev/block") / (std::to_string(major) + ":" + std::to_string(minor));
  if (major != 0 && fs::exists(sys, ec)) {
    auto real = fs::canonical(sys, ec);
    if (!ec) {
      if (!dev) dev = "/dev/" + real.filename().string();
      std::set<std::string> disks;
      disks_behind(real, disks, 0);
      std::string joined;
      for (const auto& d : disks) joined += (joined.empty() ? "" : "+") + d;
      if (!joined.empty()) v.disk = joined;
    }
  }
  v.block_device = dev;
  if (dev) {
    BlockIds ids = ids_from_udev(*dev);
    if (!ids.uuid || !ids.label) {
      BlockIds sb = ids_from_superblock(*dev);
      if (!ids.uuid) ids.uuid = sb.uuid;
      if (!ids.label) ids.label = sb.label;
    }
    if (ids.label && !ids.label->empty()) v.label = ids.label;
    if (ids.uuid && !ids.uuid->empty()) v.uuid = ids.uuid;
  }
  return v;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string id, parent, devno, root, mnt, opts;
    if (!(ls >> id >> parent >> devno >> root >> mnt >> opts)) continue;
    // Optional fields run up to a lone "-".
    std::string tok;
    bool sep = false;
    while (ls >> tok) {
      if (tok == "-") { sep = true; break; }
    }
    std::string type, source;
    if (!sep || !(ls >> type >> source)) continue;
    MountEntry e;
    e.mount = unescape_octal(mnt);
    e.root = unescape_octal(root);
    e.source = unescape_octal(source);
    if (type.starts_with("fuse.")) type = type.substr(5);
    else if (type.starts_with("fuseblk.")) type = type.substr(8);
    e.fs_type = unescape_octal(type);
    auto colon = devno.find(':');
    if (colon != std::string::npos) {
      try {
        e.major = static_cast<unsigned>(std::stoul(devno.substr(0, colon)));
        e.minor = static_cast<unsigned>(std::stoul(devno.substr(colon + 1)));
      } catch (...) {
        continue;
      }
    }
    std::istringstream os(opts);
    std::string o;
    while (std::getline(os, o, ','))
      if (o == "ro") e.read_only = true;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<MountEntry> read_mounts() {
  auto text = read_small_file("/proc/self/mountinfo");
  if (!text) return {};
  return parse_mountinfo(*text);
}

bool is_network_fs_type(std::string_view t) {
  static constexpr std::array<std::string_view, 16> kNet = {
      "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph", "glusterfs",
      "sshfs", "davfs", "rclone", "gvfsd-fuse", "s3fs", "lustre"};
  return std::find(kNet.begin(), kNet.end(), t) != kNet.end();
}

std::optional<VolumeFacts> volume_facts(const std::string& path) {
  auto mount = mount_point_of(path);
  if (!mount) return std::nullopt;
  auto mounts = read_mounts();
  const MountEntry* e = entry_for_mount(mounts, *mount);
  if (!e) return std::nullopt;
  return facts_of(*e, mount_point_of("/"));
}

bool is_volume_root(std::string_view path) {
  if (path.empty()) return true;
  std::error_code ec;
  std::string p = trim_trailing_slashes(path);
  if (!fs::is_directory(p, ec)) return false;
  auto real = fs::canonical(p, ec);
  if (ec) return false;
  auto mount = mount_point_of(real.string());
  return mount && *mount == real.string();
}

std::vector<VolumeFacts> list_drive_volumes() {
  auto mounts = read_mounts();
  auto system_mount = mount_point_of("/");
  std::vector<const MountEntry*> kept;
  for (const auto& m : mounts) {
    if (m.root != "/" && !is_network_fs_type(m.fs_type)) continue;
    if (is_system_mount_point(m.mount)) continue;
    bool is_root = m.mount == "/";
    bool block = m.source.starts_with("/dev/") || m.fs_type == "fuseblk";
    if (!is_root && !block && !is_network_fs_type(m.fs_type) && !m.source.starts_with("//")) continue;
    if (m.fs_type == "squashfs" || m.fs_type == "iso9660" || m.fs_type == "swap") {
      if (!is_root) continue;
    }
    // A later mount at the same place hides the earlier one.
    std::erase_if(kept, [&](const MountEntry* k) { return k->mount == m.mount; });
    kept.push_back(&m);
  }
  // One entry per file system: a second mount of the same device is a bind mount.
  std::sort(kept.begin(), kept.end(), [](auto* a, auto* b) { return a->mount < b->mount; });
  std::vector<VolumeFacts> out;
  std::set<std::pair<unsigned, unsigned>> seen;
  for (const MountEntry* m : kept) {
    if (m->major != 0 && !seen.insert({m->major, m->minor}).second) continue;
    std::error_code ec;
    if (!fs::is_directory(m->mount, ec)) continue;
    out.push_back(facts_of(*m, system_mount));
  }
  return out;
}

std::optional<std::string> volume_serial8(const VolumeFacts& volume) {
  if (!volume.uuid) return std::nullopt;
  std::string hex;
  for (char c : *volume.uuid)
    if (std::isxdigit(static_cast<unsigned char>(c)))
      hex.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (hex.size() < 8) return std::nullopt;
  return hex.substr(hex.size() - 8);
}

}  // namespace mk
