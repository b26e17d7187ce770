#pragma once
// How much room the backup copies of a write will take, volume by volume.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/disk_space.h"

namespace mk {

// One volume short of room; JSON keys volume, needed, free.
struct VolumeNeed {
  std::string volume;         // its mount point
  std::uint64_t needed = 0;   // bytes the new backup copies take, without the margin
  std::uint64_t free = 0;     // bytes free there for this user, as first measured in the call
};
void to_json(nlohmann::ordered_json& j, const VolumeNeed& v);
void to_json(nlohmann::json& j, const VolumeNeed& v);

// What is kept free beyond the copies themselves: 1 GiB.
inline constexpr std::uint64_t kSpaceMargin = std::uint64_t{1} << 30;

using SpaceQuery = std::function<std::optional<VolumeSpace>(const std::string& folder)>;

// The volumes whose free space is below the bytes of the new "_original" copies of `files`
// plus kSpaceMargin, in no particular order. A file whose copy exists, or that can't be read,
// is not counted; a folder whose volume can't be measured is left out. Each folder is asked
// once. Never fails. `query` defaults to volume_free_space.
std::vector<VolumeNeed> backup_space_needed(const std::vector<std::string>& files, const SpaceQuery& query = {});

}  // namespace mk
