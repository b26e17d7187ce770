#pragma once
// Where an indexed file lies, as the library's results show it, so the user knows which drive
// to plug in before opening a hit.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/volumes.h"

namespace mk {

// The rule for Windows paths. `system_drive` is the SystemDrive variable's value (none when
// it is unset or unreadable, which counts as "C:"). Gives "\\server\share" for a network path
// with a share, the upper-cased drive ("D:") for a drive other than the system drive, and
// "This PC" for everything else. Pure.
std::string windows_volume_of(std::string_view path, std::optional<std::string_view> system_drive);

// The rule on this computer, over a mount table read once per call. Gives a network mount's
// source (its server and share as mounted); the mount point of any other volume than the one
// holding "/"; the folder /media/<user>/<name>, /run/media/<user>/<name> or /mnt/<name> of a
// removable drive that isn't mounted now; and "This computer" for everything else. The path is
// only read as text: the file need not be there. Pure.
std::string volume_of(std::string_view path, const std::vector<MountEntry>& mounts);

// The same rule over a mount table taken apart once, for the many files of one job.
class VolumeFinder {
 public:
  explicit VolumeFinder(std::vector<MountEntry> mounts);
  std::string operator()(std::string_view path) const;

 private:
  struct Mount {
    MountEntry entry;
    std::vector<std::string> parts;  // the mount point's components
  };
  std::vector<Mount> mounts_;
  const Mount* root_ = nullptr;
};

}  // namespace mk
