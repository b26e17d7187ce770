// Where a file lies, as the library's hits show it.
#include <gtest/gtest.h>

#include "library/volume_rule.h"

namespace mk {
namespace {

// The rule works on the text of the path, so these cases run on any platform. Both slashes are
// accepted, but the answer has an upper-case drive letter or a share with backslashes.
TEST(WindowsVolumeRule, DrivesSharesAndThisPc) {
  struct Case {
    const char* path;
    // Without a value, C: counts as the system drive. Case and trailing backslashes don't matter:
    // "d:" followed by two backslashes makes D: "This PC" and C: an ordinary drive.
    std::optional<std::string_view> system_drive;
    const char* volume;
  };
  std::vector<Case> cases = {
      {"C:\\Jobs\\a.jpg", "C:", "This PC"},
      {"c:/Jobs/a.jpg", "C:", "This PC"},
      {"c:\\Jobs\\a.jpg", "C:\\", "This PC"},
      {"D:\\Jobs\\a.jpg", "C:", "D:"},
      {"d:/Jobs/a.jpg", "C:", "D:"},
      {"\\\\nas\\Photos\\2024\\a.jpg", "C:", "\\\\nas\\Photos"},
      {"//nas/Photos/2024/a.jpg", "C:", "\\\\nas\\Photos"},
      {"\\\\nas\\Photos", "C:", "\\\\nas\\Photos"},
      {"\\\\nas", "C:", "This PC"},
      {"\\\\nas\\", "C:", "\\\\nas\\"},
      {"Jobs\\a.jpg", "C:", "This PC"},
      {"\\Jobs\\a.jpg", "C:", "This PC"},
      {"", "C:", "This PC"},
      {"D", "C:", "This PC"},
      {"C:\\a.jpg", std::nullopt, "This PC"},
      {"E:\\a.jpg", std::nullopt, "E:"},
      {"C:\\a.jpg", "d:\\\\", "C:"},
      {"d:\\a.jpg", "d:\\\\", "This PC"},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_volume_of(c.path, c.system_drive), c.volume) << c.path;
}

// The root is "/" for every entry, even the bound folder below, so that one can be tied to "/" by
// its device numbers or source but not by its root.
MountEntry mount(std::string point, std::string fs, std::string source, unsigned major, unsigned minor) {
  MountEntry m;
  m.mount = std::move(point);
  m.root = "/";
  m.fs_type = std::move(fs);
  m.source = std::move(source);
  m.major = major;
  m.minor = minor;
  return m;
}

TEST(VolumeRule, MountsShareAndRemovableFolders) {
  std::vector<MountEntry> mounts = {
      mount("/", "ext4", "/dev/sda2", 8, 2),
      mount("/proc", "proc", "proc", 0, 20),
      mount("/run", "tmpfs", "tmpfs", 0, 25),
      mount("/home/pat/Work", "ext4", "/dev/sda2", 8, 2),  // a folder of "/" bound elsewhere
      mount("/media/pat/T7", "exfat", "/dev/sdb1", 8, 17),
      mount("/mnt/archive", "ext4", "/dev/sdc1", 8, 33),
      mount("/mnt/nas", "cifs", "//nas/Photos", 0, 60),
      mount("/home/pat/share", "nfs4", "nas:/export/photos", 0, 61),
  };
  struct Case {
    const char* path;
    const char* volume;
  };
  // /home/pat/Work shares device 8:2 with "/" and so counts as this computer. T77 must not match
  // the mount T7, as mounts match by whole path parts. /run/media/pat/CARD lies under the /run
  // mount yet gives its own folder, while /run/user/1000 gives /run. Network mounts answer with
  // their source, not their mount point.
  std::vector<Case> cases = {
      {"/home/pat/Pictures/a.jpg", "This computer"},
      {"/home/pat/Work/a.jpg", "This computer"},
      {"/", "This computer"},
      {"/media/pat/T7/DCIM/a.jpg", "/media/pat/T7"},
      {"/media/pat/T7", "/media/pat/T7"},
      {"/media/pat/T77/a.jpg", "/media/pat/T77"},    // not mounted now: the drive's usual folder
      {"/media/pat/CARD/DCIM/a.jpg", "/media/pat/CARD"},
      {"/run/media/pat/CARD/a.jpg", "/run/media/pat/CARD"},
      {"/mnt/card/a.jpg", "/mnt/card"},
      {"/mnt/archive/2024//a.jpg", "/mnt/archive"},
      {"/mnt/nas/2024/a.jpg", "//nas/Photos"},
      {"/home/pat/share/a.jpg", "nas:/export/photos"},
      {"/media/pat", "This computer"},
      {"/run/user/1000/a.jpg", "/run"},
      {"relative/a.jpg", "This computer"},
      {"", "This computer"},
  };
  for (const Case& c : cases) EXPECT_EQ(volume_of(c.path, mounts), c.volume) << c.path;
}

}  // namespace
}  // namespace mk
