#include "platform/volumes.h"

#include <blkid.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "base/folder_path.h"
#include "platform/disk_space.h"
#include "platform/drive_look.h"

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

std::string trim_trailing_slashes(std::string_view p) { return std::string(without_trailing_slashes(p)); }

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
  std::optional<std::string> label, uuid, type;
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

// How many times this process has read a superblock; see superblock_reads().
std::atomic<std::uint64_t> g_superblock_reads{0};

// The label, UUID and kind read from the file system's superblock (a device or an image
// file); needs read access to it. `kind` is the kernel's name for what is mounted ("ext4"),
// empty when it doesn't tell (fuseblk): the probe then asks only that kind's reader, which
// reads the superblock the kernel keeps in memory for the mount instead of the hundred-odd
// places every other kind is looked for (each a wait of its own behind a busy disk). None
// when the device couldn't be probed at all, so that the next call tries again.
std::optional<BlockIds> ids_from_superblock(const std::string& device, const std::string& kind) {
  auto probe = [&](bool only_kind) -> std::optional<BlockIds> {
    blkid_probe pr = blkid_new_probe_from_filename(device.c_str());
    if (!pr) {
      // A user without read access to the device won't have it at the next call either.
      if (errno == EACCES || errno == EPERM) return BlockIds{};
      return std::nullopt;
    }
    g_superblock_reads.fetch_add(1, std::memory_order_relaxed);
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
    std::string name = kind;
    char* names[] = {name.data(), nullptr};
    if (only_kind) blkid_probe_filter_superblocks_type(pr, BLKID_FLTR_ONLYIN, names);
    std::optional<BlockIds> ids;
    const int rc = blkid_do_safeprobe(pr);
    if (rc == 0) {
      ids.emplace();
      const char* v = nullptr;
      size_t n = 0;
      if (blkid_probe_lookup_value(pr, "LABEL", &v, &n) == 0 && v) ids->label = std::string(v);
      if (blkid_probe_lookup_value(pr, "UUID", &v, &n) == 0 && v) ids->uuid = std::string(v);
      if (blkid_probe_lookup_value(pr, "TYPE", &v, &n) == 0 && v) ids->type = std::string(v);
    } else if (rc == 1 && !only_kind) {
      ids.emplace();  // nothing the probe knows is on it
    }
    blkid_free_probe(pr);
    return ids;
  };
  // The kernel's name isn't always the probe's (ext3 served by ext4, ntfs3): then every kind.
  if (!kind.empty()) {
    if (auto ids = probe(true); ids && ids->type) return ids;
  }
  return probe(false);
}

// What the superblock of `device`, mounted as `m`, told, read once per mount for the life of
// the program: every offload start asks for its drives' facts, and a drive under another
// program's writes answered each read of the probe in up to a second. A mount is told by the
// kernel's never-reused mount id (Linux 6.8 and later), so a drive unmounted, relabelled and
// mounted again, or another drive mounted in its place, is read afresh. Without that id
// nothing is kept: a reused id could give a new drive the old one's label.
BlockIds superblock_ids(const std::string& device, const MountEntry& m) {
#ifndef STATX_MNT_ID_UNIQUE
  constexpr unsigned STATX_MNT_ID_UNIQUE = 0x00004000U;
#endif
  const std::string kind = m.fuse ? std::string() : m.fs_type;
  struct statx sx {};
  const bool known =
      ::statx(AT_FDCWD, m.mount.c_str(), AT_NO_AUTOMOUNT | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
              STATX_MNT_ID_UNIQUE, &sx) == 0 &&
      (sx.stx_mask & STATX_MNT_ID_UNIQUE) != 0;
  if (!known) return ids_from_superblock(device, kind).value_or(BlockIds{});
  struct Key {
    std::string device, mount;
    std::uint64_t mount_id;
    auto operator<=>(const Key&) const = default;
  };
  // Never destroyed: a look on a drive's own thread may come back after the program's end.
  static std::mutex& mu = *new std::mutex;
  static std::map<Key, BlockIds>& seen = *new std::map<Key, BlockIds>;
  Key key{device, m.mount, sx.stx_mnt_id};
  {
    std::lock_guard lock(mu);
    if (auto it = seen.find(key); it != seen.end()) return it->second;
  }
  // Read without the lock: a drive slow to answer holds up only the caller asking about it.
  auto ids = ids_from_superblock(device, kind);
  if (!ids) return BlockIds{};
  std::lock_guard lock(mu);
  // What was mounted there before is gone for good; a program that sees drive after drive
  // for weeks keeps a few dozen at most.
  std::erase_if(seen, [&](const auto& e) { return e.first.mount == key.mount; });
  if (seen.size() >= 64) seen.clear();
  seen.emplace(key, *ids);
  return *ids;
}

