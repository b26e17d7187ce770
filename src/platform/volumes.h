#pragma once
// Mounted volumes as this computer sees them: mount points from /proc/self/mountinfo with the
// file system's label and UUID, whether it is a network file system, and the physical disk(s)
// behind it from /sys. Every part of the program that asks "is this the whole volume?" or
// "which drive is this on?" asks here, so they all answer alike.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mk {

// One line of /proc/self/mountinfo, with the escapes (\040 for a blank) undone.
struct MountEntry {
  std::string mount;    // mount point
  std::string root;     // the folder of the file system that is mounted there ("/" for all of it)
  std::string fs_type;  // "ext4", "vfat", "nfs4"; for FUSE its subtype ("exfat", "sshfs")
  std::string source;   // "/dev/sdb1", "server:/share", "tmpfs"
  bool fuse = false;    // mounted through FUSE ("fuse", "fuseblk" or "fuse.<name>")
  unsigned major = 0;
  unsigned minor = 0;
  bool read_only = false;  // mounted "ro"
};

// The lines of a mountinfo text, in order; lines that don't read are passed over. Pure.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The current mount table; empty when /proc can't be read.
std::vector<MountEntry> read_mounts();

// The mount point of `mounts` that holds the full path `path` by name (the longest; "/" when
// none other does): the drive a look at that path waits on, found without looking. Pure.
std::string mount_point_by_name(const std::vector<MountEntry>& mounts, std::string_view path);

// NFS, SMB/CIFS, sshfs, WebDAV and the like.
bool is_network_fs_type(std::string_view fs_type);

// Whether a file system of this kind finds a name whatever its case (FAT, exFAT, NTFS): two
// paths on it that differ only in case name one folder. ASCII case of the kind is ignored.
bool folds_name_case(std::string_view fs_type);
// The same for the volume `path` lies on (volume_facts); false when it can't be told.
bool drive_folds_name_case(const std::string& path);

// What is known of the volume that holds a path.
struct VolumeFacts {
  std::string mount;                  // its mount point
  std::string fs_type;                // as MountEntry::fs_type, but for a FUSE mount the kind
                                      // its device holds ("exfat", "ntfs", "vfat"); empty when unknown
  std::string source;                 // the mount source
  std::optional<std::string> label;   // the file system's label, when it has one
  std::optional<std::string> uuid;    // the file system's UUID, when it has one
  std::optional<std::string> block_device;  // "/dev/sdb1" when a block device is behind it
  std::optional<std::string> disk;    // the whole disk(s) behind it, "/dev/sdb" or "/dev/sda+/dev/sdb"
  bool network = false;
  bool removable = false;             // a disk behind it says it is removable (/sys/block/*/removable)
  bool read_only = false;
  bool system = false;                // the volume that holds "/"
  bool on_system_disk = false;        // on the computer's own disk: "/" and the other partitions
                                      // of the disk(s) behind it (a separate /home, /boot, /var)
};

// The volume of `path`, or of its nearest existing parent when it doesn't exist yet; none when
// not even "/" can be resolved. Reads the mount table, /sys and, for the label and UUID,
// /dev/disk/by-* or the file system's superblock (the latter needs read access to the device).
// A FUSE mount's device is its mount source, or else the device or image named on the command
// line of the program that serves it (fusefat names itself as the source); its kind, label and
// UUID come from that device's superblock (libblkid), and without a readable device its kind
// comes from the FUSE program's name ("fusefat" is vfat, "ntfs-3g" is ntfs).
// The superblock is read once per mount for the life of the program, and only where udev
// doesn't give both label and UUID or the mount is FUSE's.
// Safe for concurrent use by multiple threads.
std::optional<VolumeFacts> volume_facts(const std::string& path);

// How many times this program has opened a device to read a file system's superblock: what
// a start costs the drives, for the tests. Safe for concurrent use by multiple threads.
std::uint64_t superblock_reads();

// True when `path` names a whole volume: it is a mount point (a card at /media/<user>/CARD,
// /run/media/<user>/CARD or /mnt/card, a drive, "/"). The empty path counts as one.
// A trailing "/" makes no difference; a path that doesn't exist is no volume.
bool is_volume_root(std::string_view path);

// For the life of one on a thread, volume_facts and is_volume_root answer each path they are
// asked on that thread once: a start asks them of its card again and again (its name, its
// serial, its kind, whether it is a whole volume, for the checks and for the snapshot), and
// each answer is a resolution of the path and a read of the mount table. Scopes on one thread
// nest; the outermost one keeps the answers. Not to be shared between threads.
class VolumeLookupsOnce {
 public:
  VolumeLookupsOnce();
  ~VolumeLookupsOnce();
  VolumeLookupsOnce(const VolumeLookupsOnce&) = delete;
  VolumeLookupsOnce& operator=(const VolumeLookupsOnce&) = delete;
  struct Answers;

 private:
  Answers* own_ = nullptr;  // null in a nested scope
};

// How many times volume_facts, is_volume_root and fstab_mount_point_of looked at the disk, the
// mount table or fstab for `path` (as given), answers a VolumeLookupsOnce gave again not counted. Counting starts with
// the first call (0), so a program that never asks keeps no counts. For tests that count the
// walks of one command.
std::uint64_t volume_lookups_of(const std::string& path);

// The mount point of /etc/fstab (other than "/") that holds `path`, the longest one when
// several do, whether or not anything is mounted there now; none when fstab names none.
std::optional<std::string> fstab_mount_point_of(std::string_view path);
// The same over an fstab text. Pure.
std::optional<std::string> fstab_mount_point_in(std::string_view fstab, std::string_view path);

// The volumes a user would call drives: "/" and every mount of a block device, a network
// share, a FUSE block file system or a FUSE program that serves drives (fusefat), each once, sorted by mount point. Pseudo file systems,
// bind mounts of sub-folders and the system's own mounts (/boot, /proc, /sys, /dev, /run
// other than /run/media, /snap) are left out. Read from the mount table, /sys and the devices:
// no path on a mounted drive is looked at, so a drive that has stopped answering holds up
// nothing here.
std::vector<VolumeFacts> list_drive_volumes();
// The same drives, but only those that hold one of `paths` (the one with the longest mount
// point for each, as the folder rule finds it by name): the devices of the drives a user never
// named are not read (a sleeping disk isn't woken, another program's drive isn't probed).
std::vector<VolumeFacts> list_drive_volumes_holding(const std::vector<std::string>& paths);

// The volume's short serial number as eight upper-case hexadecimal digits: a FAT or exFAT
// volume's serial ("1A2B-3C4D" gives "1A2B3C4D"), else the last eight hexadecimal digits of
// the file system's UUID; none without a UUID.
std::optional<std::string> volume_serial8(const VolumeFacts& volume);

}  // namespace mk
