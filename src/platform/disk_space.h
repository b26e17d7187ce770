#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace mk {

struct VolumeSpace {
  std::string root;        // mount point of the volume that holds the path
  std::uint64_t free = 0;  // bytes available to the calling user
  std::uint64_t total = 0;  // bytes the volume holds; 0 when not known
  std::uint64_t unit = 0;   // the blocks (clusters) files are given room in; 0 when not known
};

// The mount point holding `path` (which need not exist yet: its nearest existing parent is
// asked), the free bytes there, the volume's size and its block size; none when the system refuses. Never fails otherwise.
std::optional<VolumeSpace> volume_free_space(const std::string& path);

// The mount point of the volume that holds `path`, from /proc/self/mountinfo; none when the
// path and its parents cannot be resolved.
std::optional<std::string> mount_point_of(const std::string& path);

}  // namespace mk