// The kind of file system a FUSE program serves, for when its device can't be read.
std::optional<std::string> kind_of_fuse_program(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kKinds = {{
      {"exfat", "exfat"}, {"exfat-fuse", "exfat"}, {"fusefat", "vfat"}, {"ntfs", "ntfs"}, {"ntfs-3g", "ntfs"},
      {"lowntfs-3g", "ntfs"}, {"hfsfuse", "hfsplus"}, {"apfs-fuse", "apfs"}, {"apfs", "apfs"}}};
  for (auto [program, kind] : kKinds)
    if (name == program) return std::string(kind);
  return std::nullopt;
}

std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find('\0', i);
    if (j == std::string::npos) j = s.size();
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The mount point that holds `path` by the mount table's text (the longest): the drive a look
// at it waits on, found without looking.
std::string drive_of_text(const std::string& path) { return mount_point_by_name(read_mounts(), path); }

// How long a look at a FUSE program's device may take before the drive is listed without it.
constexpr auto kDeviceLookLimit = std::chrono::milliseconds(1000);

// A command-line argument of the process `pid` as a full path in the normal form, by text alone:
// the process's working folder is read from its link in /proc, nothing named is looked at.
std::string argument_as_full_path(const std::string& pid, const std::string& arg) {
  fs::path p = arg;
  if (p.is_relative()) {
    std::error_code ec;
    const fs::path cwd = fs::read_symlink(fs::path("/proc") / pid / "cwd", ec);
    if (ec) return {};
    p = cwd / p;
  }
  return trim_trailing_slashes(p.lexically_normal().string());
}

// The device or image that the FUSE program `program` serving `mount` was started on, as it
// named it: the argument just before the mount point on its command line ("fusefat -o rw+
// /dev/loop0 /mnt/fat"). Some FUSE programs (fusefat) name only themselves as the mount's
// source. The arguments are compared with the mount point as text: a look at the mount point
// would wait for as long as the drive hangs, and the drives listed are looked at by no one.
std::optional<std::string> device_of_fuse_program(const std::string& program, const std::string& mount) {
  std::error_code ec;
  const std::string leaf = fs::path(mount).filename().string();
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    auto cmdline = read_small_file(e.path() / "cmdline");
    if (!cmdline) continue;
    if (cmdline->find(leaf) == std::string::npos) continue;  // most processes
    auto args = split_nul(*cmdline);
    if (args.empty() || fs::path(args[0]).filename() != program) continue;
    std::vector<std::string> full;
    for (const std::string& a : args) full.push_back(a.empty() ? a : argument_as_full_path(pid, a));
    for (size_t i = 2; i < full.size(); ++i)
      if (full[i] == mount && full[i - 1].starts_with('/')) return full[i - 1];
    // Named through a link (/media leading to /run/media): each argument's folder resolved,
    // its last name kept as text, so the mount point itself is still never looked at. The
    // folders lie on other drives, which may hang as well: on a look of its own.
    auto resolved = std::make_shared<std::vector<std::string>>();
    auto look = DriveLook::start(drive_of_text(fs::path(mount).parent_path().string()), [resolved, full] {
      for (const std::string& a : full) {
        std::error_code failed;
        const fs::path p = a;
        const fs::path folder = a.starts_with('/') ? fs::canonical(p.parent_path(), failed) : fs::path();
        resolved->push_back(folder.empty() || failed ? a : trim_trailing_slashes((folder / p.filename()).string()));
      }
    });
    if (!look || !look->wait_until(std::chrono::steady_clock::now() + kDeviceLookLimit)) continue;
    for (size_t i = 2; i < resolved->size(); ++i)
      if ((*resolved)[i] == mount && full[i - 1].starts_with('/')) return full[i - 1];
  }
  return std::nullopt;
}

// What a device or image file named by path is: its real path and its kind. An image may lie
// on any drive, one that hangs among them, so a path outside /dev is looked at on a drive look
// of its own (one at a time per drive), given up after a short while: the FUSE drive is then
// listed without its device, by its program's kind.
struct NamedDevice {
  std::string real;
  struct stat st {};
};

std::optional<NamedDevice> look_at_device(const std::string& named) {
  auto look = [named] () -> std::optional<NamedDevice> {
    std::error_code ec;
    NamedDevice d;
    d.real = fs::canonical(named, ec).string();
    if (ec || ::stat(d.real.c_str(), &d.st) != 0) return std::nullopt;
    return d;
  };
  if (named.starts_with("/dev/")) return look();  // the kernel's own device files
  auto found = std::make_shared<std::optional<NamedDevice>>();
  auto looking = DriveLook::start(drive_of_text(named), [found, look] { *found = look(); });
  if (!looking || !looking->wait_until(std::chrono::steady_clock::now() + kDeviceLookLimit)) return std::nullopt;
  return *found;
}

// The block device behind a mount and the whole disk(s) behind that; an image file served by
// a FUSE program is a device without a disk.
struct BlockFacts {
  std::optional<std::string> device, disk;
};

BlockFacts block_facts_of(const MountEntry& m) {
  BlockFacts b;
  std::error_code ec;
  unsigned major = m.major, minor = m.minor;
  std::optional<std::string> named;
  if (m.source.starts_with("/dev/")) named = m.source;
  else if (m.fuse) named = device_of_fuse_program(m.fs_type, m.mount);
  if (named) {
    if (auto d = look_at_device(*named)) {
      if (S_ISBLK(d->st.st_mode)) {
        b.device = d->real;
        major = ::major(d->st.st_rdev);
        minor = ::minor(d->st.st_rdev);
      } else if (S_ISREG(d->st.st_mode) && m.fuse) {
        b.device = d->real;
        return b;
      }
    }
  }
  // A FUSE mount's own numbers are an anonymous device's, never a disk.
  if (m.fuse && !b.device) return b;
  fs::path sys = fs::path("/sys/dev/block") / (std::to_string(major) + ":" + std::to_string(minor));
  if (major != 0 && fs::exists(sys, ec)) {
    auto real = fs::canonical(sys, ec);
    if (!ec) {
      if (!b.device) b.device = "/dev/" + real.filename().string();
      std::set<std::string> disks;
      disks_behind(real, disks, 0);
      std::string joined;
      for (const auto& d : disks) joined += (joined.empty() ? "" : "+") + d;
      if (!joined.empty()) b.disk = joined;
    }
  }
  return b;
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

std::set<std::string> disks_of(const std::optional<std::string>& joined) {
  std::set<std::string> out;
  if (!joined) return out;
  size_t i = 0;
  while (i <= joined->size()) {
    size_t j = joined->find('+', i);
    if (j == std::string::npos) j = joined->size();
    if (j > i) out.insert(joined->substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The computer's own disk(s): those behind "/", each one alone ("/dev/sda+/dev/sdb" gives both).
std::set<std::string> system_disks(const std::vector<MountEntry>& mounts, const std::optional<std::string>& system_mount) {
  if (!system_mount) return {};
  const MountEntry* root = entry_for_mount(mounts, *system_mount);
  if (!root || is_network_fs_type(root->fs_type)) return {};
  return disks_of(block_facts_of(*root).disk);
}

VolumeFacts facts_of(const MountEntry& m, const std::optional<std::string>& system_mount,
                     const std::set<std::string>& own_disks) {
  VolumeFacts v;
  v.mount = m.mount;
  v.fs_type = m.fs_type;
  v.source = m.source;
  v.read_only = m.read_only;
  v.network = is_network_fs_type(m.fs_type) || m.source.starts_with("//");
  v.system = system_mount && *system_mount == m.mount;
  v.on_system_disk = v.system;
  if (v.network) return v;

  BlockFacts b = block_facts_of(m);
  v.block_device = b.device;
  v.disk = b.disk;
  for (const auto& d : disks_of(b.disk)) {
    if (own_disks.contains(d)) v.on_system_disk = true;
    auto flag = read_small_file(fs::path("/sys/block") / fs::path(d).filename() / "removable");
    if (flag && flag->starts_with("1")) v.removable = true;
  }
  if (m.fuse) {
    // "fuseblk" says nothing of what is on the drive: the device's superblock does.
    BlockIds sb = b.device ? superblock_ids(*b.device, m) : BlockIds{};
    if (sb.type) v.fs_type = *sb.type;
    else if (auto kind = kind_of_fuse_program(m.fs_type)) v.fs_type = *kind;
    else if (m.fs_type == "fuseblk" || m.fs_type == "fuse") v.fs_type.clear();
    if (sb.label && !sb.label->empty()) v.label = sb.label;
    if (sb.uuid && !sb.uuid->empty()) v.uuid = sb.uuid;
    if (b.device && !b.disk) v.block_device.reset();  // an image file, not a device
    return v;
  }
  if (b.device) {
    BlockIds ids = ids_from_udev(*b.device);
    if (!ids.uuid || !ids.label) {
      BlockIds sb = superblock_ids(*b.device, m);
      if (!ids.uuid) ids.uuid = sb.uuid;
      if (!ids.label) ids.label = sb.label;
    }
    if (ids.label && !ids.label->empty()) v.label = ids.label;
    if (ids.uuid && !ids.uuid->empty()) v.uuid = ids.uuid;
  }
  return v;
}

}  // namespace

namespace {

// A mountinfo line's fields: the kernel puts one blank between them and writes a blank, tab,
// newline or backslash of a name as \ooo, but every other byte as it is (a carriage return, a
// vertical tab or a form feed in a mount point among them), so only a blank ends a field.
std::vector<std::string_view> mountinfo_fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  for (;;) {
    const size_t j = line.find(' ', i);
    out.push_back(line.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) return out;
    i = j + 1;
  }
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(from, end - from);
    from = end + 1;
    const auto f = mountinfo_fields(line);
    // id, parent, device, root, mount point, options, optional fields up to a lone "-", then
    // the type, the source and the super block's options.
    if (f.size() < 6) continue;
    size_t sep = 6;
    while (sep < f.size() && f[sep] != "-") ++sep;
    if (sep + 2 >= f.size()) continue;
    const std::string_view devno = f[2], opts = f[5];
    std::string type(f[sep + 1]);
    MountEntry e;
    e.mount = unescape_octal(f[4]);
    e.root = unescape_octal(f[3]);
    e.source = unescape_octal(f[sep + 2]);
    e.fuse = type == "fuse" || type == "fuseblk" || type.starts_with("fuse.") || type.starts_with("fuseblk.");
    if (type.starts_with("fuse.")) type = type.substr(5);
    else if (type.starts_with("fuseblk.")) type = type.substr(8);
    e.fs_type = unescape_octal(type);
    auto colon = devno.find(':');
    if (colon != std::string_view::npos) {
      try {
        e.major = static_cast<unsigned>(std::stoul(std::string(devno.substr(0, colon))));
        e.minor = static_cast<unsigned>(std::stoul(std::string(devno.substr(colon + 1))));
      } catch (...) {
        continue;
      }
    }
    for (size_t i = 0; i <= opts.size();) {
      size_t j = opts.find(',', i);
      if (j == std::string_view::npos) j = opts.size();
      if (opts.substr(i, j - i) == "ro") e.read_only = true;
      i = j + 1;
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<MountEntry> read_mounts() {
  auto text = read_small_file("/proc/self/mountinfo");
  if (!text) return {};
  return parse_mountinfo(*text);
}

std::string mount_point_by_name(const std::vector<MountEntry>& mounts, std::string_view path) {
  std::string_view drive = "/";
  for (const MountEntry& m : mounts) {
    const std::string_view at = m.mount;
    if (path.starts_with(at) && (at == "/" || path.size() == at.size() || path[at.size()] == '/') && at.size() >= drive.size())
      drive = at;
  }
  return std::string(drive);
}

bool folds_name_case(std::string_view fs_type) {
  std::string t(fs_type);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t == "vfat" || t == "fat" || t == "msdos" || t == "fat32" || t == "exfat" || t == "ntfs" || t == "ntfs3";
}

bool drive_folds_name_case(const std::string& path) {
  auto v = volume_facts(path);
  return v && folds_name_case(v->fs_type);
}

bool is_network_fs_type(std::string_view t) {
  static constexpr std::array<std::string_view, 16> kNet = {
      "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph", "glusterfs",
      "sshfs", "davfs", "rclone", "gvfsd-fuse", "s3fs", "lustre"};
  return std::find(kNet.begin(), kNet.end(), t) != kNet.end();
}

struct VolumeLookupsOnce::Answers {
  std::map<std::string, std::optional<VolumeFacts>, std::less<>> facts;
  std::map<std::string, bool, std::less<>> roots;
};

namespace {

thread_local VolumeLookupsOnce::Answers* answers_here = nullptr;

struct LookupCounts {
  std::mutex m;
  std::map<std::string, std::uint64_t, std::less<>> by_path;
};

LookupCounts& lookup_counts() {
  static LookupCounts* const counts = new LookupCounts;  // as superblock_ids' memo: never destroyed
  return *counts;
}

std::atomic<bool> counting{false};

void count_lookup(std::string_view path) {
  if (!counting.load(std::memory_order_relaxed)) return;
  LookupCounts& c = lookup_counts();
  std::lock_guard lock(c.m);
  ++c.by_path[std::string(path)];
}

std::optional<VolumeFacts> looked_up_facts(const std::string& path);
bool looked_up_root(std::string_view path);

}  // namespace

VolumeLookupsOnce::VolumeLookupsOnce() {
  if (!answers_here) answers_here = own_ = new Answers;
}

VolumeLookupsOnce::~VolumeLookupsOnce() {
  if (!own_) return;
  answers_here = nullptr;
  delete own_;
}

std::uint64_t volume_lookups_of(const std::string& path) {
  counting.store(true, std::memory_order_relaxed);
  LookupCounts& c = lookup_counts();
  std::lock_guard lock(c.m);
  auto it = c.by_path.find(path);
  return it == c.by_path.end() ? 0 : it->second;
}

std::optional<VolumeFacts> volume_facts(const std::string& path) {
  if (!answers_here) return looked_up_facts(path);
  if (auto it = answers_here->facts.find(path); it != answers_here->facts.end()) return it->second;
  auto facts = looked_up_facts(path);
  answers_here->facts.emplace(path, facts);
  return facts;
}

bool is_volume_root(std::string_view path) {
  if (!answers_here) return looked_up_root(path);
  if (auto it = answers_here->roots.find(path); it != answers_here->roots.end()) return it->second;
  const bool root = looked_up_root(path);
  answers_here->roots.emplace(std::string(path), root);
  return root;
}

namespace {

std::optional<VolumeFacts> looked_up_facts(const std::string& path) {
  count_lookup(path);
  auto mount = mount_point_of(path);
  if (!mount) return std::nullopt;
  auto mounts = read_mounts();
  const MountEntry* e = entry_for_mount(mounts, *mount);
  if (!e) return std::nullopt;
  auto system_mount = mount_point_of("/");
  return facts_of(*e, system_mount, system_disks(mounts, system_mount));
}

bool looked_up_root(std::string_view path) {
  count_lookup(path);
  if (path.empty()) return true;
  std::error_code ec;
  std::string p = trim_trailing_slashes(path);
  if (!fs::is_directory(p, ec)) return false;
  auto real = fs::canonical(p, ec);
  if (ec) return false;
  auto mount = mount_point_of(real.string());
  return mount && *mount == real.string();
}

}  // namespace

std::optional<std::string> fstab_mount_point_in(std::string_view fstab, std::string_view path) {
  const std::string p = trim_trailing_slashes(path);
  std::optional<std::string> best;
  std::istringstream in{std::string(fstab)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string spec, mount;
    if (!(ls >> spec >> mount) || spec.starts_with("#")) continue;
    mount = trim_trailing_slashes(unescape_octal(mount));
    if (mount == "/" || !mount.starts_with("/") || !under(p, mount)) continue;
    if (!best || mount.size() > best->size()) best = mount;
  }
  return best;
}

std::optional<std::string> fstab_mount_point_of(std::string_view path) {
  count_lookup(path);
  auto text = read_small_file("/etc/fstab");
  if (!text) return std::nullopt;
  return fstab_mount_point_in(*text, path);
}

namespace {

// The mounts list_drive_volumes lists, each file system once, sorted by mount point; from the
// mount table alone.
std::vector<const MountEntry*> drive_mounts(const std::vector<MountEntry>& mounts) {
  std::vector<const MountEntry*> kept;
  for (const auto& m : mounts) {
    if (m.root != "/" && !is_network_fs_type(m.fs_type)) continue;
    if (is_system_mount_point(m.mount)) continue;
    bool is_root = m.mount == "/";
    bool block = m.source.starts_with("/dev/") || (m.fuse && kind_of_fuse_program(m.fs_type)) || m.fs_type == "fuseblk";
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
  std::vector<const MountEntry*> out;
  std::set<std::pair<unsigned, unsigned>> seen;
  for (const MountEntry* m : kept)
    if (m->major == 0 || seen.insert({m->major, m->minor}).second) out.push_back(m);
  return out;
}

// The facts of the listed mounts that `wanted` keeps (all when it keeps all): only these are
// read beyond the mount table (their devices, their superblocks).
std::vector<VolumeFacts> drive_volumes(const std::function<bool(const MountEntry&)>& wanted) {
  auto mounts = read_mounts();
  auto system_mount = mount_point_of("/");
  std::vector<VolumeFacts> out;
  const std::set<std::string> own_disks = system_disks(mounts, system_mount);
  for (const MountEntry* m : drive_mounts(mounts))
    if (wanted(*m)) out.push_back(facts_of(*m, system_mount, own_disks));
  return out;
}

}  // namespace

std::vector<VolumeFacts> list_drive_volumes() {
  return drive_volumes([](const MountEntry&) { return true; });
}

std::vector<VolumeFacts> list_drive_volumes_holding(const std::vector<std::string>& paths) {
  std::vector<std::string> wanted;
  {
    const auto mounts = read_mounts();
    for (const std::string& path : paths) {
      const std::string p = trim_trailing_slashes(path);
      const MountEntry* best = nullptr;
      for (const MountEntry* m : drive_mounts(mounts))
        if (under(p.empty() ? "/" : p, m->mount) || m->mount == "/")
          if (!best || m->mount.size() >= best->mount.size()) best = m;
      if (best) wanted.push_back(best->mount);
    }
  }
  return drive_volumes([&](const MountEntry& m) { return std::find(wanted.begin(), wanted.end(), m.mount) != wanted.end(); });
}

std::uint64_t superblock_reads() { return g_superblock_reads.load(std::memory_order_relaxed); }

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
